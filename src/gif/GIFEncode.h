#pragma once
// Encoding of GIF table-based image data: the LZW minimum code size, the variable-length codes cut
// into data sub-blocks of at most 255 bytes, and the block terminator.
//
// TLZWEncoder is a standard GIF LZW compressor with a hashed string table. TRLEEncoder emits only
// literal codes and run codes (a run of n equal pixels spelled by the code the decoder is about to
// define), which every GIF decoder expands correctly without the encoder keeping a string table.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Streams.h"

// A stream that cuts what is written to it into GIF data sub-blocks. Reading, seeking and writing
// raise "Invalid stream operation"; TGIFWriter overrides writing.
class TGIFStream : public TStream {
public:
  explicit TGIFStream(TStream& stream) : FStream(&stream) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::string ClassName() const override { return "TGIFStream"; }

protected:
  // Writes the collected bytes as one sub-block (length byte first) to the target stream.
  void Flush();

  TStream* FStream;  // not owned
  std::array<std::uint8_t, 256> FBlock{};
  int FFill = 1;  // bytes used in FBlock including the length byte
  bool FPending = false;
};

class TGIFWriter : public TGIFStream {
public:
  using TGIFStream::TGIFStream;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::string ClassName() const override { return "TGIFWriter"; }

  void WriteByte(std::uint8_t value)
  {
    FPending = true;
    FBlock[std::size_t(FFill++)] = value;
    if (FFill == 256)
      Flush();
  }
  // Writes the last partial sub-block. Called explicitly by the encoder, also when an exception passes:
  // a destructor must not raise.
  void Finish()
  {
    if (FPending)
      Flush();
  }
};

// The LZW string table: open-addressed slots of (key << 12) | code, key = (prefix << 8) | pixel. Eight
// slots for each code a table can hold keep the probes short; a clear code empties the slots that were
// filled since the last one (a few thousand) rather than all of them.
class THashTable {
public:
  static constexpr int kBits = 15;
  static_assert(kBits <= 16, "slot numbers are kept in 16 bits");
  static constexpr int kSize = 1 << kBits;
  THashTable() { FSlots.fill(kEmpty); }
  void ResetSlots()
  {
    for (int i = 0; i < FUsedCount; ++i)
      FSlots[FUsed[std::size_t(i)]] = kEmpty;
    FUsedCount = 0;
  }
  // The code stored for prefix followed by pixel, or -1 with slot set to the free slot where it belongs.
  int Find(int prefix, int pixel, int& slot) const
  {
    const std::uint32_t key = (std::uint32_t(prefix) << 8) | std::uint32_t(pixel);
    std::uint32_t h = (key * 0x9E3779B1u) >> (32 - kBits);
    for (;;) {
      const std::uint32_t entry = FSlots[h];
      if ((entry >> 12) == key)
        return int(entry & 0xFFF);
      if (entry == kEmpty) {
        slot = int(h);
        return -1;
      }
      h = (h + 1) & (kSize - 1);
    }
  }
  // Stores code for prefix followed by pixel in the slot that Find gave.
  void StoreAt(int slot, int prefix, int pixel, int code)
  {
    FSlots[std::size_t(slot)] = (((std::uint32_t(prefix) << 8) | std::uint32_t(pixel)) << 12) | std::uint32_t(code);
    FUsed[std::size_t(FUsedCount++)] = std::uint16_t(slot);
  }

private:
  // No key is all ones: prefixes stay below 4095.
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::array<std::uint32_t, kSize> FSlots{};
  // The slots filled since the last reset: at most one per code.
  std::array<std::uint16_t, 4096> FUsed{};
  int FUsedCount = 0;
};

class TGIFEncoder {
public:
  TGIFEncoder() = default;
  TGIFEncoder(const TGIFEncoder&) = delete;
  TGIFEncoder& operator=(const TGIFEncoder&) = delete;
  virtual ~TGIFEncoder() = default;

  // Writes the complete table-based image data of one frame: minimum code size, sub-blocks, terminator.
  // pixels holds width x height indices, rows from the top; each must be below colorTotal.
  void EncodeImage(TStream& stream, int bitsPerPixel, int width, int height, bool interlaced,
                   const std::uint8_t* pixels, int colorTotal);

protected:
  virtual void PutCode(int code);
  virtual void ResetTable();
  virtual void EncodePixels() = 0;

  // Called after a pixel was read: whether another follows, with FPixelPtr on it.
  bool NextPixel();
  // Reads the pixel at FPixelPtr, checking it against the colour count.
  int ReadPixel() const;
  [[noreturn]] static void BadColor();

  int FColorTotal = 0;
  int FMinCodeSize = 0;
  TStream* FOutStream = nullptr;  // not owned
  int FFrameWidth = 0;
  int FFrameHeight = 0;
  bool FInterlaced = false;
  const std::uint8_t* FPixels = nullptr;  // not owned
  TGIFWriter* FWriter = nullptr;          // lives during EncodeImage
  std::uint32_t FBucket = 0;
  int FBucketBits = 0;
  bool FResetPending = false;
  int FCodeBits = 0;
  int FStartBits = 0;
  int FMaxCode = 0;
  int FClearCode = 0;
  int FEndCode = 0;
  int FFirstFree = 0;
  const std::uint8_t* FPixelPtr = nullptr;
  std::int64_t FPixelsLeft = 0;
  int FRow = 0;
  int FPass = 0;  // index into kInterlacePasses
};

class TLZWEncoder final : public TGIFEncoder {
protected:
  void PutCode(int code) override;
  void ResetTable() override;
  void EncodePixels() override;

private:
  // The one LZW loop. walk(span) calls span(begin, end) for each run of pixels that follow each other in the
  // buffer, in the order they are encoded: the whole frame at once, or row by row in interlaced order.
  template <typename TWalk>
  void EncodeWalk(TWalk walk);

  int FPrefix = 0;
  int FNextCode = 0;
  std::unique_ptr<THashTable> FTable;
};

class TRLEEncoder final : public TGIFEncoder {
protected:
  void ResetTable() override;
  void EncodePixels() override;

private:
  void PlainCode(int code);
  void ClearAtMax();
  void ClearAtStart();
  void FlushRun(int count);
  void RunsFromClear(int count);
  void RunsClearOrRepeat(int count);
  void RunsWithTable(int count);

  int FMaxRunCodes = 0;
  int FBumpStart = 0;
  int FClearStart = 0;
  int FRunPixel = 0;
  int FRunTableMax = 0;
  int FRunTablePixel = 0;
  int FCodesOut = 0;
  int FClearAt = 0;
  int FBumpAt = 0;
};

// Integer square root used by the run cost estimate.
int IntSqrt(int x);
// Codes needed to spell a run of count pixels with run codes 1, 2, 3, ... restarted after n.
int TriangleCost(int count, int n);
