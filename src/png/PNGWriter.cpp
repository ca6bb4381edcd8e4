// The PNG encoder. Rows go from the container's memory through one row extractor, the filter choice and
// zlib's deflate into IDAT chunks of exactly 32768 data bytes (the last one holds the rest).

#include "png/PNGWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dib/DIBTexts.h"
#include "platform/PackedRows.h"
#include "png/PNGTexts.h"
#include "png/PNGWriteFilter.h"
#include "png/PNGWriteText.h"

namespace {

constexpr TColor kNoColour = TColor(-1);
static_assert(std::char_traits<char>::length(PNGText::SsyPgIdentification) == PNGsyPgTextLength);

// Chunks are written straight to the stream as they are made: length and type, data, CRC.
class TPNGChunkWriter {
public:
  explicit TPNGChunkWriter(TStream& stream) : FStream(stream) {}

  void Start(std::uint32_t type, std::size_t length)
  {
    std::uint8_t head[8];
    WriteBE32(head, std::uint32_t(length));
    WriteBE32(head + 4, type);
    FStream.WriteBuffer(head, 8);
    FCrc = PNGCrc(0, head + 4, 4);
  }
  void Add(const std::uint8_t* data, std::size_t length)
  {
    if (length == 0) return;
    FCrc = PNGCrc(FCrc, data, length);
    FStream.WriteBuffer(data, std::int64_t(length));
  }
  void End()
  {
    std::uint8_t crc[4];
    WriteBE32(crc, FCrc);
    FStream.WriteBuffer(crc, 4);
  }
  void Write(std::uint32_t type, const std::vector<std::uint8_t>& data)
  {
    Start(type, data.size());
    Add(data.data(), data.size());
    End();
  }

private:
  TStream& FStream;
  std::uint32_t FCrc = 0;
};

// Builds the data of a small chunk.
class TChunkData {
public:
  TChunkData& U8(int v)
  {
    FBytes.push_back(std::uint8_t(v));
    return *this;
  }
  TChunkData& U16(int v)
  {
    FBytes.push_back(std::uint8_t(v >> 8));
    FBytes.push_back(std::uint8_t(v));
    return *this;
  }
  TChunkData& U32(std::uint32_t v)
  {
    for (int shift = 24; shift >= 0; shift -= 8) FBytes.push_back(std::uint8_t(v >> shift));
    return *this;
  }
  TChunkData& Bytes(const void* data, std::size_t length)
  {
    const auto* p = static_cast<const std::uint8_t*>(data);
    FBytes.insert(FBytes.end(), p, p + length);
    return *this;
  }
  const std::vector<std::uint8_t>& Get() const { return FBytes; }

private:
  std::vector<std::uint8_t> FBytes;
};

// zlib's deflate stream feeding IDAT chunks; deflateEnd runs whatever happens.
class TIDATWriter {
public:
  TIDATWriter(TPNGChunkWriter& chunks, int level) : FChunks(chunks), FBuffer(PNGChunkPiece)
  {
    const int result = deflateInit(&FZ, level);
    if (result == Z_MEM_ERROR) throw EOutOfMemory(PlatformText::SOutOfMemory);
    if (result != Z_OK) throw EGSVPNG(PNGText::SSaveZLIBError);
    ResetOutput();
  }
  ~TIDATWriter() { deflateEnd(&FZ); }
  TIDATWriter(const TIDATWriter&) = delete;
  TIDATWriter& operator=(const TIDATWriter&) = delete;

  void Deflate(std::span<const std::uint8_t> bytes)
  {
    FZ.next_in = const_cast<Bytef*>(bytes.data());
    FZ.avail_in = uInt(bytes.size());
    while (FZ.avail_in > 0) {
      if (deflate(&FZ, Z_NO_FLUSH) != Z_OK) throw EGSVPNG(PNGText::SSaveZLIBError);
      if (FZ.avail_out == 0) WriteFullBuffer();
    }
  }

  // Ends the zlib stream: every full buffer becomes a 32768-byte IDAT, then the rest one last IDAT.
  void Finish()
  {
    FZ.next_in = nullptr;
    FZ.avail_in = 0;
    while (true) {
      const int result = deflate(&FZ, Z_FINISH);
      if (result != Z_OK && result != Z_STREAM_END) throw EGSVPNG(PNGText::SSaveZLIBError);
      if (FZ.avail_out == 0) WriteFullBuffer();
      if (result == Z_STREAM_END) break;
    }
    const std::size_t rest = FBuffer.size() - FZ.avail_out;
    if (rest > 0) WriteIDAT(rest);
    ResetOutput();
    deflateReset(&FZ);
  }

private:
  void ResetOutput()
  {
    FZ.next_out = FBuffer.data();
    FZ.avail_out = uInt(FBuffer.size());
  }
  void WriteFullBuffer()
  {
    WriteIDAT(FBuffer.size());
    ResetOutput();
  }
  void WriteIDAT(std::size_t length)
  {
    FChunks.Start(ChunkIDAT, length);
    FChunks.Add(FBuffer.data(), length);
    FChunks.End();
  }

  TPNGChunkWriter& FChunks;
  std::vector<std::uint8_t> FBuffer;
  z_stream FZ{};
};

// How the image is written, settled before the first byte goes out.
struct TPNGSaveSettings {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int BitCount = 0;  // bits per pixel of the rows
  int BitDepth = 0;
  int ColorType = 0;
  bool Interlace = false;
  int Level = Z_DEFAULT_COMPRESSION;
  TPNGFilterChoice Filter = fcAdaptive;
};

TPNGSaveSettings SettleSettings(const TGLDImageInfo& info, int x, int y, int width, int height,
                                const TGLDSavePNGParam& param)
{
  TPNGSaveSettings s;
  if (width == 0 || height == 0) {
    s.Width = info.Width;
    s.Height = info.Height;
  } else {
    s.Left = x;
    s.Top = y;
    s.Width = width;
    s.Height = height;
  }
  // The callers check a caller's rectangle; this keeps a bad one from reading outside the rows.
  if (s.Left < 0 || s.Top < 0 || s.Width < 0 || s.Height < 0 || s.Width > info.Width - s.Left ||
      s.Height > info.Height - s.Top)
    throw EGLDCustomDIB(DIBText::SRectSaveToStreamParam);

  s.Interlace = param.Interlace == 1;
  s.Level = param.CompressionLevel == 1 ? 1 : param.CompressionLevel == 2 ? 9 : Z_DEFAULT_COMPRESSION;
  s.BitCount = info.BitCount;
  switch (info.BitCount) {
  case 1:
  case 4:
  case 8:
    s.ColorType = PNGColorPalette;
    s.BitDepth = info.BitCount;
    break;
  case 24:
    s.ColorType = PNGColorRGB;
    s.BitDepth = 8;
    break;
  case 32:
    s.ColorType = PNGColorRGBAlpha;
    s.BitDepth = 8;
    break;
  default:
    throw EGSVPNG(PNGText::SSupportBitCount);
  }
  // A PNG image has at least one pixel; an empty container has nothing to write.
  if (s.Width == 0 || s.Height == 0) throw EGSVPNG(PNGText::SSaveEmptyImage);
  s.Filter = PNGFilterChoiceOf(param.Filter);
  return s;
}

void WriteIHDR(TPNGChunkWriter& chunks, const TPNGSaveSettings& s)
{
  TChunkData d;
  d.U32(std::uint32_t(s.Width)).U32(std::uint32_t(s.Height)).U8(s.BitDepth).U8(s.ColorType).U8(0).U8(0);
  d.U8(s.Interlace ? 1 : 0);
  chunks.Write(ChunkIHDR, d.Get());

  // Our own ancillary, private, safe-to-copy chunk: who wrote the file.
  std::vector<std::uint8_t> sypg(PNGsyPgLength, 0);
  std::memcpy(sypg.data(), PNGText::SsyPgIdentification, PNGsyPgTextLength);
  chunks.Write(ChunksyPg, sypg);
}

void WritetEXt(TPNGChunkWriter& chunks, const std::string& text)
{
  for (const TPNGTextEntry& entry : PNGTextEntriesOf(text)) {
    TChunkData d;
    d.Bytes(entry.Keyword.data(), entry.Keyword.size()).U8(0).Bytes(entry.Text.data(), entry.Text.size());
    chunks.Write(ChunktEXt, d.Get());
  }
}

void WritegAMA(TPNGChunkWriter& chunks, const TGLDImageInfo& info)
{
  if (info.Gamma != 0) chunks.Write(ChunkgAMA, TChunkData().U32(std::uint32_t(info.Gamma)).Get());
}

void WriteoFFs(TPNGChunkWriter& chunks, const TPNGSaveSettings& s)
{
  if (s.Left != 0 || s.Top != 0)
    chunks.Write(ChunkoFFs, TChunkData().U32(std::uint32_t(s.Left)).U32(std::uint32_t(s.Top)).U8(0).Get());
}

// The highest palette index that the rows of the rectangle use.
int HighestIndexUsed(const TGLDImageInfo& info, const TPNGSaveSettings& s)
{
  int highest = 0;
  for (int y = s.Top; y < s.Top + s.Height; ++y) {
    const std::uint8_t* row = info.Row(y);
    if (s.BitCount == 8) {
      highest = std::max<int>(highest, *std::max_element(row + s.Left, row + s.Left + s.Width));
    } else {
      const std::span<const std::uint8_t> packed(row, std::size_t(info.DIBLineSize));
      for (int x = s.Left; x < s.Left + s.Width; ++x)
        highest = std::max<int>(highest, int(PackedPixel(packed, s.BitCount, x)));
    }
  }
  return highest;
}

// Entries of the PLTE: the palette length (for palette images without one, 2 to the bit count), and at
// least as many as the pixels index: an index past the palette shows black here, and a PLTE that covers
// it with black entries makes every reader show the same (a shorter one makes the file invalid). A
// palette image never gets more entries than its bit depth can index, which the PNG standard forbids (a
// 1-bit bitmap may bring a longer palette). 0 when no PLTE is written.
int PLTECount(const TGLDImageInfo& info, const TPNGSaveSettings& s)
{
  int count = info.PaletteLength;
  if (s.BitCount <= 8) {
    if (count == 0) count = 1 << s.BitCount;
    count = std::min(count, 1 << s.BitCount);
    if (count < 1 << s.BitCount) count = std::max(count, HighestIndexUsed(info, s) + 1);
  }
  return count >= 1 && count <= 256 && info.ColorTBL != nullptr ? count : 0;
}

// Entries past the palette length are black.
void WritePLTE(TPNGChunkWriter& chunks, const TGLDImageInfo& info, int count)
{
  if (count == 0) return;
  TChunkData d;
  for (int i = 0; i < count; ++i) {
    const TRGBQuad q = i < info.PaletteLength ? info.ColorTBL[i] : TRGBQuad{};
    d.U8(q.rgbRed).U8(q.rgbGreen).U8(q.rgbBlue);
  }
  chunks.Write(ChunkPLTE, d.Get());
}

void WritebKGD(TPNGChunkWriter& chunks, const TGLDCustomDIB& owner, const TGLDImageInfo& info,
               const TPNGSaveSettings& s, int plteCount)
{
  const TColor background = owner.GetBGColor();
  if (s.BitCount > 8) {
    // An image with alpha always gets a background, black when it has none of its own.
    if (background == kNoColour && info.AlphaKind() == GLDAlphaNone) return;
    const TColor c = background == kNoColour ? clBlack : background;
    chunks.Write(ChunkbKGD, TChunkData().U16(GetRValue(c)).U16(GetGValue(c)).U16(GetBValue(c)).Get());
  } else if (background != kNoColour) {
    const int index = GetNearestColorIndex(info, background);
    if (index >= 0 && index < plteCount) chunks.Write(ChunkbKGD, TChunkData().U8(index).Get());
  }
}

void WritetRNS(TPNGChunkWriter& chunks, const TGLDCustomDIB& owner, const TGLDImageInfo& info,
               const TPNGSaveSettings& s, int plteCount)
{
  const TColor transparent = owner.GetTransColor();
  if (s.BitCount <= 8) {
    if (info.AlphaKind() != GLDAlphaNone) {
      // Readers refuse a tRNS longer than the PLTE: no alpha for entries that were not written.
      const int count = std::min(info.PaletteAlphaCount, plteCount);
      if (count > 0) chunks.Write(ChunktRNS, TChunkData().Bytes(info.PaletteAlpha(), std::size_t(count)).Get());
    } else if (transparent != kNoColour) {
      // The one transparent entry: the image's transparent index, which for a transparent colour is the
      // entry nearest to it (the first of equals). A file's own index is kept even where an earlier entry
      // has the same colour, so the same pixels stay transparent.
      const int index = owner.GetInternalDIB()->GetTransIndex();
      if (index < 0 || index >= plteCount) return;
      std::vector<std::uint8_t> alpha(std::size_t(index) + 1, 255);
      alpha[std::size_t(index)] = 0;
      chunks.Write(ChunktRNS, alpha);
    }
  } else if (s.BitCount == 24 && transparent != kNoColour) {
    chunks.Write(ChunktRNS, TChunkData()
                                .U16(GetRValue(transparent))
                                .U16(GetGValue(transparent))
                                .U16(GetBValue(transparent))
                                .Get());
  }
}

void WritepHYs(TPNGChunkWriter& chunks, const TGLDImageInfo& info)
{
  int densityX = info.WidthSpecific;
  int densityY = info.HeightSpecific;
  int unit = 0;
  switch (info.UnitSpecifier) {
  case 0: unit = 0; break;
  case 1: unit = 1; break;
  case 2:  // the format knows only metres
    densityX = ConvertInchToMeter(densityX);
    densityY = ConvertInchToMeter(densityY);
    unit = 1;
    break;
  default: return;
  }
  if (densityX != 0 && densityY != 0)
    chunks.Write(ChunkpHYs, TChunkData().U32(std::uint32_t(densityX)).U32(std::uint32_t(densityY)).U8(unit).Get());
}

// Puts the pixels of one rectangle row that a pass takes into dest: count pixels from column first,
// every step columns, packed as the PNG row wants them (colour samples red, green, blue, alpha).
// Unused low bits of a last partial byte are zero.
void ExtractRow(std::uint8_t* dest, const std::uint8_t* source, int bitCount, int first, int step, int count)
{
  switch (bitCount) {
  case 1:
  case 4: {
    const std::size_t bytes = (std::size_t(count) * std::size_t(bitCount) + 7) / 8;
    if (step == 1) {
      CopyPixelLine(dest, source, bitCount, count, first);
    } else {
      std::memset(dest, 0, bytes);
      for (int i = 0; i < count; ++i) {
        const int column = first + i * step;
        if (bitCount == 1) {
          const int bit = (source[column >> 3] >> (7 - (column & 7))) & 1;
          dest[i >> 3] = std::uint8_t(dest[i >> 3] | (bit << (7 - (i & 7))));
        } else {
          const int nibble = (source[column >> 1] >> ((column & 1) ? 0 : 4)) & 0x0F;
          dest[i >> 1] = std::uint8_t(dest[i >> 1] | (nibble << ((i & 1) ? 0 : 4)));
        }
      }
    }
    const int usedBits = int((std::size_t(count) * std::size_t(bitCount)) % 8);
    if (usedBits != 0) dest[bytes - 1] = std::uint8_t(dest[bytes - 1] & (0xFF << (8 - usedBits)));
    break;
  }
  case 8:
    if (step == 1) {
      std::memcpy(dest, source + first, std::size_t(count));
      break;
    }
    for (int i = 0; i < count; ++i) dest[i] = source[first + std::ptrdiff_t(i) * step];
    break;
  case 24: {
    const std::uint8_t* p = source + std::ptrdiff_t(first) * 3;
    if (step == 1) {
      for (int i = 0; i < count; ++i, p += 3, dest += 3) {
        dest[0] = p[2];
        dest[1] = p[1];
        dest[2] = p[0];
      }
      break;
    }
    const std::ptrdiff_t stride = std::ptrdiff_t(step) * 3;
    for (int i = 0; i < count; ++i, p += stride, dest += 3) {
      dest[0] = p[2];
      dest[1] = p[1];
      dest[2] = p[0];
    }
    break;
  }
  case 32: {
    const std::uint8_t* p = source + std::ptrdiff_t(first) * 4;
    if (step == 1) {
      for (int i = 0; i < count; ++i, p += 4, dest += 4) {
        dest[0] = p[2];
        dest[1] = p[1];
        dest[2] = p[0];
        dest[3] = p[3];
      }
      break;
    }
    const std::ptrdiff_t stride = std::ptrdiff_t(step) * 4;
    for (int i = 0; i < count; ++i, p += stride, dest += 4) {
      dest[0] = p[2];
      dest[1] = p[1];
      dest[2] = p[0];
      dest[3] = p[3];
    }
    break;
  }
  default: break;
  }
}

// The rows of the rectangle, pass after pass, filtered and deflated. Its buffers and the deflate stream
// are made before the first byte of the file is written.
class TPNGImageDataWriter {
public:
  TPNGImageDataWriter(TPNGChunkWriter& chunks, const TPNGSaveSettings& s)
      : FSettings(s),
        FMaxRowBytes((std::size_t(s.Width) * std::size_t(s.BitCount) + 7) / 8),
        FCurrent(FMaxRowBytes + 1, 0),
        FPrevious(FMaxRowBytes + 1, 0),
        FFilter(s.Filter, FMaxRowBytes, (s.BitCount + 7) / 8),
        FIDAT(chunks, s.Level)
  {
  }

  void Write(const TGLDImageInfo& info)
  {
    const TPNGSaveSettings& s = FSettings;
    const int passes = s.Interlace ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int first = s.Interlace ? Adam7Passes[std::size_t(pass)].FirstColumn : 0;
      const int step = s.Interlace ? Adam7Passes[std::size_t(pass)].ColumnStep : 1;
      const int count = s.Interlace ? Adam7PassWidth(pass, s.Width) : s.Width;
      const std::size_t rowBytes = (std::size_t(count) * std::size_t(s.BitCount) + 7) / 8;
      // Each pass starts as if above its first row there were a row of zeros.
      std::fill(FCurrent.begin(), FCurrent.end(), 0);
      std::fill(FPrevious.begin(), FPrevious.end(), 0);
      for (int y = 0; y < s.Height; ++y) {
        if (s.Interlace && !Adam7RowInPass(pass, y, s.Width, s.Height)) continue;
        ExtractRow(FCurrent.data() + 1, info.Row(s.Top + y), s.BitCount, s.Left + first, step, count);
        FIDAT.Deflate(FFilter.Filter(FCurrent, FPrevious, rowBytes));
        std::swap(FCurrent, FPrevious);
      }
    }
    FIDAT.Finish();
  }

private:
  const TPNGSaveSettings& FSettings;
  std::size_t FMaxRowBytes;
  // Raw rows, each behind a 0 filter byte; the previous one stays unfiltered for the predictors.
  std::vector<std::uint8_t> FCurrent;
  std::vector<std::uint8_t> FPrevious;
  TPNGRowFilter FFilter;
  TIDATWriter FIDAT;
};

}  // namespace

void PNGSave(TStream& stream, const TGLDCustomDIB& owner, const TGLDImageInfo& info, int x, int y, int width,
             int height, const TGLDSavePNGParam* param)
{
  const TGLDSavePNGParam settingsParam = param != nullptr ? *param : TGLDSavePNGParam{};
  const TPNGSaveSettings s = SettleSettings(info, x, y, width, height, settingsParam);

  TPNGChunkWriter chunks(stream);
  TPNGImageDataWriter imageData(chunks, s);
  stream.WriteBuffer(PNGSignature.data(), std::int64_t(PNGSignature.size()));
  WriteIHDR(chunks, s);
  WritetEXt(chunks, owner.GetLoadInfo().Text);
  WritegAMA(chunks, info);
  WriteoFFs(chunks, s);
  const int plteCount = PLTECount(info, s);
  WritePLTE(chunks, info, plteCount);
  WritebKGD(chunks, owner, info, s, plteCount);
  WritetRNS(chunks, owner, info, s, plteCount);
  WritepHYs(chunks, info);
  imageData.Write(info);
  chunks.Write(ChunkIEND, {});
}
