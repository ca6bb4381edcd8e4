// The PNG encoder. Rows go from the container's memory through one row extractor and the filter choice
// (bands of rows in parallel) into the image data, which is deflated into IDAT chunks of exactly 32768
// data bytes (the last one holds the rest).
//
// The filtered image data is never needed whole: the compressor is chosen from sample pieces whose rows
// are filtered on their own, and either compressor then takes groups of rows, filtered into a buffer of a
// few megabytes, deflates every band of the data that is complete in it and writes those bands before
// the next group is filtered. Progress follows the bands written.

#include "png/PNGWriter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "png/dib/DIBTexts.h"
#include "platform/ByteOrder.h"
#include "platform/PackedRows.h"
#include "platform/ThreadPool.h"
#include "png/PNGDeflate.h"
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
    StoreBE32(head, std::uint32_t(length));
    StoreBE32(head + 4, type);
    FStream.WriteBuffer(head, 8);
    FCrc = PNGCrc(0, head + 4, 4);
  }
  void Add(const std::uint8_t* data, std::size_t length)
  {
    if (length == 0)
      return;
    FCrc = PNGCrc(FCrc, data, length);
    FStream.WriteBuffer(data, std::int64_t(length));
  }
  void End()
  {
    std::uint8_t crc[4];
    StoreBE32(crc, FCrc);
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
    FBytes.resize(FBytes.size() + 2);
    StoreBE16(FBytes.data() + FBytes.size() - 2, std::uint16_t(v));
    return *this;
  }
  TChunkData& U32(std::uint32_t v)
  {
    FBytes.resize(FBytes.size() + 4);
    StoreBE32(FBytes.data() + FBytes.size() - 4, v);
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
  TPNGDeflateEffort Effort = TPNGDeflateEffort::Default;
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
  s.Effort = param.CompressionLevel == 1   ? TPNGDeflateEffort::Fastest
             : param.CompressionLevel == 2 ? TPNGDeflateEffort::Smallest
                                           : TPNGDeflateEffort::Default;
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
  default: throw EGSVPNG(PNGText::SSupportBitCount);
  }
  // A PNG image has at least one pixel; an empty container has nothing to write.
  if (s.Width == 0 || s.Height == 0)
    throw EGSVPNG(PNGText::SSaveEmptyImage);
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
  if (info.Gamma != 0)
    chunks.Write(ChunkgAMA, TChunkData().U32(std::uint32_t(info.Gamma)).Get());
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
    if (count == 0)
      count = 1 << s.BitCount;
    count = std::min(count, 1 << s.BitCount);
    if (count < 1 << s.BitCount)
      count = std::max(count, HighestIndexUsed(info, s) + 1);
  }
  return count >= 1 && count <= 256 && info.ColorTBL != nullptr ? count : 0;
}

// Entries past the palette length are black.
void WritePLTE(TPNGChunkWriter& chunks, const TGLDImageInfo& info, int count)
{
  if (count == 0)
    return;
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
    if (background == kNoColour && info.AlphaKind() == GLDAlphaNone)
      return;
    const TColor c = background == kNoColour ? clBlack : background;
    chunks.Write(ChunkbKGD, TChunkData().U16(GetRValue(c)).U16(GetGValue(c)).U16(GetBValue(c)).Get());
  } else if (background != kNoColour) {
    const int index = GetNearestColorIndex(info, background);
    if (index >= 0 && index < plteCount)
      chunks.Write(ChunkbKGD, TChunkData().U8(index).Get());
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
      if (count > 0)
        chunks.Write(ChunktRNS, TChunkData().Bytes(info.PaletteAlpha(), std::size_t(count)).Get());
    } else if (transparent != kNoColour) {
      // The one transparent entry: the image's transparent index, which for a transparent colour is the
      // entry nearest to it (the first of equals). A file's own index is kept even where an earlier entry
      // has the same colour, so the same pixels stay transparent.
      const int index = owner.GetInternalDIB()->GetTransIndex();
      if (index < 0 || index >= plteCount)
        return;
      std::vector<std::uint8_t> alpha(std::size_t(index) + 1, 255);
      alpha[std::size_t(index)] = 0;
      chunks.Write(ChunktRNS, alpha);
    }
  } else if (s.BitCount == 24 && transparent != kNoColour) {
    chunks.Write(
        ChunktRNS,
        TChunkData().U16(GetRValue(transparent)).U16(GetGValue(transparent)).U16(GetBValue(transparent)).Get());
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
      // The source row is read no further than its last pixel taken.
      const std::span<const std::uint8_t> row(
          source, (std::size_t(first + (count - 1) * step) * std::size_t(bitCount)) / 8 + 1);
      const std::span<std::uint8_t> out(dest, bytes);
      for (int i = 0; i < count; ++i)
        SetPackedPixel(out, bitCount, i, PackedPixel(row, bitCount, first + i * step));
    }
    const int usedBits = int((std::size_t(count) * std::size_t(bitCount)) % 8);
    if (usedBits != 0)
      dest[bytes - 1] = std::uint8_t(dest[bytes - 1] & (0xFF << (8 - usedBits)));
    break;
  }
  case 8:
    if (step == 1) {
      std::memcpy(dest, source + first, std::size_t(count));
      break;
    }
    for (int i = 0; i < count; ++i)
      dest[i] = source[first + std::ptrdiff_t(i) * step];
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

// One pass's rows in the filtered image data: which pixels, and where its rows go.
struct TPassRows {
  int FirstColumn = 0;
  int ColumnStep = 1;
  int Columns = 0;
  int FirstRow = 0;
  int RowStep = 1;
  int Rows = 0;
  std::size_t RowBytes = 0;  // without the filter type byte
  std::size_t Offset = 0;    // of its first row in the image data
};

std::vector<TPassRows> PassRowsOf(const TPNGSaveSettings& s)
{
  std::vector<TPassRows> passes;
  std::size_t offset = 0;
  const int passCount = s.Interlace ? 7 : 1;
  for (int pass = 0; pass < passCount; ++pass) {
    TPassRows p;
    if (s.Interlace) {
      const TAdam7Pass& a = Adam7Passes[std::size_t(pass)];
      p.FirstColumn = a.FirstColumn;
      p.ColumnStep = a.ColumnStep;
      p.Columns = Adam7PassWidth(pass, s.Width);
      p.FirstRow = a.FirstRow;
      p.RowStep = a.RowStep;
    } else {
      p.Columns = s.Width;
    }
    // A pass without columns has no rows either: it writes nothing, not even filter bytes.
    if (p.Columns == 0 || s.Height <= p.FirstRow)
      continue;
    p.Rows = s.Interlace ? Adam7PassHeight(pass, s.Height) : s.Height;
    p.RowBytes = (std::size_t(p.Columns) * std::size_t(s.BitCount) + 7) / 8;
    p.Offset = offset;
    offset += std::size_t(p.Rows) * (p.RowBytes + 1);
    passes.push_back(p);
  }
  return passes;
}

// The image data before compression: the rows of every pass one after the other, each its filter type
// byte and its filtered bytes. A row's filter looks only at it and the raw row above, so any stretch of
// the data is made from its own rows and the raw row above them, and bands of rows are filtered in
// parallel with the same bytes for any number of threads.
class TFilteredImageData {
public:
  TFilteredImageData(const TGLDImageInfo& info, const TPNGSaveSettings& s)
      : FInfo(info), FSettings(s), FPasses(PassRowsOf(s)), FBytesPerPixel((s.BitCount + 7) / 8)
  {
    for (const TPassRows& p : FPasses)
      FSize += std::size_t(p.Rows) * (p.RowBytes + 1);
  }

  std::size_t Size() const { return FSize; }
  const std::vector<TPassRows>& Passes() const { return FPasses; }

  // Rows [first, end) of pass p, filtered into out one after the other; bands of rows in parallel.
  void FilterRows(const TPassRows& p, int first, int end, std::uint8_t* out) const
  {
    ParallelRows(end - first, p.RowBytes + 1, [&](int bandFirst, int bandEnd) {
      TRowBuffers rows(FSettings.Filter, p.RowBytes, FBytesPerPixel);
      const int from = first + bandFirst;
      if (from > 0)
        ExtractRaw(rows.Previous.data() + 1, p, from - 1);
      std::uint8_t* at = out + std::size_t(bandFirst) * (p.RowBytes + 1);
      for (int row = from; row < first + bandEnd; ++row, at += p.RowBytes + 1) {
        ExtractRaw(rows.Current.data() + 1, p, row);
        const std::span<const std::uint8_t> filtered = rows.Filter.Filter(rows.Current, rows.Previous, p.RowBytes);
        std::memcpy(at, filtered.data(), filtered.size());
        std::swap(rows.Current, rows.Previous);
      }
    });
  }

  // The bytes [from, from + length) of the data, made from the rows they lie in on the calling thread.
  // The last row filtered is kept, so pieces within one row filter it once.
  void CopyBytes(std::size_t from, std::size_t length, std::uint8_t* out)
  {
    while (length > 0) {
      std::size_t k = FPasses.size() - 1;
      while (FPasses[k].Offset > from)
        --k;
      const TPassRows& p = FPasses[k];
      const std::size_t rowLength = p.RowBytes + 1;
      const int row = int((from - p.Offset) / rowLength);
      const std::size_t inRow = (from - p.Offset) % rowLength;
      if (FCachedPass != k || FCachedRow != row) {
        TRowBuffers rows(FSettings.Filter, p.RowBytes, FBytesPerPixel);
        if (row > 0)
          ExtractRaw(rows.Previous.data() + 1, p, row - 1);
        ExtractRaw(rows.Current.data() + 1, p, row);
        const std::span<const std::uint8_t> filtered = rows.Filter.Filter(rows.Current, rows.Previous, p.RowBytes);
        FCached.assign(filtered.begin(), filtered.end());
        FCachedPass = k;
        FCachedRow = row;
      }
      const std::size_t take = std::min(length, rowLength - inRow);
      std::memcpy(out, FCached.data() + inRow, take);
      out += take;
      from += take;
      length -= take;
    }
  }

private:
  // Raw rows, each behind a 0 filter byte; the one above a pass's first row is all zero.
  struct TRowBuffers {
    TRowBuffers(TPNGFilterChoice choice, std::size_t rowBytes, int bytesPerPixel)
        : Current(rowBytes + 1, 0), Previous(rowBytes + 1, 0), Filter(choice, rowBytes, bytesPerPixel)
    {
    }
    std::vector<std::uint8_t> Current;
    std::vector<std::uint8_t> Previous;
    TPNGRowFilter Filter;
  };

  // Row `row` of pass p, raw, into dest.
  void ExtractRaw(std::uint8_t* dest, const TPassRows& p, int row) const
  {
    const TPNGSaveSettings& s = FSettings;
    ExtractRow(dest, FInfo.Row(s.Top + p.FirstRow + row * p.RowStep), s.BitCount, s.Left + p.FirstColumn, p.ColumnStep,
               p.Columns);
  }

  const TGLDImageInfo& FInfo;
  const TPNGSaveSettings& FSettings;
  std::vector<TPassRows> FPasses;
  int FBytesPerPixel = 1;
  std::size_t FSize = 0;
  std::vector<std::uint8_t> FCached;
  std::size_t FCachedPass = std::size_t(-1);
  int FCachedRow = -1;
};

// Every full 32768 bytes of the stream become an IDAT as soon as they are there, the rest one last IDAT.
class TIDATWriter {
public:
  explicit TIDATWriter(TPNGChunkWriter& chunks) : FChunks(chunks) { FPending.reserve(PNGChunkPiece); }

  void Add(const std::uint8_t* data, std::size_t length)
  {
    while (length > 0) {
      if (FPending.empty() && length >= PNGChunkPiece) {
        Write(data, PNGChunkPiece);
        data += PNGChunkPiece;
        length -= PNGChunkPiece;
        continue;
      }
      const std::size_t take = std::min(length, PNGChunkPiece - FPending.size());
      FPending.insert(FPending.end(), data, data + take);
      data += take;
      length -= take;
      if (FPending.size() == PNGChunkPiece) {
        Write(FPending.data(), FPending.size());
        FPending.clear();
      }
    }
  }
  void Finish()
  {
    if (!FPending.empty())
      Write(FPending.data(), FPending.size());
    FPending.clear();
  }

private:
  void Write(const std::uint8_t* data, std::size_t length)
  {
    FChunks.Start(ChunkIDAT, length);
    FChunks.Add(data, length);
    FChunks.End();
  }

  TPNGChunkWriter& FChunks;
  std::vector<std::uint8_t> FPending;
};

// Running progress of one save: percentages from 1 to 99 (0 and 100 are the start and the end of the
// save), passed on only when they rise.
class TSaveProgress {
public:
  explicit TSaveProgress(const TPNGSaveProgress& report) : FReport(report) {}

  // done of total, scaled into [from, to] percent.
  void Report(std::size_t done, std::size_t total, int from = 0, int to = 100)
  {
    const int scaled = from + int(double(done) / double(std::max<std::size_t>(total, 1)) * (to - from));
    const int percent = std::min(scaled, 99);
    if (percent <= FLast || !FReport)
      return;
    FLast = percent;
    FReport(percent);
  }

private:
  const TPNGSaveProgress& FReport;
  int FLast = 0;
};

// How many rows of a pass make one group: about groupBytes of image data, at least one row.
int GroupRows(const TPassRows& p, std::size_t groupBytes)
{
  return int(std::clamp<std::size_t>(groupBytes / (p.RowBytes + 1), 1, std::size_t(p.Rows)));
}

std::size_t BandCount(std::size_t size, std::size_t bandBytes)
{
  return (size + bandBytes - 1) / bandBytes;
}

// Bands deflated at once: perThread for every thread, within [least, most]. Data of more than 16 MiB
// takes at most a quarter of its bands at once, so that progress moves in steps of at most a quarter of
// the work whatever the number of threads; smaller data, which saves in a moment, takes all it can.
std::size_t GroupBands(std::size_t size, std::size_t bandBytes, std::size_t perThread, std::size_t least,
                       std::size_t most)
{
  const std::size_t wanted = std::clamp<std::size_t>(perThread * std::size_t(ThreadCount()), least, most);
  if (size <= (std::size_t(16) << 20))
    return wanted;
  return std::clamp<std::size_t>(BandCount(size, bandBytes) / 4, 1, wanted);
}

// Whether the run-length compressor makes samples of the data smaller; the samples are filtered on
// their own.
bool RunLengthIsChosen(TFilteredImageData& data)
{
  const std::vector<TDataPiece> pieces = DeflateSamplePieces(data.Size());
  std::size_t total = 0;
  for (const TDataPiece& piece : pieces)
    total += piece.Length;
  const TByteBuffer bytes = UnclearedBuffer(total);
  std::vector<std::span<const std::uint8_t>> samples;
  std::uint8_t* at = bytes.Bytes.get();
  for (const TDataPiece& piece : pieces) {
    data.CopyBytes(piece.From, piece.Length, at);
    samples.emplace_back(at, piece.Length);
    at += piece.Length;
  }
  return RunLengthIsSmaller(samples);
}

// How a stream is made in bands: the band size, the data before a band that its compressor reads, how
// many bands are deflated at once, the zlib header, and the compressor of one thread (TDeflater, made by
// Make) with the call that compresses one band.
template <class TDeflater>
struct TBandedStream {
  std::size_t BandBytes = 0;
  std::size_t WindowBytes = 0;
  std::size_t BandsAtOnce = 1;
  std::array<std::uint8_t, 2> Header{};
  std::function<std::unique_ptr<TDeflater>()> Make;
  std::function<TCompressedBand(TDeflater&, std::size_t size, std::size_t band, const std::uint8_t* bandData,
                                std::uint8_t* out, std::size_t room)>
      CompressBand;
};

// A banded stream, made and written group by group of rows. The buffer holds the data from the window
// before the first band not yet deflated up to the last row filtered; whenever bands are complete in it
// they are deflated in parallel and written in order, and the buffer keeps only what the next band needs.
// Progress follows the bands deflated: the saving thread reports each band it ends, and the bands the
// pool's threads end while it waits for them.
template <class TDeflater>
void WriteBandedImageData(const TFilteredImageData& data, const TBandedStream<TDeflater>& scheme, TIDATWriter& idat,
                          TSaveProgress& progress)
{
  const std::size_t size = data.Size(), bandBytes = scheme.BandBytes;
  const std::size_t bandCount = BandCount(size, bandBytes);
  const std::size_t groupBands = scheme.BandsAtOnce;
  const std::size_t groupBytes = groupBands * bandBytes;
  std::size_t capacity = 0;
  for (const TPassRows& p : data.Passes())
    capacity = std::max(capacity, std::size_t(GroupRows(p, groupBytes)) * (p.RowBytes + 1));
  capacity += scheme.WindowBytes + bandBytes;
  const TByteBuffer buffer = UnclearedBuffer(capacity);
  std::size_t base = 0;    // offset in the data of the buffer's first byte
  std::size_t filled = 0;  // end of the data filtered so far
  std::size_t nextBand = 0;
  const std::size_t room = scheme.Make()->Bound(std::min(size, bandBytes));
  std::vector<TByteBuffer> outputs;
  std::vector<TCompressedBand> compressed(groupBands);
  std::uint32_t adler = 1;
  TRowProgress bandsDone(int(bandCount),
                         [&](int done, int) { progress.Report(std::min(size, std::size_t(done) * bandBytes), size); });

  idat.Add(scheme.Header.data(), scheme.Header.size());
  const auto deflateCompleteBands = [&] {
    const std::size_t complete = filled == size ? bandCount : filled / bandBytes;
    while (nextBand < complete) {
      const std::size_t count = std::min(groupBands, complete - nextBand);
      while (outputs.size() < count)
        outputs.push_back(UnclearedBuffer(room));
      ParallelFor(int(count), bandBytes, [&](int first, int end) {
        const std::unique_ptr<TDeflater> deflater = scheme.Make();
        for (int i = first; i < end; ++i) {
          const std::size_t band = nextBand + std::size_t(i);
          const std::uint8_t* bandData = buffer.Bytes.get() + (band * bandBytes - base);
          compressed[std::size_t(i)] =
              scheme.CompressBand(*deflater, size, band, bandData, outputs[std::size_t(i)].Bytes.get(), room);
          bandsDone.Add(1);
        }
      });
      for (std::size_t i = 0; i < count; ++i) {
        idat.Add(outputs[i].Bytes.get(), compressed[i].Length);
        const std::size_t from = (nextBand + i) * bandBytes;
        adler = CombineAdler(adler, compressed[i].Adler, std::min(size, from + bandBytes) - from);
      }
      nextBand += count;
      bandsDone.Poll();
    }
    if (nextBand < bandCount) {
      const std::size_t keep = nextBand * bandBytes - std::min(nextBand * bandBytes, scheme.WindowBytes);
      std::memmove(buffer.Bytes.get(), buffer.Bytes.get() + (keep - base), filled - keep);
      base = keep;
    }
  };

  for (const TPassRows& p : data.Passes()) {
    const int groupRows = GroupRows(p, groupBytes);
    for (int first = 0; first < p.Rows; first += groupRows) {
      const int end = std::min(p.Rows, first + groupRows);
      data.FilterRows(p, first, end, buffer.Bytes.get() + (filled - base));
      filled += std::size_t(end - first) * (p.RowBytes + 1);
      deflateCompleteBands();
    }
  }
  std::uint8_t checksum[4];
  StoreBE32(checksum, adler);
  idat.Add(checksum, 4);
}

// zlib's run-length strategy on bands primed with the 32 KiB before them. The filtered rows and
// compressed bands held at any time stay a few tens of megabytes.
TBandedStream<TRunLengthDeflater> RunLengthStream(std::size_t size)
{
  return {PNGRunLengthBandBytes,
          PNGRunLengthWindowBytes,
          GroupBands(size, PNGRunLengthBandBytes, 2, 4, 16),
          PNGRunLengthHeader,
          [] { return std::make_unique<TRunLengthDeflater>(); },
          CompressRunLengthBand};
}

// libdeflate at the effort's level on bands of their own, one band per thread at a time and at most
// 16 MiB of data.
TBandedStream<TFarBandDeflater> FarBandStream(std::size_t size, TPNGDeflateEffort effort)
{
  return {PNGFarBandBytes,
          0,
          GroupBands(size, PNGFarBandBytes, 1, 1, (std::size_t(16) << 20) / PNGFarBandBytes),
          PNGFarBandHeader(effort),
          [effort] { return std::make_unique<TFarBandDeflater>(effort); },
          CompressFarBand};
}

}  // namespace

void PNGSave(TStream& stream, const TGLDCustomDIB& owner, const TGLDImageInfo& info, int x, int y, int width,
             int height, const TGLDSavePNGParam* param, const TPNGSaveProgress& onProgress)
{
  const TGLDSavePNGParam settingsParam = param != nullptr ? *param : TGLDSavePNGParam{};
  const TPNGSaveSettings s = SettleSettings(info, x, y, width, height, settingsParam);
  TFilteredImageData data(info, s);
  const bool runLength = s.Effort == TPNGDeflateEffort::Default && RunLengthIsChosen(data);

  TPNGChunkWriter chunks(stream);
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
  TSaveProgress progress(onProgress);
  TIDATWriter idat(chunks);
  if (runLength)
    WriteBandedImageData(data, RunLengthStream(data.Size()), idat, progress);
  else
    WriteBandedImageData(data, FarBandStream(data.Size(), s.Effort), idat, progress);
  idat.Finish();
  chunks.Write(ChunkIEND, {});
}
