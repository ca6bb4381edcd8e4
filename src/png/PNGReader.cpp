// The PNG decoder. Chunks are read through one framing loop and dispatched in one place; the image
// data goes inflate -> unfilter -> convert -> store in bands of rows, straight into the image memory of
// the container (rows bottom-up, padded to 4 bytes). The compressed data of a picture that fits the
// memory bound is read whole and inflated by our own inflater a band at a time; otherwise zlib streams it.

#include "png/PNGReader.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bitset>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/PackedRows.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"
#include "png/PNGCommon.h"
#include "png/PNGInflate.h"
#include "png/PNGTexts.h"
#include "png/PNGUnfilter.h"

namespace {

// Text from tEXt and zTXt is kept up to this many bytes in all; the rest is skipped, so a small
// compressed text cannot grow into gigabytes.
constexpr std::size_t kMaxTextBytes = 8'000'000;

// Rows are inflated and converted in bands of about this many bytes of file rows, and in at least about
// this many bands per picture, so that progress moves in steps a person can see.
constexpr std::size_t kPNGBandBytes = std::size_t(512) * 1024;
constexpr int kPNGMinBands = 40;
// With one thread a band is inflated and unfiltered in pieces of about this many bytes of file rows, which
// stay in the processor's cache between the two.
constexpr std::size_t kPNGPieceBytes = std::size_t(128) * 1024;
// The window of inflated data holds this many bands (pieces) besides its history.
constexpr std::size_t kPNGWindowBands = 4;
// A second thread inflates while the first unfilters only where the data inflates to at most this many
// times its size.
constexpr std::size_t kPNGSecondThreadExpansion = 4;

// The compressed data is read whole (and inflated by our own inflater, far faster than zlib's streaming
// inflate) only while it stays within this share of the image plus a fixed sum, with the window the rows
// are inflated into; the bitmap the image is handed to later is at least that large again, so opening
// keeps within 1.3 x (image + bitmap) + 64 MiB. Larger pictures stream through zlib in bands.
constexpr double kOneShotImageShare = 0.6;
constexpr std::size_t kOneShotFixedBytes = std::size_t(64) << 20;

// The limit of a TPNGInflateAtOnceLimit scope, when one lives.
std::atomic<bool> InflateAtOnceLimited{false};
std::atomic<std::size_t> InflateAtOnceLimitBytes{0};


// The inflate stream of one decode; ended whatever happens.
class TInflateStream {
public:
  TInflateStream()
  {
    const int result = inflateInit(&FStream);
    if (result == Z_MEM_ERROR)
      throw EOutOfMemory(PlatformText::SOutOfMemory);
    if (result != Z_OK)
      throw EGLDPNG(PNGText::SZLIBError);
  }
  TInflateStream(const TInflateStream&) = delete;
  TInflateStream& operator=(const TInflateStream&) = delete;
  ~TInflateStream() { inflateEnd(&FStream); }
  z_stream& Get() { return FStream; }
  void Reset() { inflateReset(&FStream); }

private:
  z_stream FStream{};
};

// One converter per row format: count pixels of an unfiltered file row into container pixels.
using TRowConverter = void (*)(const std::uint8_t* src, std::uint8_t* dst, int count);

void ConvertCopy1(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  std::memcpy(dst, src, std::size_t(count + 7) / 8);
}
void ConvertCopy4(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  std::memcpy(dst, src, std::size_t(count + 1) / 2);
}
void ConvertCopy8(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  std::memcpy(dst, src, std::size_t(count));
}

// Each 2-bit sample becomes a 4-bit sample of the same value.
void Convert2To4(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  const std::span<const std::uint8_t> in(src, std::size_t(count + 3) / 4);
  const std::span<std::uint8_t> out(dst, std::size_t(count + 1) / 2);
  for (int i = 0; i < count; ++i)
    SetPackedPixel(out, 4, i, PackedPixel(in, 2, i));
}

void ConvertGrey16(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  for (int i = 0; i < count; ++i)
    dst[i] = src[2 * i];
}

void ConvertGreyAlpha8(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  for (int i = 0; i < count; ++i) {
    const std::uint8_t g = src[2 * i];
    dst[4 * i] = g;
    dst[4 * i + 1] = g;
    dst[4 * i + 2] = g;
    dst[4 * i + 3] = src[2 * i + 1];
  }
}

void ConvertGreyAlpha16(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  for (int i = 0; i < count; ++i) {
    const std::uint8_t g = src[4 * i];
    dst[4 * i] = g;
    dst[4 * i + 1] = g;
    dst[4 * i + 2] = g;
    dst[4 * i + 3] = src[4 * i + 2];
  }
}

#if defined(__x86_64__)
// 16 pixels a step: 48 bytes in three registers, red and blue swapped in each pixel. A byte moves at most
// two places, so each output register is its own input register shuffled, with a byte from each
// neighbour where a pixel crosses into it.
__attribute__((target("ssse3"))) int ConvertRGB8Shuffle(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  const __m128i own0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
  const __m128i next0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
  const __m128i last1 = _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i own1 = _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
  const __m128i next1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
  const __m128i last2 = _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i own2 = _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
  int i = 0;
  for (; i + 16 <= count; i += 16, src += 48, dst += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i p0 = _mm_or_si128(_mm_shuffle_epi8(a, own0), _mm_shuffle_epi8(b, next0));
    const __m128i p1 =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, last1), _mm_shuffle_epi8(b, own1)), _mm_shuffle_epi8(c, next1));
    const __m128i p2 = _mm_or_si128(_mm_shuffle_epi8(b, last2), _mm_shuffle_epi8(c, own2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), p0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), p1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), p2);
  }
  return i;
}
#endif

void ConvertRGB8(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  int i = 0;
#if defined(__x86_64__)
  if (HasByteShuffles())
    i = ConvertRGB8Shuffle(src, dst, count);
#endif
  // Two pixels a word: R0 G0 B0 R1 G1 B1 becomes B0 G0 R0 B1 G1 R1; the word's last two bytes are written
  // again by the next step.
  for (; i + 3 <= count; i += 2) {
    std::uint64_t p;
    std::memcpy(&p, src + 3 * i, 8);
    const std::uint64_t q = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFF000000u) |
                            (p & 0xFF00000000u) | ((p & 0xFF000000u) << 16) | (p & 0xFFFF000000000000u);
    std::memcpy(dst + 3 * i, &q, 8);
  }
  for (; i < count; ++i) {
    dst[3 * i] = src[3 * i + 2];
    dst[3 * i + 1] = src[3 * i + 1];
    dst[3 * i + 2] = src[3 * i];
  }
}

void ConvertRGB16(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  for (int i = 0; i < count; ++i) {
    dst[3 * i] = src[6 * i + 4];
    dst[3 * i + 1] = src[6 * i + 2];
    dst[3 * i + 2] = src[6 * i];
  }
}

void ConvertRGBA8(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  for (int i = 0; i < count; ++i) {
    std::uint32_t p;
    std::memcpy(&p, src + 4 * i, 4);
    // R G B A (little-endian word A B G R) -> B G R A: swap the first and third bytes.
    p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    std::memcpy(dst + 4 * i, &p, 4);
  }
}

void ConvertRGBA16(const std::uint8_t* src, std::uint8_t* dst, int count)
{
  for (int i = 0; i < count; ++i) {
    dst[4 * i] = src[8 * i + 4];
    dst[4 * i + 1] = src[8 * i + 2];
    dst[4 * i + 2] = src[8 * i];
    dst[4 * i + 3] = src[8 * i + 6];
  }
}

// Places count converted pixels at columns first, first + step, ... of a container row.
void StoreInterlaced(const std::uint8_t* src, std::uint8_t* dst, int bitCount, int count, int first, int step)
{
  switch (bitCount) {
  case 1:
  case 4: {
    const auto bits = std::size_t(bitCount);
    const std::span<const std::uint8_t> in(src, (std::size_t(count) * bits + 7) / 8);
    const std::span<std::uint8_t> out(dst, (std::size_t(first + (count - 1) * step) * bits) / 8 + 1);
    for (int i = 0; i < count; ++i)
      SetPackedPixel(out, bitCount, first + i * step, PackedPixel(in, bitCount, i));
    break;
  }
  case 8:
    for (int i = 0; i < count; ++i)
      dst[first + i * step] = src[i];
    break;
  case 24:
    for (int i = 0; i < count; ++i)
      std::memcpy(dst + std::size_t(first + i * step) * 3, src + std::size_t(i) * 3, 3);
    break;
  case 32:
    for (int i = 0; i < count; ++i)
      std::memcpy(dst + std::size_t(first + i * step) * 4, src + std::size_t(i) * 4, 4);
    break;
  default: break;
  }
}

// Appends text with every line break (CR, LF, CR LF, LF CR) written as CR LF, up to the text limit.
class TTextBuilder {
public:
  explicit TTextBuilder(std::string& text) : FText(text) {}

  // Starts an entry: a separating CR LF when needed, then "$#", the keyword and CR LF.
  void BeginEntry(const std::string& keyword)
  {
    if (!FText.empty() && FText.back() != '\r' && FText.back() != '\n')
      Append("\r\n", 2);
    Append("$#", 2);
    Append(keyword.data(), keyword.size());
    Append("\r\n", 2);
    FLastBreak = 0;
  }

  void AddText(const std::uint8_t* data, std::size_t count)
  {
    for (std::size_t i = 0; i < count && !Full(); ++i) {
      const char ch = char(data[i]);
      if (ch == '\r' || ch == '\n') {
        // The second half of a CR LF or LF CR pair was already written with the first.
        if (FLastBreak != 0 && FLastBreak != ch) {
          FLastBreak = 0;
          continue;
        }
        Append("\r\n", 2);
        FLastBreak = ch;
      } else {
        Append(&ch, 1);
        FLastBreak = 0;
      }
    }
  }

  bool Full() const { return FText.size() >= kMaxTextBytes; }

private:
  void Append(const char* data, std::size_t count)
  {
    const std::size_t room = kMaxTextBytes - std::min(FText.size(), kMaxTextBytes);
    FText.append(data, std::min(count, room));
  }

  std::string& FText;
  char FLastBreak = 0;
};

// What a chunk type must respect, checked once where chunks are dispatched. A chunk that breaks any of
// its rules fails with the row's text.
struct TChunkRule {
  std::uint32_t Type;
  bool AfterIHDR;   // must follow the header
  bool BeforeIDAT;  // must come before the image data
  bool AtMostOnce;
  std::int64_t MinLength;  // of the data
  std::int64_t MaxLength;
  const char* Error;
};

constexpr std::int64_t kAnyLength = std::numeric_limits<std::int64_t>::max();

// The chunks the decoder reads, in the order of their bit in the set of chunks seen. IEND checks its own
// length (with its own text); IDAT after the image data is its own case.
constexpr std::array<TChunkRule, 11> kChunkRules = {{
    {ChunkIHDR, false, false, true, 0, kAnyLength, PNGText::STwoIHDR},
    {ChunkPLTE, true, false, true, 0, kAnyLength, PNGText::SErrorPLTE},
    {ChunktRNS, true, true, true, 0, kAnyLength, PNGText::SErrortRNS},
    {ChunkbKGD, true, true, true, 0, kAnyLength, PNGText::SErrorbKGD},
    {ChunkgAMA, true, true, true, 4, 4, PNGText::SErrorgAMA},
    {ChunkpHYs, true, true, true, 9, 9, PNGText::SErrorpHYs},
    {ChunkoFFs, true, true, true, 9, 9, PNGText::SErroroFFs},
    // Text may come anywhere after the header, any number of times.
    {ChunktEXt, true, false, false, 1, kAnyLength, PNGText::SErrortEXt},
    {ChunkzTXt, true, false, false, 1, kAnyLength, PNGText::SErrorzTXt},
    // Image data without a header has no palette to go with it: that is what it is reported as.
    {ChunkIDAT, true, false, false, 0, kAnyLength, PNGText::SErrorPaletteLength},
    {ChunkIEND, false, false, false, 0, kAnyLength, nullptr},
}};

// The row of a chunk type, or kChunkRules.size() for a type the decoder skips.
constexpr std::size_t ChunkRuleIndex(std::uint32_t type)
{
  std::size_t i = 0;
  while (i < kChunkRules.size() && kChunkRules[i].Type != type)
    ++i;
  return i;
}

// How the file's rows become container rows: one row per colour type, alpha and bit depth the header
// accepts.
struct TRowFormat {
  int ColorType;  // without the alpha bit
  bool Alpha;
  int BitDepth;
  int Samples;  // per pixel in the file
  int ContainerBits;
  TRowConverter Convert;
  bool InPlace;  // the file's unfiltered row is the container's row
};

constexpr std::array<TRowFormat, 15> kRowFormats = {{
    {PNGColorGrey, false, 1, 1, 1, ConvertCopy1, true},
    {PNGColorGrey, false, 2, 1, 4, Convert2To4, false},
    {PNGColorGrey, false, 4, 1, 4, ConvertCopy4, true},
    {PNGColorGrey, false, 8, 1, 8, ConvertCopy8, true},
    {PNGColorGrey, false, 16, 1, 8, ConvertGrey16, false},
    {PNGColorGrey, true, 8, 2, 32, ConvertGreyAlpha8, false},
    {PNGColorGrey, true, 16, 2, 32, ConvertGreyAlpha16, false},
    {PNGColorRGB, false, 8, 3, 24, ConvertRGB8, false},
    {PNGColorRGB, false, 16, 3, 24, ConvertRGB16, false},
    {PNGColorRGB, true, 8, 4, 32, ConvertRGBA8, false},
    {PNGColorRGB, true, 16, 4, 32, ConvertRGBA16, false},
    {PNGColorPalette, false, 1, 1, 1, ConvertCopy1, true},
    {PNGColorPalette, false, 2, 1, 4, Convert2To4, false},
    {PNGColorPalette, false, 4, 1, 4, ConvertCopy4, true},
    {PNGColorPalette, false, 8, 1, 8, ConvertCopy8, true},
}};

// Rows of one pass (all rows when not interlaced) that go through the decoder together.
struct TRowBand {
  int Pass = 0;
  int First = 0;  // the band's first row, counted within its pass
  int Rows = 0;
  TAdam7Pass Layout{0, 1, 0, 1};
  int Width = 0;             // pixels of a row of the pass
  std::size_t RowBytes = 0;  // bytes of a file row of the pass, without its filter byte
};

class TPNGDecoder {
public:
  // headerOnly: every chunk is read and checked as in a decode, but the image data is skipped without
  // inflating it and no image memory is allocated.
  TPNGDecoder(TStream& stream, bool headerOnly, const TPNGRowProgress& onRows)
      : FStream(stream), FHeaderOnly(headerOnly), FOnRows(onRows)
  {
  }
  TGLDPNGResult Decode();

private:
  // Framing.
  void ReadSignature();
  void ReadRaw(void* buffer, std::size_t count) { FStream.ReadBuffer(buffer, std::int64_t(count)); }
  std::uint32_t ReadU32();
  void ReadChunkHeader();
  // Reads count bytes of the current chunk's data.
  void ReadData(void* buffer, std::size_t count);
  void SkipData(std::int64_t count);
  void SkipRestOfChunk() { SkipData(FChunkLeft); }

  // Chunk handlers, one per type.
  void ProcessChunk();
  bool Seen(std::uint32_t type) const { return FSeen[ChunkRuleIndex(type)]; }
  void process_IHDR();
  void process_PLTE();
  void process_tRNS();
  void process_bKGD();
  void process_gAMA();
  void process_pHYs();
  void process_oFFs();
  void process_tEXt();
  void process_zTXt();
  void process_IEND();
  void process_IDAT();
  // IDAT once the image data is done: the tail of the same run, or a second image.
  void SkipLateIDAT();
  // The image data of a header-only read: what the image would be, its data skipped.
  void DescribeImageData();
  // The image data of a decode: allocation, then the rows in bands.
  void DecodeImageData();

  // Text chunks: the keyword up to its 0 byte (bytes read are counted off the chunk).
  std::string ReadKeyword();

  // Image data.
  void ChooseRowFormat();
  // The palette the image gets, after the checks made before any memory is taken; returns its count.
  int SettlePalette(std::array<TRGBQuad, 256>& palette);
  void AllocateImage();
  void InflateRow(std::uint8_t* dest, std::size_t count);
  // The band of a pass's rows from row `first` on (counted within the pass), with no rows yet.
  TRowBand PassBand(int pass, int first) const;
  // Every band of every pass in file order, each at most bandRows rows.
  std::vector<TRowBand> PlanBands(int bandRows) const;
  // Reads the compressed data of the run of IDAT chunks into FCompressed while it stays within limit
  // bytes; true when the whole run was read. The stream is then left as if the data had been inflated
  // to its end: at the last IDAT chunk's CRC.
  bool CollectImageData(std::size_t limit);
  // Makes room in the window for `bytes` more inflated bytes behind those already there, keeping what
  // lies from keepFrom on (and the history before it); returns how far the kept bytes moved towards the
  // front.
  std::size_t MakeRoom(std::size_t bytes, std::size_t keepFrom);
  // Inflates the next `bytes` bytes of the image data into the window, from FWindowEnd on: from the
  // collected data with our own inflater where it runs, else through zlib's stream.
  void InflateBand(std::size_t bytes);
  // Runs the bands: inflated, unfiltered and converted into the image.
  void RunBands(const std::vector<TRowBand>& bands);
  // Unfilters a band's inflated rows (band.RowBytes + 1 apart, filter byte first, left as they are) and
  // stores them in the image, in its format. The bands of a pass come in order: the row above a band's
  // first is the one the band before left.
  void StoreBand(const TRowBand& band, const std::uint8_t* rows);
  void FillInput();
  void FinishImageData();
  void ReportRows(std::size_t done, std::size_t total);

  TStream& FStream;
  bool FHeaderOnly = false;
  const TPNGRowProgress& FOnRows;  // not owned
  int FLastPercent = 0;
  TGLDPNGResult FResult;
  TTextBuilder FTextBuilder{FResult.LoadInfo.Text};

  std::uint32_t FChunkType = 0;
  std::int64_t FChunkLeft = 0;
  std::uint32_t FPreviousChunkType = 0;

  // Chunks whose handler has ended, by their row in kChunkRules; IDAT's when the image data is done.
  std::bitset<kChunkRules.size()> FSeen;

  // Header.
  std::uint32_t FWidth = 0;
  std::uint32_t FHeight = 0;
  int FBitDepth = 0;
  int FColorType = 0;  // without the alpha bit
  bool FAlpha = false;
  int FInterlace = 0;
  bool Grey() const { return FColorType == PNGColorGrey; }
  bool PaletteImage() const { return FColorType == PNGColorPalette; }

  // Row format.
  const TRowFormat* FFormat = nullptr;
  int FContainerBits = 0;
  int FFileBits = 0;  // bits per pixel of the file's rows

  // Chunk values.
  std::array<TRGBQuad, 256> FPalette{};
  int FPaletteCount = 0;
  std::array<std::uint8_t, 256> FTransAlpha{};
  int FTransAlphaCount = 0;
  std::uint32_t FFlags = 0;
  std::uint32_t FTransValue = 0;
  std::uint32_t FBGValue = 0;
  std::uint32_t FGamma = 0;
  std::uint32_t FpHYsX = 0;
  std::uint32_t FpHYsY = 0;
  int FpHYsUnit = 0;

  // Inflate input: the compressed data read ahead (handed to zlib first, whole), then pieces of the
  // chunks that follow.
  std::unique_ptr<TInflateStream> FInflate;
  std::vector<std::uint8_t> FInput;
  TPixelBuffer FCompressed;  // room for what the run of chunks may hold, filled up to FCompressedSize
  std::size_t FCompressedSize = 0;
  bool FCompressedServed = false;
  // The collected data is inflated band after band by our own inflater, through a window buffer that
  // keeps the last 32 KiB of inflated (still filtered) data as history. Without collected data, or when our
  // inflater refuses it, zlib streams.
  std::unique_ptr<TPNGInflater> FInflater;
  TPixelBuffer FWindow;        // history, then bands inflated and not yet slid out
  std::size_t FWindowEnd = 0;  // where the next band goes in it

  // Image data: the bytes of a file row with its filter byte, the bytes of a whole pixel (at least 1),
  // and whether a second thread unfilters while the next band inflates.
  std::size_t FRawStride = 0;
  std::size_t FBpp = 1;
  bool FSecondThread = false;
  int FPieceRows = 0;  // the rows inflated and unfiltered at a time with one thread
  // Rows that are not unfiltered straight into the image: the row being unfiltered and the row above it
  // (their roles swap each row), and one converted row of an interlaced image; a zero row is above the
  // first row of each pass.
  TPixelBuffer FRow;
  TPixelBuffer FRowAbove;
  TPixelBuffer FConverted;
  TPixelBuffer FZeroRow;
};

std::uint32_t TPNGDecoder::ReadU32()
{
  std::uint8_t b[4];
  ReadRaw(b, 4);
  return LoadBE32(b);
}

void TPNGDecoder::ReadChunkHeader()
{
  FChunkLeft = ReadU32();
  FChunkType = ReadU32();
}

void TPNGDecoder::ReadData(void* buffer, std::size_t count)
{
  ReadRaw(buffer, count);
  FChunkLeft -= std::int64_t(count);
}

void TPNGDecoder::SkipData(std::int64_t count)
{
  if (count <= 0)
    return;
  // A stream that cannot supply the skipped bytes fails at the next read.
  FStream.Seek(count, soCurrent);
  FChunkLeft -= count;
}

void TPNGDecoder::ReadSignature()
{
  std::array<std::uint8_t, 8> bytes{};
  ReadRaw(bytes.data(), bytes.size());
  if (bytes == PNGSignature)
    return;
  // Some files carry a 256-byte preamble in front of the signature.
  FStream.Seek(PNGSignatureAltOffset - 8, soCurrent);
  ReadRaw(bytes.data(), bytes.size());
  if (bytes != PNGSignature)
    throw EGLDPNG(PNGText::SNotPNGFormat);
  FResult.LoadInfo.SignatureSkipped = true;
}

TGLDPNGResult TPNGDecoder::Decode()
{
  ReadSignature();
  FInflate = std::make_unique<TInflateStream>();
  while (!Seen(ChunkIEND)) {
    ReadChunkHeader();
    ProcessChunk();
    FPreviousChunkType = FChunkType;
    std::uint8_t crc[4];
    // Read, not checked: a damaged byte then shows in the pixels instead of losing the whole picture.
    ReadRaw(crc, 4);
  }
  // A file with no image data holds no picture; it cannot be a source image.
  if (!Seen(ChunkIDAT))
    throw EGLDPNG(PNGText::SNoImageData);
  return std::move(FResult);
}

void TPNGDecoder::ProcessChunk()
{
  const std::size_t row = ChunkRuleIndex(FChunkType);
  if (row < kChunkRules.size()) {
    const TChunkRule& rule = kChunkRules[row];
    if ((rule.AfterIHDR && !Seen(ChunkIHDR)) || (rule.BeforeIDAT && Seen(ChunkIDAT)) ||
        (rule.AtMostOnce && FSeen[row]) || FChunkLeft < rule.MinLength || FChunkLeft > rule.MaxLength)
      throw EGLDPNG(rule.Error);
  }
  switch (FChunkType) {
  case ChunkIHDR: process_IHDR(); break;
  case ChunkPLTE: process_PLTE(); break;
  case ChunktRNS: process_tRNS(); break;
  case ChunkbKGD: process_bKGD(); break;
  case ChunkgAMA: process_gAMA(); break;
  case ChunkpHYs: process_pHYs(); break;
  case ChunkoFFs: process_oFFs(); break;
  case ChunktEXt: process_tEXt(); break;
  case ChunkzTXt: process_zTXt(); break;
  case ChunkIEND: process_IEND(); break;
  case ChunkIDAT: process_IDAT(); break;
  // Unknown chunks, critical ones too, are skipped: the picture is drawn from the chunks we know
  // rather than refused.
  default: SkipRestOfChunk(); break;
  }
  if (row < kChunkRules.size())
    FSeen.set(row);
}

void TPNGDecoder::process_IHDR()
{
  // Exactly 13 bytes, whatever the length says (a header of another length is not valid PNG; the
  // framing of the chunks after it then fails).
  std::uint8_t b[13];
  ReadData(b, sizeof b);
  FWidth = LoadBE32(b);
  FHeight = LoadBE32(b + 4);
  FBitDepth = b[8];
  FResult.LoadInfo.ColorType = b[9] & 7;
  FColorType = b[9] & 7;
  if (FColorType == 1 || FColorType == 5 || FColorType == 7)
    throw EGLDPNG(PNGText::SErrorColorType);
  if (FColorType & PNGColorAlphaBit) {
    FAlpha = true;
    FColorType &= ~PNGColorAlphaBit;
  }
  switch (FColorType) {
  case PNGColorGrey:
    if (FBitDepth != 1 && FBitDepth != 2 && FBitDepth != 4 && FBitDepth != 8 && FBitDepth != 16)
      throw EGLDPNG(PNGText::SErrorGreyBitdepth);
    if (FAlpha && FBitDepth < 8)
      throw EGLDPNG(PNGText::SNotUseAlphaChannel);
    break;
  case PNGColorRGB:
    if (FBitDepth != 8 && FBitDepth != 16)
      throw EGLDPNG(PNGText::SErrorBitDepth);
    break;
  default:  // palette
    if (FBitDepth != 1 && FBitDepth != 2 && FBitDepth != 4 && FBitDepth != 8)
      throw EGLDPNG(PNGText::SErrorBitDepth);
    break;
  }
  if (b[10] > 1)
    throw EGLDPNG(PNGText::SNotSupportCompression);
  if (b[11] > 1)
    throw EGLDPNG(PNGText::SNotSupportFilterMethod);
  if (b[12] > 1)
    throw EGLDPNG(PNGText::SNotInterlaceType);
  FInterlace = b[12];
  TGLDLoadInfo& load = FResult.LoadInfo;
  load.HeaderWidth = int(std::min<std::uint32_t>(FWidth, std::numeric_limits<std::int32_t>::max()));
  load.HeaderHeight = int(std::min<std::uint32_t>(FHeight, std::numeric_limits<std::int32_t>::max()));
  load.BitDepth = FBitDepth;
  load.Interlace = FInterlace;
}

void TPNGDecoder::process_PLTE()
{
  if (FChunkLeft != 0) {
    if (FChunkLeft % 3 != 0)
      throw EGLDPNG(PNGText::SPaletteSizeError);
    const std::int64_t count = FChunkLeft / 3;
    if (count < 1 || count > 256)
      throw EGLDPNG(PNGText::SPaletteLengthOver);
    std::array<std::uint8_t, 768> rgb{};
    ReadData(rgb.data(), std::size_t(FChunkLeft));
    for (int i = 0; i < count; ++i)
      FPalette[std::size_t(i)] =
          TRGBQuad{rgb[std::size_t(3 * i + 2)], rgb[std::size_t(3 * i + 1)], rgb[std::size_t(3 * i)], 0};
    FPaletteCount = int(count);
    FResult.LoadInfo.PaletteEntries = FPaletteCount;
  }
}

void TPNGDecoder::process_tRNS()
{
  if (FAlpha) {
    // Pixels with their own alpha have no use for a transparent colour: tolerated and ignored.
    SkipRestOfChunk();
  } else if (FColorType == PNGColorGrey) {
    if (FChunkLeft != 2)
      throw EGLDPNG(PNGText::SErrorTransColor);
    std::uint8_t b[2];
    ReadData(b, 2);
    // 16-bit samples are kept as their high byte, so the transparent level is too.
    FTransValue = FBitDepth == 16 ? b[0] : LoadBE16(b);
    FFlags = (FFlags & ~GLDTransMask) | GLDTransIndex;
  } else if (FColorType == PNGColorRGB) {
    if (FChunkLeft != 6)
      throw EGLDPNG(PNGText::SErrorTransColor);
    std::uint8_t b[6];
    ReadData(b, 6);
    const int o = FBitDepth == 16 ? 0 : 1;
    FTransValue = RGB(b[o], b[2 + o], b[4 + o]);
    FFlags = (FFlags & ~GLDTransMask) | GLDTransColor;
  } else {
    if (FChunkLeft > FPaletteCount)
      throw EGLDPNG(PNGText::SErrorTransColor);
    FTransAlphaCount = int(FChunkLeft);
    ReadData(FTransAlpha.data(), std::size_t(FTransAlphaCount));
    FFlags = (FFlags & ~(GLDTransMask | GLDAlphaMask)) | (std::uint32_t(GLDAlphaPalette) << GLDAlphaShift);
  }
}

void TPNGDecoder::process_bKGD()
{
  if (FColorType == PNGColorGrey) {
    if (FChunkLeft != 2)
      throw EGLDPNG(PNGText::SErrorBGColor);
    std::uint8_t b[2];
    ReadData(b, 2);
    const std::uint32_t level = FBitDepth == 16 ? b[0] : LoadBE16(b);
    if (FAlpha) {
      const auto l = std::uint8_t(level);
      FBGValue = RGB(l, l, l);
      FFlags = (FFlags & ~GLDBGMask) | GLDBGColor;
    } else {
      FBGValue = level;
      FFlags = (FFlags & ~GLDBGMask) | GLDBGIndex;
    }
  } else if (FColorType == PNGColorRGB) {
    if (FChunkLeft != 6)
      throw EGLDPNG(PNGText::SErrorBGColor);
    std::uint8_t b[6];
    ReadData(b, 6);
    const int o = FBitDepth == 16 ? 0 : 1;
    FBGValue = RGB(b[o], b[2 + o], b[4 + o]);
    FFlags = (FFlags & ~GLDBGMask) | GLDBGColor;
  } else {
    if (FChunkLeft != 1)
      throw EGLDPNG(PNGText::SErrorBGColor);
    std::uint8_t index = 0;
    ReadData(&index, 1);
    if (index >= FPaletteCount)
      throw EGLDPNG(PNGText::SErrorBGColorIndex);
    FBGValue = index;
    FFlags = (FFlags & ~GLDBGMask) | GLDBGIndex;
  }
}

void TPNGDecoder::process_gAMA()
{
  FGamma = ReadU32();
  FChunkLeft -= 4;
}

void TPNGDecoder::process_pHYs()
{
  std::uint8_t b[9];
  ReadData(b, 9);
  FpHYsX = LoadBE32(b);
  FpHYsY = LoadBE32(b + 4);
  FpHYsUnit = b[8];
}

void TPNGDecoder::process_oFFs()
{
  std::uint8_t b[9];
  ReadData(b, 9);
  if (b[8] == 0) {
    FResult.LoadInfo.OffsetX = std::int32_t(LoadBE32(b));
    FResult.LoadInfo.OffsetY = std::int32_t(LoadBE32(b + 4));
  }
}

std::string TPNGDecoder::ReadKeyword()
{
  // A keyword is 1 to 79 bytes; only the first 80 bytes can hold its 0 byte.
  std::string keyword;
  while (FChunkLeft > 0 && keyword.size() < 80) {
    char ch = 0;
    ReadData(&ch, 1);
    if (ch == 0) {
      if (keyword.empty())
        throw EGLDPNG(PNGText::SErrorTextKey);
      return keyword;
    }
    keyword.push_back(ch);
  }
  throw EGLDPNG(PNGText::SErrorTextKey);
}

void TPNGDecoder::process_tEXt()
{
  const std::string keyword = ReadKeyword();
  FTextBuilder.BeginEntry(keyword);
  std::array<std::uint8_t, 4096> piece{};
  while (FChunkLeft > 0 && !FTextBuilder.Full()) {
    const auto count = std::size_t(std::min<std::int64_t>(FChunkLeft, std::int64_t(piece.size())));
    ReadData(piece.data(), count);
    // The text ends at an embedded 0 byte.
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(piece.data(), 0, count));
    FTextBuilder.AddText(piece.data(), zero ? std::size_t(zero - piece.data()) : count);
    if (zero != nullptr)
      break;
  }
  SkipRestOfChunk();
}

void TPNGDecoder::process_zTXt()
{
  const std::string keyword = ReadKeyword();
  // The 0 byte, the method byte and at least one byte of data.
  if (FChunkLeft < 2)
    throw EGLDPNG(PNGText::SErrorTextKey);
  std::uint8_t method = 0;
  ReadData(&method, 1);
  if (method != 0)
    throw EGLDPNG(PNGText::SNotSupportCompression);
  FTextBuilder.BeginEntry(keyword);

  // The shared inflate stream is reset afterwards, also on failure.
  struct TResetGuard {
    TInflateStream& Stream;
    ~TResetGuard() { Stream.Reset(); }
  } guard{*FInflate};
  z_stream& z = FInflate->Get();
  std::vector<std::uint8_t> input(PNGChunkPiece);
  std::vector<std::uint8_t> output(PNGChunkPiece - 1);
  bool ended = false;
  while (!ended && !FTextBuilder.Full()) {
    if (z.avail_in == 0) {
      if (FChunkLeft == 0)
        throw EGLDPNG(PNGText::SErrorTextZLIB);  // the data ends inside the stream
      const auto count = std::size_t(std::min<std::int64_t>(FChunkLeft, std::int64_t(input.size())));
      ReadData(input.data(), count);
      z.next_in = input.data();
      z.avail_in = uInt(count);
    }
    z.next_out = output.data();
    z.avail_out = uInt(output.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END)
      ended = true;
    else if (result != Z_OK && result != Z_BUF_ERROR)
      throw EGLDPNG(PNGText::SErrorTextZLIB);
    FTextBuilder.AddText(output.data(), output.size() - z.avail_out);
  }
  z.avail_in = 0;
  SkipRestOfChunk();
}

void TPNGDecoder::process_IEND()
{
  if (FChunkLeft != 0)
    throw EGLDPNG(PNGText::SErrorIENDSize);
}

// The row format of the header (which accepted only the combinations of the table).
void TPNGDecoder::ChooseRowFormat()
{
  const auto* format = std::find_if(kRowFormats.begin(), kRowFormats.end(), [&](const TRowFormat& f) {
    return f.ColorType == FColorType && f.Alpha == FAlpha && f.BitDepth == FBitDepth;
  });
  if (format == kRowFormats.end())
    throw EGLDPNG(PNGText::SErrorBitDepth);
  FFormat = format;
  FFileBits = format->Samples * FBitDepth;
  FContainerBits = format->ContainerBits;
}

int TPNGDecoder::SettlePalette(std::array<TRGBQuad, 256>& palette)
{
  TGLDLoadInfo& load = FResult.LoadInfo;
  load.SourceBitsPerPixel = FAlpha ? (FColorType == PNGColorGrey ? FBitDepth : 3 * FBitDepth) : FFileBits;
  load.Grey = Grey() ? 1 : 0;

  int paletteCount = 0;
  if (Grey() && FContainerBits <= 8) {
    const int depth = std::min(FBitDepth, 8);
    paletteCount = 1 << depth;
    const int step = 255 / (paletteCount - 1);
    for (int i = 0; i < paletteCount; ++i) {
      const auto v = std::uint8_t(i * step);
      palette[std::size_t(i)] = TRGBQuad{v, v, v, 0};
    }
  } else if (PaletteImage()) {
    if (FPaletteCount == 0)
      throw EGLDPNG(PNGText::SErrorPaletteLength);
    palette = FPalette;
    paletteCount = FPaletteCount;
  } else if (FPaletteCount > 0) {
    // A suggested palette for a true-colour image.
    palette = FPalette;
    paletteCount = FPaletteCount;
  } else {
    SetHalfTonePalette(palette.data());
    paletteCount = 256;
  }

  // PNG forbids empty pictures; the size limit itself is checked by GetImageMemory before it allocates.
  if (FWidth == 0 || FHeight == 0)
    throw EGLDPNG(PNGText::SErrorImageSize);
  CheckPictureSize(FWidth, FHeight, std::max(FFileBits, FContainerBits));
  return paletteCount;
}

void TPNGDecoder::AllocateImage()
{
  std::array<TRGBQuad, 256> palette{};
  const int paletteCount = SettlePalette(palette);
  TGLDImageInfo& info = FResult.Info;
  // Images with an alpha sample are 32-bit with an alpha channel. They are allocated without the
  // opaque fill of a new alpha image: every pixel is written by the rows anyway, and a damaged file
  // that declares a huge picture then costs no more than the rows it really holds.
  TGLDCustomInternalDIB::GetImageMemory(info, int(FWidth), int(FHeight), FContainerBits, paletteCount, palette.data(),
                                        false);
  if (FAlpha)
    info.Flags = std::uint32_t(GLDAlphaChannel) << GLDAlphaShift;

  std::copy_n(FTransAlpha.begin(), FTransAlphaCount, info.PaletteAlpha());
  info.PaletteAlphaCount = FTransAlphaCount;
  info.UnitSpecifier = Seen(ChunkpHYs) ? FpHYsUnit : 0;
  info.WidthSpecific = Seen(ChunkpHYs) ? int(FpHYsX) : 0;
  info.HeightSpecific = Seen(ChunkpHYs) ? int(FpHYsY) : 0;
  info.Gamma = int(FGamma);
  info.TransValue = FTransValue;
  info.BGValue = FBGValue;
  if (FAlpha)
    info.Flags = (info.Flags & GLDAlphaMask) | (FFlags & (GLDTransMask | GLDBGMask));
  else
    info.Flags = FFlags;
}

void TPNGDecoder::FillInput()
{
  z_stream& z = FInflate->Get();
  if (!FCompressedServed && FCompressedSize > 0) {
    FCompressedServed = true;
    z.next_in = FCompressed.Data();
    z.avail_in = uInt(FCompressedSize);
    return;
  }
  // The image data may be split over any number of consecutive IDAT chunks, some of them empty.
  while (FChunkLeft == 0) {
    std::uint8_t crc[4];
    ReadRaw(crc, 4);
    ReadChunkHeader();
    // Another chunk inside the image data means the data was cut off: refused, not shown half.
    if (FChunkType != ChunkIDAT)
      throw EGLDPNG(PNGText::SNotNextIDAT);
  }
  const auto count = std::size_t(std::min<std::int64_t>(FChunkLeft, std::int64_t(FInput.size())));
  ReadData(FInput.data(), count);
  z.next_in = FInput.data();
  z.avail_in = uInt(count);
}

void TPNGDecoder::InflateRow(std::uint8_t* dest, std::size_t count)
{
  z_stream& z = FInflate->Get();
  z.next_out = dest;
  z.avail_out = uInt(count);
  while (z.avail_out > 0) {
    // inflate runs before more input is fetched, so a stream that already ended says so.
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      // The stream ended before every row was delivered.
      if (z.avail_out > 0)
        throw EGLDPNG(PNGText::SInflateError);
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR)
      throw EGLDPNG(PNGText::SInflateError);
    if (z.avail_out > 0 && z.avail_in == 0)
      FillInput();
  }
}

void TPNGDecoder::FinishImageData()
{
  // The rest of the chunk (the end of the zlib stream, its checksum) is not needed.
  SkipRestOfChunk();
  z_stream& z = FInflate->Get();
  z.avail_in = 0;
  FInflate->Reset();
  inflateValidate(&z, 1);
}

TRowBand TPNGDecoder::PassBand(int pass, int first) const
{
  TRowBand band;
  band.Pass = pass;
  band.First = first;
  band.Layout = FInterlace == 1 ? Adam7Passes[std::size_t(pass)] : TAdam7Pass{0, 1, 0, 1};
  band.Width = FInterlace == 1 ? Adam7PassWidth(pass, int(FWidth)) : int(FWidth);
  band.RowBytes = (std::size_t(band.Width) * std::size_t(FFileBits) + 7) / 8;
  return band;
}

std::size_t TPNGDecoder::MakeRoom(std::size_t bytes, std::size_t keepFrom)
{
  if (FWindowEnd + bytes + TPNGInflater::kSlack <= FWindow.Size())
    return 0;
  std::size_t moved = keepFrom;
  if (FInflater) {
    moved = FInflater->Slide(keepFrom);
  } else {
    // zlib keeps its own history: only the bytes not yet used move.
    std::memmove(FWindow.Data(), FWindow.Data() + keepFrom, FWindowEnd - keepFrom);
  }
  FWindowEnd -= moved;
  return moved;
}

void TPNGDecoder::InflateBand(std::size_t bytes)
{
  if (FInflater)
    FInflater->InflateTo(FWindowEnd + bytes);
  else
    InflateRow(FWindow.Data() + FWindowEnd, bytes);
  FWindowEnd += bytes;
}

void TPNGDecoder::StoreBand(const TRowBand& band, const std::uint8_t* rows)
{
  TGLDImageInfo& info = FResult.Info;
  const std::size_t stride = band.RowBytes + 1;
  // A file row that is the container's row is unfiltered in place in the image, against the image row
  // above it; any other goes through the two row buffers.
  const bool direct = FInterlace == 0 && FFormat->InPlace;
  for (int i = 0; i < band.Rows; ++i) {
    const std::uint8_t* row = rows + std::size_t(i) * stride;
    const int passRow = band.First + i;
    const int y = band.Layout.FirstRow + passRow * band.Layout.RowStep;
    std::uint8_t* dest = info.Row(y);
    if (direct) {
      const std::uint8_t* above = y == 0 ? FZeroRow.Data() : info.Row(y - 1);
      std::memcpy(dest, row + 1, band.RowBytes);
      PNGUnfilterRow(row[0], dest, above, band.RowBytes, FBpp);
      continue;
    }
    const std::uint8_t* above = passRow == 0 ? FZeroRow.Data() : FRowAbove.Data();
    std::uint8_t* unfiltered = FRow.Data();
    std::memcpy(unfiltered, row + 1, band.RowBytes);
    PNGUnfilterRow(row[0], unfiltered, above, band.RowBytes, FBpp);
    if (FInterlace == 0) {
      FFormat->Convert(unfiltered, dest, band.Width);
    } else {
      FFormat->Convert(unfiltered, FConverted.Data(), band.Width);
      StoreInterlaced(FConverted.Data(), dest, FContainerBits, band.Width, band.Layout.FirstColumn,
                      band.Layout.ColumnStep);
    }
    std::swap(FRow, FRowAbove);
  }
}

void TPNGDecoder::process_IDAT()
{
  if (Seen(ChunkIDAT)) {
    SkipLateIDAT();
    return;
  }
  ChooseRowFormat();
  if (FHeaderOnly)
    DescribeImageData();
  else
    DecodeImageData();
}

void TPNGDecoder::SkipLateIDAT()
{
  // The zlib stream may end in further IDAT chunks after the last row (its checksum, for one): they
  // belong to the same run and are skipped. Image data after another chunk is a second image.
  if (FPreviousChunkType != ChunkIDAT)
    throw EGLDPNG(PNGText::STwoIDAT);
  SkipRestOfChunk();
}

void TPNGDecoder::DescribeImageData()
{
  // Described, not decoded: the size and format the image would get, and its data skipped.
  std::array<TRGBQuad, 256> palette{};
  const int paletteCount = SettlePalette(palette);
  TGLDImageInfo& info = FResult.Info;
  info.Width = int(FWidth);
  info.Height = int(FHeight);
  info.BitCount = FContainerBits;
  info.PaletteLength = SettledPaletteLength(FContainerBits, paletteCount);
  SkipRestOfChunk();
}

std::vector<TRowBand> TPNGDecoder::PlanBands(int bandRows) const
{
  std::vector<TRowBand> bands;
  for (int pass = 0; pass < (FInterlace == 1 ? 7 : 1); ++pass) {
    const TRowBand whole = PassBand(pass, 0);
    const int passRows = FInterlace == 1 ? Adam7PassHeight(pass, int(FHeight)) : int(FHeight);
    // Empty passes have no rows and no filter bytes.
    if (whole.Width == 0 || passRows == 0)
      continue;
    for (int first = 0; first < passRows; first += bandRows) {
      TRowBand band = PassBand(pass, first);
      band.Rows = std::min(bandRows, passRows - first);
      bands.push_back(band);
    }
  }
  return bands;
}

bool TPNGDecoder::CollectImageData(std::size_t limit)
{
  // Room for all of it at once, within what the file still holds; a large buffer is mapped zero pages,
  // touched only as far as the data reaches.
  FCompressed = TPixelBuffer(
      std::size_t(std::clamp<std::int64_t>(FStream.GetSize() - FStream.GetPosition(), 0, std::int64_t(limit))));
  FCompressedSize = 0;
  while (true) {
    // Only what the file can hold is read ahead: a length that runs past its end fails when the rows
    // reach it, as it would without the look ahead.
    const std::int64_t remaining = FStream.GetSize() - FStream.GetPosition();
    if (FCompressedSize + std::size_t(FChunkLeft) > FCompressed.Size() || FChunkLeft > remaining)
      return false;
    const auto count = std::size_t(FChunkLeft);
    ReadData(FCompressed.Data() + FCompressedSize, count);
    FCompressedSize += count;
    // A look at the next chunk: its CRC and header are read again by whoever reads on.
    std::uint8_t next[12];
    const std::int64_t got = FStream.Read(next, sizeof next);
    if (got != std::int64_t(sizeof next)) {
      FStream.Seek(-got, soCurrent);
      return false;
    }
    if (LoadBE32(next + 8) != ChunkIDAT) {
      FStream.Seek(-std::int64_t(sizeof next), soCurrent);
      return true;
    }
    FChunkLeft = LoadBE32(next + 4);
  }
}

void TPNGDecoder::ReportRows(std::size_t done, std::size_t total)
{
  if (!FOnRows || total == 0)
    return;
  const int percent = int(done * 100 / total);
  if (percent > FLastPercent) {
    FLastPercent = percent;
    FOnRows(percent);
  }
}

void TPNGDecoder::DecodeImageData()
{
  AllocateImage();

  // The rows end before the stream's checksum, which is never read; zlib need not compute it either.
  inflateValidate(&FInflate->Get(), 0);

  const TGLDImageInfo& info = FResult.Info;
  const std::size_t fullRowBytes = (std::size_t(info.Width) * std::size_t(FFileBits) + 7) / 8;
  FRawStride = fullRowBytes + 1;
  FBpp = std::size_t(std::max(1, (FFileBits + 7) / 8));

  const int mostRows = std::max(1, (info.Height + kPNGMinBands - 1) / kPNGMinBands);
  const int bandRows = int(std::clamp<std::size_t>(kPNGBandBytes / FRawStride, 1, std::size_t(mostRows)));
  const std::vector<TRowBand> bands = PlanBands(bandRows);
  // The window: 32 KiB of history and room for a few bands (or pieces), so that it slides (copying the
  // history and any band still to be unfiltered to its front) only every few of them.
  const auto windowBytes = [&](int rows) {
    return TPNGInflater::kWindow + kPNGWindowBands * std::size_t(rows) * FRawStride + 2 * TPNGInflater::kSlack;
  };

  // Where the memory allows, the compressed data is read whole and inflated by our own inflater, band
  // after band into the window. Data our inflater refuses (damaged or unusual) goes through zlib's
  // streaming inflate from the start, which fails, or tolerates, at the very row and with the very error
  // it would have met anyway.
  const std::size_t allowance =
      InflateAtOnceLimited
          ? InflateAtOnceLimitBytes.load()
          : std::size_t(kOneShotImageShare * double(info.DIBLineSize) * double(info.Height)) + kOneShotFixedBytes;
  if (windowBytes(bandRows) < allowance && CollectImageData(allowance - windowBytes(bandRows)))
    FInflater = std::make_unique<TPNGInflater>(FCompressed.Data(), FCompressedSize);

  // A second thread pays where both halves of a step, a band each, are worth handing out, and where
  // inflating is a good share of the work: zlib's streaming inflate, or data that is at least a quarter of
  // the rows it inflates to (photographs). Data that inflates to many times its size (drawings, screenshots,
  // pictures of few colours) inflates so fast that handing bands between threads costs what it saves.
  std::size_t rawBytes = 0;
  for (const TRowBand& band : bands)
    rawBytes += std::size_t(band.Rows) * (band.RowBytes + 1);
  FSecondThread = ThreadCount() > 1 && 2 * std::size_t(bandRows) * FRawStride >= kParallelMinBytes &&
                  (!FInflater || FCompressedSize * kPNGSecondThreadExpansion >= rawBytes);
  // One thread takes each band in pieces of a few rows, inflated and at once unfiltered, while they are
  // still in the processor's cache.
  FPieceRows = FSecondThread ? bandRows : int(std::clamp<std::size_t>(kPNGPieceBytes / FRawStride, 1, bandRows));
  FWindow = TPixelBuffer(windowBytes(FPieceRows));
  FRow = TPixelBuffer(FRawStride);
  FRowAbove = TPixelBuffer(FRawStride);
  FZeroRow = TPixelBuffer(FRawStride);
  FConverted = TPixelBuffer(FInterlace == 1 ? std::size_t(info.DIBLineSize) : 0);
  FInput.resize(PNGChunkPiece);
  try {
    RunBands(bands);
  } catch (const TInflateFailed&) {
    FInflater.reset();
    RunBands(bands);
  }
  FInflater.reset();
  FWindow = TPixelBuffer();
  if (FCompressedSize > 0 && FCompressedServed == false) {
    // Everything came from the collected data: the stream stands at the last IDAT chunk's CRC, as after
    // inflating the data to its end.
    FChunkLeft = 0;
    FInflate->Reset();
    inflateValidate(&FInflate->Get(), 1);
  } else {
    FinishImageData();
  }
  FCompressed = TPixelBuffer();
  FCompressedSize = 0;
  FCompressedServed = false;
}

void TPNGDecoder::RunBands(const std::vector<TRowBand>& bands)
{
  std::vector<std::size_t> offsets;  // of each band in the whole inflated data
  std::size_t rawSize = 0;
  for (const TRowBand& band : bands) {
    offsets.push_back(rawSize);
    rawSize += std::size_t(band.Rows) * (band.RowBytes + 1);
  }
  const auto bytesOf = [](const TRowBand& band) { return std::size_t(band.Rows) * (band.RowBytes + 1); };
  FWindowEnd = 0;
  if (FInflater)
    FInflater->SetOutput(FWindow.Data(), FWindow.Size(), 0, 0);

  // Rows are inflated into the window behind those before them and unfiltered from there into the image.
  if (!FSecondThread) {
    for (std::size_t k = 0; k < bands.size(); ++k) {
      for (int first = 0; first < bands[k].Rows; first += FPieceRows) {
        TRowBand piece = bands[k];
        piece.First += first;
        piece.Rows = std::min(FPieceRows, bands[k].Rows - first);
        MakeRoom(bytesOf(piece), FWindowEnd);
        const std::size_t start = FWindowEnd;
        InflateBand(bytesOf(piece));
        StoreBand(piece, FWindow.Data() + start);
      }
      ReportRows(offsets[k] + bytesOf(bands[k]), rawSize);
    }
    return;
  }

  // With a second thread, the next band inflates (the part that cannot be split) while this one is
  // unfiltered and converted: both only read this band's bytes.
  std::size_t start = 0;  // of band k in the window
  if (!bands.empty()) {
    MakeRoom(bytesOf(bands[0]), FWindowEnd);
    start = FWindowEnd;
    InflateBand(bytesOf(bands[0]));
  }
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const bool last = k + 1 == bands.size();
    if (!last)
      start -= MakeRoom(bytesOf(bands[k + 1]), start);
    const std::uint8_t* rows = FWindow.Data() + start;
    const std::size_t next = FWindowEnd;
    if (last) {
      StoreBand(bands[k], rows);
    } else {
      // Both always run; the earlier band's failure is the one reported, as a row-by-row decode meets it
      // first. The calling thread starts on this band: when no other thread is free to inflate the next
      // one, it inflates it itself right after, and then unfilters it while it is still in the cache.
      std::exception_ptr inflateError, bandError;
      ParallelInvoke(
          [&] {
            try {
              StoreBand(bands[k], rows);
            } catch (...) {
              bandError = std::current_exception();
            }
          },
          [&] {
            try {
              InflateBand(bytesOf(bands[k + 1]));
            } catch (...) {
              inflateError = std::current_exception();
            }
          });
      if (bandError)
        std::rethrow_exception(bandError);
      if (inflateError)
        std::rethrow_exception(inflateError);
    }
    start = next;
    // Reported here, on the calling thread, once the band is in the image.
    ReportRows(offsets[k] + bytesOf(bands[k]), rawSize);
  }
}

}  // namespace

TGLDPNGResult PNGLoad(TStream& stream, const TPNGRowProgress& onRows)
{
  // Chunks are read a few bytes at a time: through a buffer, not a system call each.
  TReadBufferStream buffered(stream);
  TPNGDecoder decoder(buffered, false, onRows);
  TGLDPNGResult result = decoder.Decode();
  buffered.Release();
  return result;
}

TGLDPNGResult PNGLoadHeader(TStream& stream)
{
  TReadBufferStream buffered(stream);
  const TPNGRowProgress none;
  TPNGDecoder decoder(buffered, true, none);
  TGLDPNGResult result = decoder.Decode();
  buffered.Release();
  return result;
}

TPNGInflateAtOnceLimit::TPNGInflateAtOnceLimit(std::size_t bytes)
    : FPrevious(InflateAtOnceLimitBytes), FHadPrevious(InflateAtOnceLimited)
{
  InflateAtOnceLimitBytes = bytes;
  InflateAtOnceLimited = true;
}

TPNGInflateAtOnceLimit::~TPNGInflateAtOnceLimit()
{
  InflateAtOnceLimitBytes = FPrevious;
  InflateAtOnceLimited = FHadPrevious;
}
