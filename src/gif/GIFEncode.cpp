/*
 * Turns a frame of palette indices into GIF image data: a code size byte, packed variable-width
 * codes cut into sub-blocks, and a zero terminator. EncodeImage sets up the per-frame state and
 * then runs EncodePixels, which either builds a real LZW table or emits LZW-compatible codes for
 * runs of one colour. Both pack bits into a bucket and pass whole bytes to TGIFWriter. A decoder
 * derives the code width from the codes it has received, so code counts, width changes and clear
 * codes must move together.
 */
#include "gif/GIFEncode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gif/GIFInterlace.h"
#include "gif/GIFTexts.h"

// --- sub-block stream ----------------------------------------------------------------------------

std::int64_t TGIFStream::Read(void*, std::int64_t)
{
  throw Exception(GIFText::sInvalidStream);
}

std::int64_t TGIFStream::Write(const void*, std::int64_t)
{
  throw Exception(GIFText::sInvalidStream);
}

std::int64_t TGIFStream::Seek(std::int64_t, TSeekOrigin)
{
  throw Exception(GIFText::sInvalidStream);
}

// Slot 0 of the block is the length byte, so FFill counts it and is 1 for a block without data.
// Flushing in that state writes a lone zero byte, which a GIF reader takes as the end of the image
// data.
void TGIFStream::Flush()
{
  if (FFill > 0) {
    FBlock[0] = std::uint8_t(FFill - 1);
    FStream->WriteBuffer(FBlock.data(), FFill);
  }
  FFill = 1;
  FPending = false;
}

std::int64_t TGIFWriter::Write(const void* buffer, std::int64_t count)
{
  const auto* source = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t total = count;
  FPending = true;
  while (count > 0) {
    // Starting at FFill 1, a write of 300 bytes copies 255, flushes them as a full block and
    // leaves 45 waiting with FFill at 46.
    const int n = int(std::min<std::int64_t>(256 - FFill, count));
    std::memcpy(FBlock.data() + FFill, source, std::size_t(n));
    FFill += n;
    source += n;
    count -= n;
    if (FFill == 256)
      Flush();
  }
  return total;
}

// --- encoder base --------------------------------------------------------------------------------

void TGIFEncoder::EncodeImage(TStream& stream, int bitsPerPixel, int width, int height, bool interlaced,
                              const std::uint8_t* pixels, int colorTotal)
{
  FOutStream = &stream;
  FFrameWidth = width;
  FFrameHeight = height;
  FInterlaced = interlaced;
  FPixels = pixels;
  FColorTotal = colorTotal;
  // The GIF format has no 1-bit code size: a two-colour frame uses 2.
  FMinCodeSize = std::max(bitsPerPixel, 2);
  const std::uint8_t codeSize = std::uint8_t(FMinCodeSize);
  stream.WriteBuffer(&codeSize, 1);

  // For 8 bits per pixel, codes start at 9 bits with FMaxCode 511, clear code 256, end code 257
  // and first free code 258.
  FStartBits = FCodeBits = FMinCodeSize + 1;
  FMaxCode = (1 << FCodeBits) - 1;
  FClearCode = 1 << FMinCodeSize;
  FEndCode = FClearCode + 1;
  FFirstFree = FClearCode + 2;
  FBucket = 0;
  FBucketBits = 0;
  FPixelsLeft = interlaced ? std::int64_t(width) : std::int64_t(width) * std::int64_t(height);
  FRow = 0;
  FPass = 0;
  FPixelPtr = pixels;

  TGIFWriter writer(stream);
  FWriter = &writer;
  try {
    if (pixels != nullptr && width > 0 && height > 0)
      EncodePixels();
    // Also reached for an empty frame, whose data is then just the end code.
    PutCode(FEndCode);
  } catch (...) {
    // What was encoded before the failure still goes out as a last sub-block (without terminator).
    FWriter = nullptr;
    try {
      writer.Finish();
    } catch (...) {
      // The stream already failed; the first error is the one reported.
    }
    throw;
  }
  // The partial block must go out before the terminator, and FWriter must not outlive the local
  // writer.
  writer.Finish();
  FWriter = nullptr;
  const std::uint8_t terminator = 0;
  stream.WriteBuffer(&terminator, 1);
}

// Packs codes lowest bit first. After the 9-bit code 256, one zero byte is out and a single 1 bit
// waits; a 9-bit code 5 then makes the bucket 1 + (5 << 1) = 11, sends byte 11 and keeps two bits.
void TGIFEncoder::PutCode(int code)
{
  if (FBucketBits > 0)
    FBucket = (FBucket & ((1u << FBucketBits) - 1)) | (std::uint32_t(code) << FBucketBits);
  else
    FBucket = std::uint32_t(code);
  FBucketBits += FCodeBits;
  while (FBucketBits >= 8) {
    FWriter->WriteByte(std::uint8_t(FBucket));
    FBucket >>= 8;
    FBucketBits -= 8;
  }
  // Padding can leave FBucketBits negative, so the end code has to be the frame's last;
  // EncodeImage zeroes the count for the next frame.
  if (code == FEndCode) {
    // The last byte is padded with zero bits.
    while (FBucketBits > 0) {
      FWriter->WriteByte(std::uint8_t(FBucket));
      FBucket >>= 8;
      FBucketBits -= 8;
    }
  }
}

void TGIFEncoder::ResetTable()
{
  FResetPending = true;
  PutCode(FClearCode);
}

bool TGIFEncoder::NextPixel()
{
  if (--FPixelsLeft > 0) {
    ++FPixelPtr;
    return true;
  }
  if (!FInterlaced)
    return false;
  FPixelsLeft = FFrameWidth;
  FRow += kInterlacePasses[std::size_t(FPass)].Step;
  // Passes without a row are skipped: with GIF's standard passes a height of 3 gives rows 0, 2, 1,
  // since the pass starting at row 4 is empty.
  while (FRow >= FFrameHeight) {
    if (++FPass >= int(kInterlacePasses.size()))
      return false;
    FRow = kInterlacePasses[std::size_t(FPass)].Start;
  }
  FPixelPtr = FPixels + std::size_t(FRow) * std::size_t(FFrameWidth);
  return true;
}

void TGIFEncoder::BadColor()
{
  RaiseGIFError(GIFText::sInvalidColor);
}

int TGIFEncoder::ReadPixel() const
{
  const int c = *FPixelPtr;
  if (c >= FColorTotal)
    BadColor();
  return c;
}

// --- LZW -----------------------------------------------------------------------------------------

void TLZWEncoder::PutCode(int code)
{
  TGIFEncoder::PutCode(code);
  // The width changes after the code is written, so a clear code still goes out at the old width.
  if (FNextCode > FMaxCode || FResetPending) {
    if (FResetPending) {
      FCodeBits = FStartBits;
      FMaxCode = (1 << FCodeBits) - 1;
      FResetPending = false;
    } else {
      ++FCodeBits;
      // Codes never grow past 12 bits: at 12 the limit is set out of reach.
      FMaxCode = FCodeBits == 12 ? 4096 : (1 << FCodeBits) - 1;
    }
  }
}

void TLZWEncoder::ResetTable()
{
  TGIFEncoder::ResetTable();
  FTable->ResetSlots();
  FNextCode = FClearCode + 2;
}

void TLZWEncoder::EncodePixels()
{
  FTable = std::make_unique<THashTable>();
  try {
    ResetTable();
    const std::uint8_t* const pixels = FPixels;
    const std::size_t width = std::size_t(FFrameWidth);
    if (FInterlaced) {
      EncodeWalk([&](auto&& span) {
        ForEachInterlacedRow(FFrameHeight, [&](int row) {
          const std::uint8_t* begin = pixels + std::size_t(row) * width;
          span(begin, begin + width);
        });
      });
    } else {
      EncodeWalk([&](auto&& span) { span(pixels, pixels + width * std::size_t(FFrameHeight)); });
    }
    // The last string is still pending here. Pixels 1 1 1 1 at code size 2 give 4 (clear), 1, 6
    // and now 1; FNextCode is then 8, above FMaxCode 7, so the end code takes 4 bits.
    PutCode(FPrefix);
  } catch (...) {
    FTable.reset();
    throw;
  }
  FTable.reset();
}

// The bit bucket, the code width and the next free code are kept in locals for the loop and written back
// for the last codes.
template <typename TWalk>
void TLZWEncoder::EncodeWalk(TWalk walk)
{
  THashTable& table = *FTable;
  TGIFWriter& writer = *FWriter;
  // 8-bit indices cannot reach a colour count of 256 or more: no check per pixel then.
  const bool check = FColorTotal < 256;
  const int colorTotal = FColorTotal;
  std::uint32_t bucket = FBucket & ((1u << FBucketBits) - 1);
  int bucketBits = FBucketBits;
  int codeBits = FCodeBits;
  int maxCode = FMaxCode;
  int nextCode = FNextCode;
  const auto put = [&](int code) {
    bucket |= std::uint32_t(code) << bucketBits;
    bucketBits += codeBits;
    while (bucketBits >= 8) {
      writer.WriteByte(std::uint8_t(bucket));
      bucket >>= 8;
      bucketBits -= 8;
    }
  };

  bool first = true;
  int prefix = 0;
  walk([&](const std::uint8_t* p, const std::uint8_t* const end) {
    // prefix outlives the span, so a string can run on from one interlaced row into the next.
    if (first) {
      first = false;
      prefix = *p++;
      if (check && prefix >= colorTotal)
        BadColor();
    }
    for (; p < end; ++p) {
      const int c = *p;
      if (check && c >= colorTotal)
        BadColor();
      int slot = 0;
      // On a miss, slot tells StoreAt where the new string goes, so the table must not change in
      // between.
      const int code = table.Find(prefix, c, slot);
      if (code >= 0) {
        prefix = code;
        continue;
      }
      put(prefix);
      // Tested before storing: with nextCode 512 and maxCode 511, the string about to be stored
      // may be the next code out and needs 10 bits.
      if (nextCode > maxCode) {
        ++codeBits;
        // Codes never grow past 12 bits: at 12 the limit is set out of reach.
        maxCode = codeBits == 12 ? 4096 : (1 << codeBits) - 1;
      }
      if (nextCode < 4095) {
        table.StoreAt(slot, prefix, c, nextCode);
        ++nextCode;
      } else {
        // The table is full: a clear code at the current width, then a fresh table at the start width.
        put(FClearCode);
        codeBits = FStartBits;
        maxCode = (1 << codeBits) - 1;
        table.ResetSlots();
        nextCode = FClearCode + 2;
      }
      prefix = c;
    }
  });
  FBucket = bucket;
  FBucketBits = bucketBits;
  FCodeBits = codeBits;
  FMaxCode = maxCode;
  FNextCode = nextCode;
  FResetPending = false;
  FPrefix = prefix;
}

// --- RLE -----------------------------------------------------------------------------------------

int IntSqrt(int x)
{
  if (x < 2)
    return x;
  int r = 1;
  for (int t = x; t > 0; t /= 4)
    r *= 2;
  for (;;) {
    const int a = (x / r + r) / 2;
    // Stopping at r + 1 prevents endless swinging: for 8 the steps are 4, 3, 2, and 2 would lead
    // back to 3.
    if (a == r || a == r + 1)
      return r;
    r = a;
  }
}

// Counts the codes for a run of count pixels after a clear, when successive codes cover 1, 2, 3 up
// to n pixels: 10 pixels take 4 codes, 11 take 5. n must be at least 1, or the first loop never
// ends.
int TriangleCost(int count, int n)
{
  const int per = n * (n + 1) / 2;
  int cost = 0;
  while (count >= per) {
    cost += n;
    count -= per;
  }
  if (count > 0) {
    int k = IntSqrt(count);
    while (std::int64_t(k) * (k + 1) >= 2 * std::int64_t(count))
      --k;
    while (std::int64_t(k) * (k + 1) < 2 * std::int64_t(count))
      ++k;
    cost += k;
  }
  return cost;
}

void TRLEEncoder::ResetTable()
{
  FBumpAt = FBumpStart;
  FClearAt = FClearStart;
  FCodesOut = 0;
  FRunTableMax = 0;
  // Writes the clear code at the current width, so FCodeBits may return to the start width only
  // afterwards.
  TGIFEncoder::ResetTable();
  FCodeBits = FStartBits;
}

void TRLEEncoder::PlainCode(int code)
{
  FResetPending = false;
  PutCode(code);
  ++FCodesOut;
  // At code size 8 the width grows after 255, 767 and 1791 codes, when a decoder's next free code
  // reaches 512, 1024 and 2048.
  if (FCodesOut >= FBumpAt) {
    ++FCodeBits;
    FBumpAt += 1 << (FCodeBits - 1);
  }
  if (FCodesOut >= FClearAt)
    ResetTable();
}

void TRLEEncoder::ClearAtMax()
{
  FClearAt = FMaxRunCodes;
}

void TRLEEncoder::ClearAtStart()
{
  FClearAt = FClearStart;
  if (FCodesOut >= FClearAt)
    ResetTable();
}

void TRLEEncoder::EncodePixels()
{
  FBumpStart = FClearCode - 1;
  // At code size 8 this is 254, one code before the width would grow, so single pixels stay at 9
  // bits.
  FClearStart = FMinCodeSize <= 3 ? 9 : FClearCode - 2;
  FMaxRunCodes = 4095 - FFirstFree;
  ResetTable();
  FPixelPtr = FPixels;
  // No index is negative, so the first pixel always opens a new run.
  FRunPixel = -1;
  int count = 0;
  do {
    const int c = ReadPixel();
    if (count > 0 && c != FRunPixel) {
      FlushRun(count);
      count = 0;
    }
    if (c == FRunPixel) {
      ++count;
    } else {
      FRunPixel = c;
      count = 1;
    }
  } while (NextPixel());
  FlushRun(count);
}

void TRLEEncoder::FlushRun(int count)
{
  if (count == 1)
    PlainCode(FRunPixel);
  else if (FResetPending)
    RunsFromClear(count);
  else if (FRunTableMax >= 2 && FRunTablePixel == FRunPixel)
    RunsWithTable(count);
  else
    RunsClearOrRepeat(count);
}

// Needs a freshly cleared table. Each code names the entry it is just defining, one pixel longer
// than the last: at code size 8, 10 pixels become the pixel, 258, 259, 260.
void TRLEEncoder::RunsFromClear(int count)
{
  ClearAtMax();
  FRunTablePixel = FRunPixel;
  int n = 1;
  while (count > 0) {
    if (n == 1) {
      FRunTableMax = 1;
      PlainCode(FRunPixel);
      --count;
    } else if (n <= count) {
      // Set before PlainCode, which may clear the table and put this back to 0.
      FRunTableMax = n;
      PlainCode(FFirstFree + n - 2);
      count -= n;
    } else {
      // A shorter final code still makes the decoder add the next longer run, so the table grows
      // by one here too.
      ++FRunTableMax;
      PlainCode(count == 1 ? FRunPixel : FFirstFree + count - 2);
      break;
    }
    // FCodesOut is 0 when PlainCode has just cleared the table; the run lengths then start over.
    n = FCodesOut == 0 ? 1 : n + 1;
  }
  ClearAtStart();
}

void TRLEEncoder::RunsClearOrRepeat(int count)
{
  // Counts codes, not bits: 5 pixels cost 1 + 3 with a clear against 5 without, while 4 pixels
  // cost 4 either way and are repeated.
  if (1 + TriangleCost(count, FMaxRunCodes) < count) {
    ResetTable();
    RunsFromClear(count);
    return;
  }
  for (int i = 0; i < count; ++i)
    PlainCode(FRunPixel);
}

void TRLEEncoder::RunsWithTable(int count)
{
  int reps = count / FRunTableMax;
  int rest = count % FRunTableMax;
  int extra = rest > 0 ? 1 : 0;
  // The table is cleared at FMaxRunCodes, so only the repeats that fit are kept; the rest is
  // priced as a clear plus a new run.
  if (FCodesOut + reps + extra > FMaxRunCodes) {
    reps = FMaxRunCodes - FCodesOut;
    rest = count - reps * FRunTableMax;
    extra = 1 + TriangleCost(rest, FMaxRunCodes);
  }
  if (1 + TriangleCost(count, FMaxRunCodes) < reps + extra) {
    ResetTable();
    RunsFromClear(count);
    return;
  }
  ClearAtMax();
  for (int i = 0; i < reps; ++i)
    PlainCode(FFirstFree + FRunTableMax - 2);
  if (rest > 0) {
    // When the repeats were cut short, the last one triggered the clear. Otherwise rest is below
    // FRunTableMax, so its code exists: 10 pixels with a maximum of 4 become 260, 260, 258 at code
    // size 8.
    if (FResetPending)
      RunsFromClear(rest);
    else if (rest == 1)
      PlainCode(FRunPixel);
    else
      PlainCode(FFirstFree + rest - 2);
  }
  ClearAtStart();
}
