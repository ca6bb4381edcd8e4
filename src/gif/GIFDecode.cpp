// LZW decoding of one frame's image data (GIF89a, appendix F): variable-length codes packed least significant
// bit first, a clear code and an end code, code width growing from the minimum code size + 1 up to 12 bits,
// and a full table that is kept until the next clear code.
//
// The data sub-blocks are first gathered into one contiguous buffer, so that a code is one unaligned 64-bit
// load however the sub-blocks cut it. A string is copied forward in one go from the place in the picture
// where it was last written: an entry of the table is the previous string plus the first index of the next
// one, and both stand side by side in the picture. Damaged data takes the careful path, which reproduces the
// decoder's long-standing behaviour exactly (see ReadCodeAtEdge and DecodeSlow).

#include "gif/GIFDecode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

#include "gif/GIFInterlace.h"
#include "gif/GIFTexts.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"

namespace {

constexpr int kTableSize = 4096;
constexpr int kStackSize = 8192;
// A chain of table entries longer than the table itself must loop back on itself.
constexpr int kMaxChain = kTableSize;
// Each single index as a string of its own, with room for an 8-byte copy.
constexpr auto kSingleIndices = [] {
  std::array<std::uint8_t, 256 + 8> indices{};
  for (int i = 0; i < 256; ++i)
    indices[std::size_t(i)] = std::uint8_t(i);
  return indices;
}();
// DecodeRun's mark for a code that must be read by ReadCodeAtEdge.
constexpr int kAtEdge = -3;
// Zero bytes after the gathered data: a code near the end is still one 64-bit load.
constexpr std::size_t kPadding = 8;

std::uint64_t LoadLE64(const std::uint8_t* p)
{
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof(v));
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v);
  return v;
}

// Copies n bytes 8 at a time: up to 7 bytes past n are written too (with whatever follows the source), so the
// caller leaves room for them. src + n must not lie beyond dst: the bytes that matter are then never read after
// they were written.
void CopyString(std::uint8_t* dst, const std::uint8_t* src, int n)
{
  std::uint64_t v = 0;
  std::memcpy(&v, src, sizeof(v));
  std::memcpy(dst, &v, sizeof(v));
  for (int i = 8; i < n; i += 8) {
    std::memcpy(&v, src + i, sizeof(v));
    std::memcpy(dst + i, &v, sizeof(v));
  }
}

// How the data sub-blocks of a frame end.
enum class TDataEnd : std::uint8_t {
  deTerminator,  // a zero-length sub-block
  deCut,         // a sub-block that claims more bytes than are left
  deEndOfData    // the data ends where a length byte is due
};
using enum TDataEnd;

// The data sub-blocks of one frame with their length bytes removed, and what the decoder needs to know about
// where they stood.
struct TImageData {
  // The sub-blocks' bytes one after another, then kPadding zero bytes.
  std::unique_ptr<std::uint8_t[]> Payload;
  std::size_t PayloadSize = 0;
  TDataEnd End = deEndOfData;
  std::size_t CutStart = 0;  // payload offset of the cut sub-block's bytes
  std::size_t Overrun = 0;   // bytes the cut sub-block claims beyond the end of the data
  // Payload offsets of the last complete sub-block and of the last complete one of 2 or more bytes (-1: none).
  std::ptrdiff_t LastBlock = -1;
  std::ptrdiff_t LastLongBlock = -1;

  void AddBlock(std::size_t n)
  {
    LastBlock = std::ptrdiff_t(PayloadSize);
    if (n >= 2)
      LastLongBlock = std::ptrdiff_t(PayloadSize);
    PayloadSize += n;
  }
};

// Gathers the sub-blocks that start at blocks[0]; returns the bytes they take (up to and including the
// terminator, or to the end of blocks).
std::size_t GatherSubBlocks(std::span<const std::uint8_t> blocks, TImageData& data)
{
  // The payload's size first, so that it is gathered into one allocation.
  std::size_t size = 0;
  for (std::size_t at = 0; at < blocks.size() && blocks[at] != 0; at += 1 + std::size_t(blocks[at]))
    size += std::min<std::size_t>(blocks[at], blocks.size() - at - 1);
  // Each byte is written once: the sub-blocks' bytes, then the padding.
  data.Payload = std::make_unique_for_overwrite<std::uint8_t[]>(size + kPadding);
  std::size_t at = 0;
  for (;;) {
    if (at >= blocks.size()) {
      data.End = deEndOfData;
      break;
    }
    const std::size_t n = blocks[at++];
    if (n == 0) {
      data.End = deTerminator;
      break;
    }
    const std::size_t available = std::min(n, blocks.size() - at);
    std::memcpy(data.Payload.get() + data.PayloadSize, blocks.data() + at, available);
    at += available;
    if (available < n) {
      data.End = deCut;
      data.CutStart = data.PayloadSize;
      data.Overrun = n - available;
      data.PayloadSize += available;
      break;
    }
    data.AddBlock(n);
  }
  std::memset(data.Payload.get() + data.PayloadSize, 0, kPadding);
  return at;
}

// All state of decoding one frame: fixed tables, no allocation per code or pixel.
class TLZWDecoder {
public:
  TLZWDecoder(const TImageData& data, int minCodeSize, const std::function<void(const char*)>& warn)
      : FData(data),
        FWarn(warn),
        FPayload(data.Payload.get()),
        FMinCodeSize(minCodeSize),
        FClearCode(1 << minCodeSize),
        FEndCode(FClearCode + 1),
        FCodeSize(minCodeSize + 1),
        FNextThreshold(2 * FClearCode),
        FFreeCode(FClearCode + 2)
  {
    // Entries below the clear code are the single indices; they are never written afterwards.
    for (int i = 0; i < FClearCode; ++i) {
      FPrefix[i] = 0;
      FSuffix[i] = std::uint8_t(i);
      FAt[i] = kSingleIndices.data() + i;
      FLength[i] = 1;
    }
    std::fill(FPrefix + FClearCode, FPrefix + kTableSize, std::uint16_t(0));
    std::fill(FSuffix + FClearCode, FSuffix + kTableSize, std::uint8_t(0));
  }

  // Decodes indices into the picture's rows until they are full or the data says stop, then fills the pixels
  // not reached (unless they are zero already and fill is 0).
  void DecodePixels(std::uint8_t* pixels, int width, int height, bool interlaced, std::uint8_t fill, bool zeroed);
  // Fills the pixels from the cursor on with fill (a fill of 0 in zeroed memory touches only the few bytes
  // that a string copy may have written past the cursor).
  void FillUnreached(std::uint8_t fill, bool zeroed);
  // One index more, taken and dropped: for a complete picture this reads the end code. A string not yet
  // written to the end gives its next index and nothing is read.
  void NextIndex();
  bool CutBlockRead() const { return FCutRead; }

private:
  int ReadCode(int width)
  {
    if (FBitPos + std::size_t(width) < FLimit)
      return TakeCode(width);
    return ReadCodeAtEdge(width);
  }
  int TakeCode(int width)
  {
    const std::uint64_t bits = LoadLE64(FPayload + (FBitPos >> 3)) >> (FBitPos & 7);
    FBitPos += std::size_t(width);
    return int(bits & ((1u << width) - 1));
  }
  int ReadCodeAtEdge(int width);
  int LastCode(int width, std::size_t finalStart);

  // A clear code: resets the table and returns the code after it (and after any further clear codes).
  int Clear();
  // Pushes the string of code onto the stack (last index first) and adds the table entry; at is where the
  // string's first index goes in the picture.
  void DecodeString(int code, const std::uint8_t* at);
  void AddEntry(const std::uint8_t* at, std::uint8_t first);
  // Decodes code through the table's chain and writes it out; false when the rows are full.
  bool DecodeSlow(int code);
  bool DecodeCode(int code);
  template <bool Interlaced>
  bool DecodeRun();
  // Sets the place and length of the next free slot's string from the previous string, for the case that the
  // next code names the slot itself.
  void PrepareFreeSlot();
  void Push(int value) { FStack[FSP++] = std::uint8_t(value); }

  bool FirstRow();
  bool NextRow();

  const TImageData& FData;
  const std::function<void(const char*)>& FWarn;
  const std::uint8_t* FPayload;
  const int FMinCodeSize;
  const int FClearCode;
  const int FEndCode;
  int FCodeSize;
  int FNextThreshold;
  int FFreeCode;
  int FStringHead = 0;
  int FPrevCode = 0;
  // The table holds an entry that names a code not yet in the table (after a clear, a first code that is not a
  // single index, or a code beyond the next free slot): its string may change when that code is added, so
  // strings are taken from the chain, as they were built, until the next clear code.
  bool FUnsettled = false;

  // Where the previous string was written, when it stands in one row; and its length.
  const std::uint8_t* FPrevAt = nullptr;
  int FPrevLength = 0;

  // The bit position in the payload, and the position at which ReadCode must look at the end of the data.
  std::size_t FBitPos = 0;
  std::size_t FLimit = 0;
  bool FAtStart = true;   // nothing read yet: decoding starts with a table reset
  bool FCutRead = false;  // the cut sub-block was reached (and its warning given)
  bool FTerminatorRead = false;
  bool FEndCodeRead = false;  // nothing more is read

  // The picture's rows: the current one from FCursor to FRowEnd.
  std::uint8_t* FPixels = nullptr;
  std::uint8_t* FPixelsEnd = nullptr;
  int FWidth = 0;
  int FHeight = 0;
  bool FInterlaced = false;
  int FPass = 0;
  int FRow = 0;
  std::uint8_t* FCursor = nullptr;
  std::uint8_t* FRowEnd = nullptr;

  // Indices of the current string in reverse order, for the strings taken from the chain. Only the low 8 bits
  // of an index reach the pixels.
  std::uint8_t FStack[kStackSize];
  int FSP = 0;
  std::uint16_t FPrefix[kTableSize];
  std::uint8_t FSuffix[kTableSize];
  // Where an entry's string stands (in the picture, or a single index in kSingleIndices; nullptr: not in one
  // piece) and its length. One more than the table: the next free slot is prepared even when the table is full.
  const std::uint8_t* FAt[kTableSize + 1] = {};
  std::uint16_t FLength[kTableSize + 1] = {};
};

int TLZWDecoder::ReadCodeAtEdge(int width)
{
  const std::size_t totalBits = FData.PayloadSize * 8;
  if (FAtStart) {
    // Decoding always starts with a table reset.
    FAtStart = false;
    FLimit = FData.End == deCut ? FData.CutStart * 8 : totalBits;
    return FClearCode;
  }
  if (FData.End == deCut && !FCutRead) {
    // The code reaches into the sub-block that the end of the data cut short. Only a warning: a file cut off
    // inside its image data still shows the pixels that arrived, and the rest of the frame is filled as for
    // data that ends early.
    FCutRead = true;
    FWarn(GIFText::sOutOfData);
    FLimit = totalBits;
    if (FBitPos + std::size_t(width) <= FLimit)
      return TakeCode(width);
    return LastCode(width, FData.CutStart);
  }
  if (FData.End == deTerminator) {
    if (!FTerminatorRead) {
      FTerminatorRead = true;
      return LastCode(width, FData.PayloadSize);
    }
    FWarn(GIFText::sDecodeTooFewBits);
    return -1;
  }
  // The data ends without a terminator, after a whole sub-block or inside a cut one: a code whose bits all
  // arrived is still taken; past it the data ran out.
  if (FBitPos + std::size_t(width) <= totalBits)
    return TakeCode(width);
  return -1;
}

// The code that straddles the end of the data. Its bits are taken as from a buffer into which every sub-block
// was read in turn behind the last two bytes of the one before: those two carried bytes, what arrived of a cut
// sub-block, and after that whatever earlier sub-blocks left there (the first bytes of the last one long
// enough). A file ending this way has always shown these pixels, so they are kept. The code's bits lie within
// the buffer's first four bytes.
int TLZWDecoder::LastCode(int width, std::size_t finalStart)
{
  std::uint8_t buffer[4] = {};
  if (finalStart >= 2)
    buffer[0] = FPayload[finalStart - 2];
  if (finalStart >= 1)
    buffer[1] = FPayload[finalStart - 1];
  if (FData.LastBlock >= 0)
    buffer[2] = FPayload[FData.LastBlock];
  if (FData.LastLongBlock >= 0)
    buffer[3] = FPayload[FData.LastLongBlock + 1];
  for (std::size_t i = 0; i < 2 && finalStart + i < FData.PayloadSize; ++i)
    buffer[2 + i] = FPayload[finalStart + i];
  const std::size_t bitPos = FBitPos + 16 - finalStart * 8;
  FBitPos += std::size_t(width);
  return int((LoadLE32(buffer) >> bitPos) & ((1u << width) - 1));
}

int TLZWDecoder::Clear()
{
  // Entries from the clear code on are written only at FreeCode: zeroing up to the highest slot written
  // since the last reset leaves the table exactly as a full reset would.
  std::fill(FPrefix + FClearCode, FPrefix + FFreeCode, std::uint16_t(0));
  std::fill(FSuffix + FClearCode, FSuffix + FFreeCode, std::uint8_t(0));
  FCodeSize = FMinCodeSize + 1;
  FNextThreshold = 2 * FClearCode;
  FFreeCode = FClearCode + 2;
  FSP = 0;
  int code = 0;
  do
    code = ReadCode(FCodeSize);
  while (code == FClearCode);
  // Taken as it is, even when it is the end code, a code beyond the table or negative.
  FStringHead = code;
  FPrevCode = code;
  FUnsettled = code >= FClearCode;
  return code;
}

void TLZWDecoder::AddEntry(const std::uint8_t* at, std::uint8_t first)
{
  if (FFreeCode >= kTableSize)
    return;
  FPrefix[FFreeCode] = std::uint16_t(FPrevCode);
  FSuffix[FFreeCode] = first;
  // The new string is the previous one plus this one's first index: in one piece when this string begins
  // right after the previous one.
  FAt[FFreeCode] = FPrevAt != nullptr && at == FPrevAt + FPrevLength ? FPrevAt : nullptr;
  FLength[FFreeCode] = std::uint16_t(FPrevLength + 1);
  ++FFreeCode;
  if (FFreeCode >= FNextThreshold && FNextThreshold < kTableSize) {
    FNextThreshold *= 2;
    ++FCodeSize;
  }
}

void TLZWDecoder::DecodeString(int code, const std::uint8_t* at)
{
  const int inCode = code;
  if (code > FFreeCode && FFreeCode < kTableSize)
    FUnsettled = true;
  if (code >= FFreeCode) {
    // Not yet in the table (the string-plus-first-index case); larger codes are treated the same way.
    Push(FStringHead);
    code = FPrevCode;
  }
  int chain = 0;
  while (code >= FClearCode) {
    // Codes at or above the table size cannot occur here: the code width never exceeds 12 bits and the
    // prefixes stored are such codes too.
    Push(FSuffix[code]);
    if (FPrefix[code] == code || ++chain > kMaxChain)
      RaiseGIFError(GIFText::sDecodeCircular);
    code = FPrefix[code];
  }
  FStringHead = FSuffix[code];
  Push(FStringHead);
  AddEntry(at, std::uint8_t(FStringHead));
  FPrevCode = inCode;
}

bool TLZWDecoder::DecodeSlow(int code)
{
  std::uint8_t* at = FCursor;
  DecodeString(code, at);
  const int length = FSP;
  bool oneRow = true;
  while (FSP > 0) {
    if (FCursor == FRowEnd) {
      // The rest of the string stays on the stack when the rows are full.
      if (!NextRow())
        return false;
      oneRow = false;
    }
    *FCursor++ = FStack[--FSP];
  }
  FPrevAt = oneRow ? at : nullptr;
  FPrevLength = length;
  return FCursor != FRowEnd || NextRow();
}

// One code of any kind, read and written with all the care of the chain; false when decoding stops.
bool TLZWDecoder::DecodeCode(int code)
{
  if (code < 0)
    return false;
  if (code < FClearCode) {
    *FCursor = std::uint8_t(code);
    AddEntry(FCursor, std::uint8_t(code));
    FPrevAt = FCursor;
    FPrevLength = 1;
    FPrevCode = code;
    FStringHead = code;
    return ++FCursor != FRowEnd || NextRow();
  }
  if (code == FClearCode) {
    code = Clear();
    if (code < 0)
      return false;
    FPrevAt = FCursor;
    FPrevLength = 1;
    *FCursor = std::uint8_t(code);
    return ++FCursor != FRowEnd || NextRow();
  }
  if (code == FEndCode) {
    FEndCodeRead = true;
    return false;
  }
  return DecodeSlow(code);
}

// Decodes codes with the state in locals, as long as they name single indices or strings that stand in one
// piece in the picture and fit in the current row with room to spare; everything else, and every code while the
// table is unsettled, goes through DecodeCode. False when decoding stops.
template <bool Interlaced>
bool TLZWDecoder::DecodeRun()
{
  if (FUnsettled) {
    if (!DecodeCode(ReadCode(FCodeSize)))
      return false;
    PrepareFreeSlot();
    return true;
  }
  std::size_t bitPos = FBitPos;
  const std::size_t limit = FLimit;
  const std::uint8_t* const payload = FPayload;
  int codeSize = FCodeSize;
  std::uint32_t mask = (1u << codeSize) - 1;
  int nextThreshold = FNextThreshold;
  // The table size at which codes grow by a bit; never once they are 12 bits wide.
  int growAt = nextThreshold < kTableSize ? nextThreshold : INT_MAX;
  int freeCode = FFreeCode;
  int prevCode = FPrevCode;
  int prevLength = FPrevLength;
  std::uint8_t* const start = FCursor;
  std::uint8_t* cursor = start;
  std::uint8_t* const rowEnd = FRowEnd;
  const std::uintptr_t pixelsEnd = std::uintptr_t(FPixelsEnd);

  int code = 0;
  for (;;) {
    // Here the current row has room for 8 more indices at least.
    if (bitPos + std::size_t(codeSize) >= limit) {
      code = kAtEdge;
      break;
    }
    code = int((LoadLE64(payload + (bitPos >> 3)) >> (bitPos & 7)) & mask);
    bitPos += std::size_t(codeSize);
    if (code > freeCode)
      break;
    // A single index, an entry, or the next free slot (the previous string and its own first index): the
    // clear and end codes and the strings not in one piece have no place.
    const std::uint8_t* source = FAt[code];
    const int length = FLength[code];
    if (source == nullptr || std::size_t(rowEnd - cursor) < std::size_t(length) + 8)
      break;
    // Rows are not in memory order when interlaced: a string may stand near the end of the picture.
    if constexpr (Interlaced)
      if (pixelsEnd - std::uintptr_t(source) < std::uintptr_t(length) + 8)
        break;
    CopyString(cursor, source, length);
    // The next free slot's string runs one index into its own copy, which the 8-byte steps may have read
    // before it was written: its last index is set again.
    cursor[length - 1] = source[length - 1];
    if (freeCode < kTableSize) {
      // Its place and length were set when the previous string was written.
      FPrefix[freeCode] = std::uint16_t(prevCode);
      FSuffix[freeCode] = source[0];
      if (++freeCode >= growAt) {
        nextThreshold *= 2;
        growAt = nextThreshold < kTableSize ? nextThreshold : INT_MAX;
        ++codeSize;
        mask = (1u << codeSize) - 1;
      }
    }
    prevCode = code;
    prevLength = length;
    // The next free slot, should the next code name it: this string and the next one's first index, which
    // follows it in this row.
    FAt[freeCode] = cursor;
    FLength[freeCode] = std::uint16_t(length + 1);
    cursor += length;
  }

  FBitPos = bitPos;
  FCodeSize = codeSize;
  FNextThreshold = nextThreshold;
  FFreeCode = freeCode;
  if (cursor != start) {
    FPrevAt = cursor - prevLength;
    FPrevLength = prevLength;
    FPrevCode = prevCode;
    FStringHead = FPrevAt[0];
    FCursor = cursor;
  }
  if (code == kAtEdge)
    code = ReadCodeAtEdge(FCodeSize);
  if (!DecodeCode(code))
    return false;
  PrepareFreeSlot();
  return true;
}

void TLZWDecoder::PrepareFreeSlot()
{
  FAt[FFreeCode] = FPrevAt != nullptr && FCursor == FPrevAt + FPrevLength ? FPrevAt : nullptr;
  FLength[FFreeCode] = std::uint16_t(FPrevLength + 1);
}

void TLZWDecoder::NextIndex()
{
  if (FSP > 0) {
    --FSP;
    return;
  }
  // Once the end code has been read nothing more is read: the data stops there.
  if (FEndCodeRead)
    return;
  const int code = ReadCode(FCodeSize);
  if (code < 0)
    return;
  if (code == FClearCode) {
    Clear();
    return;
  }
  if (code == FEndCode) {
    FEndCodeRead = true;
    return;
  }
  DecodeString(code, nullptr);
  --FSP;
}

bool TLZWDecoder::FirstRow()
{
  if (FPixels == nullptr || FWidth <= 0 || FHeight <= 0)
    return false;
  FPass = 0;
  FRow = 0;
  FCursor = FPixels;
  FRowEnd = FInterlaced ? FPixels + FWidth : FPixelsEnd;
  return true;
}

// The next row in the order of the data: a frame that is not interlaced is one run of pixels.
bool TLZWDecoder::NextRow()
{
  if (FInterlaced) {
    FRow += kInterlacePasses[std::size_t(FPass)].Step;
    while (FRow >= FHeight) {
      if (++FPass == int(kInterlacePasses.size())) {
        FCursor = FRowEnd = nullptr;
        return false;
      }
      FRow = kInterlacePasses[std::size_t(FPass)].Start;
    }
    FCursor = FPixels + std::size_t(FRow) * std::size_t(FWidth);
    FRowEnd = FCursor + FWidth;
    return true;
  }
  FCursor = FRowEnd = nullptr;
  return false;
}

void TLZWDecoder::DecodePixels(std::uint8_t* pixels, int width, int height, bool interlaced, std::uint8_t fill,
                               bool zeroed)
{
  FPixels = pixels;
  FWidth = width;
  FHeight = height;
  FInterlaced = interlaced;
  if (!FirstRow())
    return;
  FPixelsEnd = pixels + std::size_t(width) * std::size_t(height);
  if (!interlaced)
    FRowEnd = FPixelsEnd;

  try {
    if (interlaced) {
      while (DecodeRun<true>()) {
      }
    } else {
      while (DecodeRun<false>()) {
      }
    }
  } catch (...) {
    // Damaged data leaves the pixels it did not reach at 0, whatever the memory held.
    FillUnreached(0, zeroed);
    throw;
  }
  FillUnreached(fill, zeroed);
}

void TLZWDecoder::FillUnreached(std::uint8_t fill, bool zeroed)
{
  // Zeroed memory is left untouched past the few bytes that the last string copy may have written beyond the
  // cursor: a frame whose data ends early costs no pass over it.
  if (FCursor == nullptr)
    return;
  if (zeroed && fill == 0) {
    std::memset(FCursor, 0, std::min<std::size_t>(std::size_t(FRowEnd - FCursor), 8));
    return;
  }
  std::memset(FCursor, fill, std::size_t(FRowEnd - FCursor));
  while (NextRow())
    std::memset(FCursor, fill, std::size_t(FRowEnd - FCursor));
}

// Decodes gathered image data into pixels (zeroed: they hold 0 already); returns whether the decoder reached a
// cut last sub-block.
bool DecodeGathered(const TImageData& data, int minCodeSize, std::uint8_t* pixels, int width, int height,
                    bool interlaced, std::uint8_t fill, bool zeroed, const std::function<void(const char*)>& warn)
{
  // The decoder's tables are 60 KiB: kept off the stack.
  auto decoder = std::make_unique<TLZWDecoder>(data, std::min(minCodeSize, 8), warn);
  try {
    decoder->DecodePixels(pixels, width, height, interlaced, fill, zeroed);
  } catch (...) {
    try {
      decoder->NextIndex();
    } catch (const Exception&) {
      // The first error is the one reported.
    }
    throw;
  }
  // One more index: for a complete image this reads the end code. Data beyond the last pixel (codes after it,
  // before or instead of the end code) is not image data of this frame: the next block begins after the
  // terminator.
  decoder->NextIndex();
  return decoder->CutBlockRead();
}

void FillPixels(std::uint8_t* pixels, int width, int height, std::uint8_t fill)
{
  if (pixels != nullptr && width > 0 && height > 0)
    std::memset(pixels, fill, std::size_t(width) * std::size_t(height));
}

}  // namespace

std::size_t DecodeImageData(std::span<const std::uint8_t> data, std::uint8_t* pixels, int width, int height,
                            bool interlaced, std::uint8_t fill, bool zeroed,
                            const std::function<void(const char*)>& warn)
{
  if (data.empty()) {
    FillPixels(pixels, width, height, fill);
    return 0;
  }
  TImageData gathered;
  const std::size_t taken = 1 + GatherSubBlocks(data.subspan(1), gathered);
  // In zeroed memory a fill of 0 leaves the pixels that decoding did not reach untouched.
  DecodeGathered(gathered, data[0], pixels, width, height, interlaced, fill, zeroed, warn);
  return taken;
}
