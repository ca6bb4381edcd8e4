// LZW decoding of one frame's image data (GIF89a, appendix F): variable-length codes packed least significant
// bit first, a clear code and an end code, code width growing from the minimum code size + 1 up to 12 bits,
// and a full table that is kept until the next clear code.

#include <algorithm>
#include <cstring>
#include <memory>

#include "gif/GIFDecode.h"

#include "gif/GIFInterlace.h"
#include "gif/GIFTexts.h"
#include "platform/ByteOrder.h"
#include "platform/Streams.h"

namespace {

constexpr int kTableSize = 4096;
constexpr int kStackSize = 8192;
// A chain of table entries longer than the table itself must loop back on itself.
constexpr int kMaxChain = kTableSize;

constexpr int kDataEnded = -1;  // the data ran out
constexpr int kEndCode = -2;    // the end code was read

// Where the decoder stands in the image data.
enum class TDecodeState : std::uint8_t {
  dsStart,           // nothing read yet: decoding starts with a table reset
  dsReading,         // codes come from the data sub-blocks
  dsTerminatorRead,  // the terminator was read: codes come from what the buffer still holds
  dsDone             // the end code was handled or the rest skipped: nothing more is read
};
using enum TDecodeState;

constexpr std::uint32_t kMasks[16] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                                      0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF};

// All state of one Decompress call: fixed tables and buffers, no allocation per code or pixel.
class TLZWDecoder {
public:
  TLZWDecoder(TStream& stream, int minCodeSize, const std::function<void(const char*)>& warn)
      : FStream(stream), FWarn(warn), FMinCodeSize(minCodeSize), FClearCode(1 << minCodeSize),
        FEndCode(FClearCode + 1), FCodeSize(minCodeSize + 1), FNextThreshold(2 * FClearCode),
        FFreeCode(FClearCode + 2), FStreamSize(stream.GetSize())
  {
    // Entries below the clear code are the single indices; they are never written afterwards.
    for (int i = 0; i < FClearCode; ++i) {
      FPrefix[i] = 0;
      FSuffix[i] = i;
    }
    std::fill(FPrefix + FClearCode, FPrefix + kTableSize, 0);
    std::fill(FSuffix + FClearCode, FSuffix + kTableSize, 0);
  }

  // The next index, or a negative value when decoding has to stop.
  int NextIndex()
  {
    if (FSP > 0)
      return FStack[--FSP];
    return DecodeNext();
  }

  // Moves up to count indices of the current string into out; returns how many.
  int TakeStacked(std::uint8_t* out, int count)
  {
    const int n = std::min(count, FSP);
    for (int i = 0; i < n; ++i)
      out[i] = FStack[--FSP];
    return n;
  }

  bool HasStacked() const { return FSP > 0; }

  int DecodeNext();

  // Skips what is left of the image data up to and including its terminator, so the next block is read
  // where it begins. Nothing is read once the terminator or the end code has been met.
  void SkipRestOfData()
  {
    if (FState == dsStart || FState == dsReading)
      SkipToTerminator();
    FState = dsDone;
  }

private:
  int ReadCode(int width)
  {
    if (FState == dsStart || FBitPos + width >= FBitsAvail)
      return ReadCodeRefill(width);
    return TakeCode(width);
  }
  int ReadCodeRefill(int width);
  // The code is assembled from the carried bits and whatever the buffer holds, even past the valid bytes
  // when the data ended in the middle of a code; the buffer has spare bytes for a 4-byte read anywhere.
  int TakeCode(int width)
  {
    const std::uint32_t bits = LoadLE32(FBuffer + (FBitPos >> 3));
    const int code = int((bits >> (FBitPos & 7)) & kMasks[width]);
    FBitPos += width;
    return code;
  }
  void SkipToTerminator();
  void Push(int value) { FStack[FSP++] = std::uint8_t(value); }

  TStream& FStream;
  const std::function<void(const char*)>& FWarn;
  const int FMinCodeSize;
  const int FClearCode;
  const int FEndCode;
  int FCodeSize;
  int FNextThreshold;
  int FFreeCode;
  int FStringHead = 0;
  int FPrevCode = 0;
  std::int64_t FStreamSize;

  // Indices of the current string in reverse order. Only the low 8 bits of an index reach the pixels.
  std::uint8_t FStack[kStackSize];
  int FSP = 0;
  std::int32_t FPrefix[kTableSize];
  std::int32_t FSuffix[kTableSize];

  // Two carried bytes, up to 255 bytes of the current data sub-block, and spare bytes.
  std::uint8_t FBuffer[262] = {};
  int FBitPos = 0;
  int FBitsAvail = 0;
  int FBytesAvail = 2;
  TDecodeState FState = dsStart;
};

int TLZWDecoder::ReadCodeRefill(int width)
{
  if (FState == dsStart) {
    // Decoding always starts with a table reset.
    FState = dsReading;
    return FClearCode;
  }
  if (FState != dsReading) {
    if (FBitPos >= FBitsAvail)
      FWarn(GIFText::sDecodeTooFewBits);
    return kDataEnded;
  }
  // A code may stretch over several sub-blocks when they are short (1 to 255 bytes are all valid): sub-blocks
  // are gathered until the code fits. The bits not yet taken are fewer than a code, so they always lie in
  // the last two bytes of the buffer, which are carried to its front before the next sub-block follows.
  do {
    FBuffer[0] = FBuffer[FBytesAvail - 2];
    FBuffer[1] = FBuffer[FBytesAvail - 1];
    std::uint8_t length = 0;
    if (FStream.Read(&length, 1) != 1)
      return kDataEnded;
    int n = length;
    bool cut = false;
    if (n == 0) {
      FState = dsTerminatorRead;
    } else {
      const std::int64_t remaining = FStreamSize - FStream.GetPosition();
      if (remaining < n) {
        // Only a warning: a file cut off inside its image data still shows the pixels that arrived, and the
        // rest of the frame is filled as for data that ends early.
        FWarn(GIFText::sOutOfData);
        n = int(std::max<std::int64_t>(remaining, 0));
        cut = true;
      }
      if (n > 0)
        if (FStream.Read(FBuffer + 2, n) < n)
          RaiseGIFError(GIFText::sOutOfData);
    }
    FBytesAvail = 2 + n;
    FBitPos = FBitPos - FBitsAvail + 16;
    FBitsAvail = (2 + n) * 8;
    // At the terminator, or at a sub-block cut short by the end of the stream, the code is taken from what
    // the buffer holds.
    if (n == 0 || cut)
      break;
  } while (FBitPos + width >= FBitsAvail);
  return TakeCode(width);
}

void TLZWDecoder::SkipToTerminator()
{
  std::uint8_t length = 0;
  while (FStream.Read(&length, 1) == 1 && length != 0)
    FStream.Seek(length, soCurrent);
}

int TLZWDecoder::DecodeNext()
{
  // Once the end code has been handled nothing more is read: the stream stays after the data.
  if (FState == dsDone)
    return kEndCode;
  int code = ReadCode(FCodeSize);
  if (code < 0)
    return code;

  if (code == FClearCode) {
    // Entries from the clear code on are written only at FreeCode: zeroing up to the highest slot written
    // since the last reset leaves the table exactly as a full reset would, without clearing 32 KiB per
    // clear code.
    std::fill(FPrefix + FClearCode, FPrefix + FFreeCode, 0);
    std::fill(FSuffix + FClearCode, FSuffix + FFreeCode, 0);
    FCodeSize = FMinCodeSize + 1;
    FNextThreshold = 2 * FClearCode;
    FFreeCode = FClearCode + 2;
    FSP = 0;
    do
      code = ReadCode(FCodeSize);
    while (code == FClearCode);
    // Taken as it is, even when it is the end code, a code beyond the table or negative.
    FStringHead = code;
    FPrevCode = code;
    return code;
  }

  if (code == FEndCode) {
    if (FState != dsTerminatorRead)
      SkipToTerminator();
    FState = dsDone;
    return kEndCode;
  }

  const int inCode = code;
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

  if (FFreeCode < kTableSize) {
    FPrefix[FFreeCode] = FPrevCode;
    FSuffix[FFreeCode] = FStringHead;
    ++FFreeCode;
    if (FFreeCode >= FNextThreshold && FNextThreshold < kTableSize) {
      FNextThreshold *= 2;
      ++FCodeSize;
    }
  }
  FPrevCode = inCode;
  return FStack[--FSP];
}

}  // namespace

std::size_t DecodeImageData(std::span<const std::uint8_t> bytes, std::uint8_t* data, int width, int height,
                            bool interlaced, std::uint8_t fill, const std::function<void(const char*)>& warn)
{
  TReadOnlyMemoryStream stream(bytes);
  const std::size_t dataSize = std::size_t(width) * std::size_t(height);
  // Pixels that decoding does not reach hold fill. They are filled when decoding has stopped, so a frame is
  // touched once and a frame whose data ends early costs no pass before its decoding; fresh pixel memory is
  // already zero.

  std::uint8_t minCodeSize = 0;
  if (stream.Read(&minCodeSize, 1) != 1) {
    if (fill != 0 && data != nullptr)
      std::memset(data, fill, dataSize);
    return std::size_t(stream.GetPosition());
  }
  minCodeSize = std::min<std::uint8_t>(minCodeSize, 8);

  // The decoder's tables are 48 KiB: kept off the stack.
  auto decoder = std::make_unique<TLZWDecoder>(stream, minCodeSize, warn);

  // Fills count pixels at out from the decoder; returns how many were filled (fewer when decoding has to
  // stop).
  auto fillRun = [&decoder](std::uint8_t* out, int count) {
    int x = 0;
    while (x < count) {
      if (decoder->HasStacked()) {
        x += decoder->TakeStacked(out + x, count - x);
        continue;
      }
      const int v = decoder->DecodeNext();
      if (v < 0)
        break;
      out[x++] = std::uint8_t(v);
    }
    return x;
  };
  auto fillRest = [fill](std::uint8_t* out, std::size_t count) {
    if (fill != 0 && count > 0)
      std::memset(out, fill, count);
  };

  try {
    if (data != nullptr) {
      if (interlaced) {
        // The walk goes on past the point where decoding stops, to fill the rows it did not reach.
        bool decoding = true;
        ForEachInterlacedRow(height, [&](int row) {
          std::uint8_t* out = data + std::size_t(row) * width;
          const int done = decoding ? fillRun(out, width) : 0;
          if (done < width) {
            decoding = false;
            fillRest(out + done, std::size_t(width - done));
          }
        });
      } else {
        const int done = fillRun(data, int(dataSize));
        fillRest(data + done, dataSize - std::size_t(done));
      }
    }
  } catch (...) {
    try {
      decoder->NextIndex();
    } catch (const Exception&) {
      // The first error is the one reported.
    }
    throw;
  }
  // One more index: for a complete image this reads the end code and the rest of the data sub-blocks.
  decoder->NextIndex();
  // Data beyond the last pixel (codes after it, before or instead of the end code) is not image data of
  // this frame: the next block begins after the terminator.
  decoder->SkipRestOfData();
  return std::size_t(stream.GetPosition());
}
