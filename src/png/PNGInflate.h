#pragma once
// Inflating a zlib stream (RFC 1950 around RFC 1951 deflate data) that lies whole in memory, a piece at a
// time: each call produces output up to a mark and stops, so the rows can be used (and progress told) while
// the rest waits. Back-references read the output buffer itself; a caller that reuses its buffer keeps the
// last 32 KiB before the new output (Slide).
//
// It is as strict as zlib about the data it reads up to the point where the caller stops: a stream that
// zlib refuses there is refused here too (with TInflateFailed), so a caller can hand it to zlib, which then
// says where and why.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

class TInflateFailed : public std::exception {
public:
  const char* what() const noexcept override { return "inflate failed"; }
};

class TPNGInflater {
public:
  // History a reused output buffer keeps in front of new output.
  static constexpr std::size_t kWindow = 32768;
  // Room a buffer needs behind the mark of a call: a match may run past it, and whole words are copied.
  static constexpr std::size_t kSlack = 258 + 32;

  TPNGInflater(const std::uint8_t* input, std::size_t size);

  // Output goes to out[position...], never beyond out[capacity - 1]; back-references may reach back to
  // out[historyStart] (the first byte of output that is still held).
  void SetOutput(std::uint8_t* out, std::size_t capacity, std::size_t position, std::size_t historyStart);
  // Inflates until at least `mark` bytes of the buffer are filled (or the buffer is full; mark <= capacity).
  // Throws TInflateFailed on damaged data or a stream that ends first.
  void InflateTo(std::size_t mark);
  std::size_t Position() const { return FPos; }
  // Moves the last kWindow bytes before `keepFrom` and everything from it on to the front of the buffer,
  // so output can go on in the same buffer; returns how far the bytes moved.
  std::size_t Slide(std::size_t keepFrom);

private:
  enum class TBlock : std::uint8_t { Header, Stored, Huffman, Done };

  void ReadZlibHeader();
  void ReadBlockHeader();
  void BuildFixedTables();
  void ReadDynamicTables();
  void InflateHuffman(std::size_t mark);
  void InflateStored(std::size_t mark);

  // Bit input.
  void Refill();
  std::uint64_t Bits(unsigned count) const { return FBitBuf & ((std::uint64_t(1) << count) - 1); }
  void Drop(unsigned count)
  {
    FBitBuf >>= count;
    FBitCount -= count;
  }
  std::uint32_t Take(unsigned count);

  const std::uint8_t* FIn;
  const std::uint8_t* FInEnd;
  std::size_t FOverrun = 0;  // zero bytes supplied past the end of the input
  std::uint64_t FBitBuf = 0;
  unsigned FBitCount = 0;

  std::uint8_t* FOut = nullptr;
  std::size_t FCapacity = 0;
  std::size_t FPos = 0;
  std::size_t FHistoryStart = 0;

  bool FHeaderRead = false;
  bool FFinal = false;
  TBlock FBlock = TBlock::Header;
  std::size_t FStoredLeft = 0;

  std::vector<std::uint32_t> FLitLen;
  std::vector<std::uint32_t> FDist;
  std::vector<std::uint32_t> FCodeLengths;
};
