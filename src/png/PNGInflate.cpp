#include "png/PNGInflate.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// A table entry: bits 0-7 the bits its code takes, 8-11 the extra bits that follow (or the bits of a
// subtable's index), 12-15 its kind, 16-31 its value (a literal, a base length or distance, or where a
// subtable starts).
enum : std::uint32_t { kLiteral = 0, kBase = 1, kEnd = 2, kSubtable = 3, kInvalid = 4 };

constexpr std::uint32_t Entry(std::uint32_t kind, std::uint32_t value, std::uint32_t extra, std::uint32_t bits)
{
  return (value << 16) | (kind << 12) | (extra << 8) | bits;
}
constexpr std::uint32_t KindOf(std::uint32_t e)
{
  return (e >> 12) & 15;
}
constexpr unsigned BitsOf(std::uint32_t e)
{
  return e & 255;
}
constexpr unsigned ExtraOf(std::uint32_t e)
{
  return (e >> 8) & 15;
}
constexpr std::uint32_t ValueOf(std::uint32_t e)
{
  return e >> 16;
}

constexpr unsigned kLitLenBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLengthBits = 7;
constexpr int kMaxCodeLength = 15;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class TCodeKind : std::uint8_t { CodeLengths, LitLen, Dist };

std::uint32_t SymbolEntry(TCodeKind kind, unsigned symbol, unsigned bits)
{
  switch (kind) {
  case TCodeKind::CodeLengths: return Entry(kLiteral, symbol, 0, bits);
  case TCodeKind::LitLen:
    if (symbol < 256)
      return Entry(kLiteral, symbol, 0, bits);
    if (symbol == 256)
      return Entry(kEnd, 0, 0, bits);
    if (symbol < 286)
      return Entry(kBase, kLengthBase[symbol - 257], kLengthExtra[symbol - 257], bits);
    return Entry(kInvalid, 0, 0, bits);
  case TCodeKind::Dist:
    if (symbol < 30)
      return Entry(kBase, kDistBase[symbol], kDistExtra[symbol], bits);
    return Entry(kInvalid, 0, 0, bits);
  }
  return Entry(kInvalid, 0, 0, bits);
}

// Builds the decoding table of a canonical code from its code lengths, with zlib's rules: an
// over-subscribed set is refused, and so is an incomplete one, except a set of a single one-bit code (or,
// for lengths and distances, no code at all); the unused entries of those fail when met.
void BuildTable(const std::uint8_t* lengths, unsigned count, TCodeKind kind, unsigned tableBits,
                std::vector<std::uint32_t>& table)
{
  std::array<unsigned, kMaxCodeLength + 1> counts{};
  for (unsigned s = 0; s < count; ++s)
    ++counts[lengths[s]];
  counts[0] = 0;
  int maxLength = 0;
  int left = 1;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - int(counts[std::size_t(len)]);
    if (left < 0)
      throw TInflateFailed();
    if (counts[std::size_t(len)] != 0)
      maxLength = len;
  }
  if (left > 0 && maxLength != 0 && (kind == TCodeKind::CodeLengths || maxLength != 1))
    throw TInflateFailed();

  // Tables are built once a block: kept vectors, no clearing where the code fills every entry.
  const std::uint32_t primary = 1u << tableBits;
  table.resize(primary);
  if (left > 0)
    std::fill(table.begin(), table.end(), Entry(kInvalid, 0, 0, 0));
  std::array<unsigned, kMaxCodeLength + 2> next{};
  unsigned code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + counts[std::size_t(len - 1)]) << 1;
    next[std::size_t(len)] = code;
  }
  // The codes, bit-reversed: the stream sends them from their high bit, the bit buffer reads from its low.
  static constexpr auto kReversedBytes = [] {
    std::array<std::uint8_t, 256> r{};
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned i = 0; i < 8; ++i)
        r[v] = std::uint8_t(r[v] | (((v >> i) & 1u) << (7 - i)));
    return r;
  }();
  std::array<std::uint16_t, 288> reversed{};
  // The longest code behind each prefix that has longer codes, and those prefixes in the order first met
  // (a block's few long codes share even fewer prefixes: no walk over the whole table for them).
  std::array<std::uint8_t, 1u << kLitLenBits> longest;
  std::array<std::uint16_t, 288> prefixes;
  unsigned prefixCount = 0;
  const bool subtables = maxLength > int(tableBits);
  if (subtables)
    std::fill_n(longest.begin(), primary, std::uint8_t(0));
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0)
      continue;
    const unsigned c = next[len]++;
    const unsigned r = ((unsigned(kReversedBytes[c & 255]) << 8) | kReversedBytes[(c >> 8) & 255]) >> (16 - len);
    reversed[s] = std::uint16_t(r);
    if (len > tableBits) {
      std::uint8_t& l = longest[r & (primary - 1)];
      if (l == 0)
        prefixes[prefixCount++] = std::uint16_t(r & (primary - 1));
      l = std::max<std::uint8_t>(l, std::uint8_t(len));
    }
  }
  for (unsigned i = 0; i < prefixCount; ++i) {
    const std::uint32_t prefix = prefixes[i];
    const unsigned subBits = longest[prefix] - tableBits;
    table[prefix] = Entry(kSubtable, std::uint32_t(table.size()), subBits, tableBits);
    table.resize(table.size() + (std::size_t(1) << subBits), Entry(kInvalid, 0, 0, 0));
  }
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0)
      continue;
    const std::uint32_t r = reversed[s];
    if (len <= tableBits) {
      for (std::uint32_t i = r; i < primary; i += 1u << len)
        table[i] = SymbolEntry(kind, s, len);
    } else {
      const std::uint32_t sub = table[r & (primary - 1)];
      const std::uint32_t start = ValueOf(sub);
      const unsigned subBits = ExtraOf(sub);
      for (std::uint32_t i = r >> tableBits; i < (1u << subBits); i += 1u << (len - tableBits))
        table[start + i] = SymbolEntry(kind, s, len - tableBits);
    }
  }
}

inline std::uint64_t Load64(const std::uint8_t* p)
{
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // x86-64 and the other targets this builds for are little-endian
}

// Copies a match of len bytes from dist bytes back; may write up to 15 bytes past its end.
inline void CopyMatch(std::uint8_t* d, std::size_t dist, std::size_t len)
{
  const std::uint8_t* s = d - dist;
  if (dist >= 16) {
#if defined(__x86_64__)
    for (std::size_t i = 0; i < len; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
#else
    for (std::size_t i = 0; i < len; i += 8) {
      const std::uint64_t v = Load64(s + i);
      std::memcpy(d + i, &v, 8);
    }
#endif
  } else if (dist >= 8) {
    for (std::size_t i = 0; i < len; i += 8) {
      const std::uint64_t v = Load64(s + i);
      std::memcpy(d + i, &v, 8);
    }
  } else if (dist == 1) {
    const std::uint64_t v = 0x0101010101010101ull * s[0];
    for (std::size_t i = 0; i < len; i += 8)
      std::memcpy(d + i, &v, 8);
  } else {
    // A short period (a run of 2- to 7-byte pixels, say): the first 8 bytes a byte at a time, then words
    // from a whole number of periods back.
    for (std::size_t i = 0; i < 8; ++i)
      d[i] = s[i];
    const std::size_t step = 8 - 8 % dist;
    for (std::size_t i = 8; i < len; i += step) {
      const std::uint64_t v = Load64(d + i - step);
      std::memcpy(d + i, &v, 8);
    }
  }
}

}  // namespace

TPNGInflater::TPNGInflater(const std::uint8_t* input, std::size_t size) : FIn(input), FInEnd(input + size) {}

void TPNGInflater::SetOutput(std::uint8_t* out, std::size_t capacity, std::size_t position, std::size_t historyStart)
{
  FOut = out;
  FCapacity = capacity;
  FPos = position;
  FHistoryStart = historyStart;
}

std::size_t TPNGInflater::Slide(std::size_t keepFrom)
{
  const std::size_t from = std::max(keepFrom > kWindow ? keepFrom - kWindow : 0, FHistoryStart);
  std::memmove(FOut, FOut + from, FPos - from);
  FPos -= from;
  FHistoryStart = 0;  // every byte still held was output
  return from;
}

void TPNGInflater::Refill()
{
  if (FInEnd - FIn >= 8) {
    FBitBuf |= Load64(FIn) << FBitCount;
    FIn += (63 - FBitCount) >> 3;
    FBitCount |= 56;
    return;
  }
  while (FBitCount <= 56) {
    std::uint64_t byte = 0;
    if (FIn < FInEnd)
      byte = *FIn++;
    else
      ++FOverrun;
    FBitBuf |= byte << FBitCount;
    FBitCount += 8;
  }
}

std::uint32_t TPNGInflater::Take(unsigned count)
{
  if (FBitCount < count)
    Refill();
  const auto v = std::uint32_t(Bits(count));
  Drop(count);
  // Bits past the end of the data were made up: the stream was cut short.
  if (FOverrun * 8 > FBitCount)
    throw TInflateFailed();
  return v;
}

void TPNGInflater::ReadZlibHeader()
{
  const std::uint32_t cmf = Take(8);
  const std::uint32_t flg = Take(8);
  // Deflate, a window of at most 32 KiB, a valid check, no preset dictionary.
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 32) != 0)
    throw TInflateFailed();
  FHeaderRead = true;
}

void TPNGInflater::ReadBlockHeader()
{
  FFinal = Take(1) != 0;
  switch (Take(2)) {
  case 0: {
    Drop(FBitCount & 7);
    const std::uint32_t length = Take(16);
    const std::uint32_t inverse = Take(16);
    if ((length ^ 0xFFFFu) != inverse)
      throw TInflateFailed();
    // The stored bytes are copied straight from the input: the whole bytes still in the bit buffer go back.
    const std::size_t held = FBitCount / 8;
    if (held < FOverrun)
      throw TInflateFailed();
    FIn -= held - FOverrun;
    FOverrun = 0;
    FBitBuf = 0;
    FBitCount = 0;
    FStoredLeft = length;
    FBlock = TBlock::Stored;
    break;
  }
  case 1:
    BuildFixedTables();
    FBlock = TBlock::Huffman;
    break;
  case 2:
    ReadDynamicTables();
    FBlock = TBlock::Huffman;
    break;
  default: throw TInflateFailed();
  }
}

void TPNGInflater::BuildFixedTables()
{
  std::array<std::uint8_t, 288 + 32> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
  std::fill(lengths.begin() + 288, lengths.end(), 5);
  BuildTable(lengths.data(), 288, TCodeKind::LitLen, kLitLenBits, FLitLen);
  BuildTable(lengths.data() + 288, 32, TCodeKind::Dist, kDistBits, FDist);
}

void TPNGInflater::ReadDynamicTables()
{
  const unsigned litLenCount = Take(5) + 257;
  const unsigned distCount = Take(5) + 1;
  const unsigned codeLengthCount = Take(4) + 4;
  if (litLenCount > 286 || distCount > 30)
    throw TInflateFailed();
  std::array<std::uint8_t, 19> codeLengthLengths{};
  for (unsigned i = 0; i < codeLengthCount; ++i)
    codeLengthLengths[kCodeLengthOrder[i]] = std::uint8_t(Take(3));
  std::vector<std::uint32_t>& codeLengthTable = FCodeLengths;
  BuildTable(codeLengthLengths.data(), 19, TCodeKind::CodeLengths, kCodeLengthBits, codeLengthTable);

  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = litLenCount + distCount;
  for (unsigned i = 0; i < total;) {
    if (FBitCount < kCodeLengthBits)
      Refill();
    const std::uint32_t e = codeLengthTable[Bits(kCodeLengthBits)];
    if (KindOf(e) != kLiteral)
      throw TInflateFailed();
    Drop(BitsOf(e));
    const std::uint32_t symbol = ValueOf(e);
    if (symbol < 16) {
      lengths[i++] = std::uint8_t(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (i == 0)
        throw TInflateFailed();
      value = lengths[i - 1];
      repeat = 3 + Take(2);
    } else if (symbol == 17) {
      repeat = 3 + Take(3);
    } else {
      repeat = 11 + Take(7);
    }
    if (i + repeat > total)
      throw TInflateFailed();
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (FOverrun * 8 > FBitCount)
    throw TInflateFailed();
  // A block must be able to end.
  if (lengths[256] == 0)
    throw TInflateFailed();
  BuildTable(lengths.data(), litLenCount, TCodeKind::LitLen, kLitLenBits, FLitLen);
  BuildTable(lengths.data() + litLenCount, distCount, TCodeKind::Dist, kDistBits, FDist);
}

void TPNGInflater::InflateStored(std::size_t mark)
{
  while (FStoredLeft > 0 && FPos < mark) {
    const std::size_t count = std::min({FStoredLeft, mark - FPos, FCapacity - FPos, std::size_t(FInEnd - FIn)});
    if (count == 0) {
      if (FPos == FCapacity)
        return;
      throw TInflateFailed();  // the input ends inside the block
    }
    std::memcpy(FOut + FPos, FIn, count);
    FIn += count;
    FPos += count;
    FStoredLeft -= count;
  }
  if (FStoredLeft == 0)
    FBlock = TBlock::Header;
}

void TPNGInflater::InflateHuffman(std::size_t mark)
{
  const std::uint32_t* litLen = FLitLen.data();
  const std::uint32_t* dist = FDist.data();
  std::uint8_t* const out = FOut;
  std::size_t pos = FPos;
  std::uint64_t bitBuf = FBitBuf;
  unsigned bitCount = FBitCount;
  const std::uint8_t* in = FIn;
  // Locals, not members: every byte stored through out could alias a member, which would then be read again.
  const std::uint8_t* const inEnd = FInEnd;
  const std::size_t historyStart = FHistoryStart;

  // The fast loop: at least 8 input bytes for a whole-word refill, which gives the 48 bits a literal pair or
  // a length with its distance take at most, and room for a match with its whole-word copy.
  const std::size_t fastEnd = FCapacity >= kSlack ? FCapacity - kSlack : 0;
  const std::size_t fastMark = std::min(mark, fastEnd);
  constexpr std::uint64_t kLitLenMask = (1u << kLitLenBits) - 1;
  const auto refill = [&] {
    bitBuf |= Load64(in) << bitCount;
    in += (63 - bitCount) >> 3;
    bitCount |= 56;
  };
  // A bits-wide field and what follows it, taken at once: the base plus the extra bits behind the code.
  const auto take = [&](std::uint32_t entry) {
    const unsigned code = BitsOf(entry);
    const unsigned all = code + ExtraOf(entry);
    const std::size_t value = ValueOf(entry) + std::size_t((bitBuf & ((std::uint64_t(1) << all) - 1)) >> code);
    bitBuf >>= all;
    bitCount -= all;
    return value;
  };
  // The entry of the next symbol is looked up before the refill (which only adds bits above those it
  // reads), so the lookup overlaps the rest of the step.
  if (pos < fastMark && inEnd - in >= 8)
    refill();
  std::uint32_t e = litLen[bitBuf & kLitLenMask];
  while (pos < fastMark && inEnd - in >= 8) {
    if (KindOf(e) == kLiteral) {
      // Up to four literals without refilling: a literal found in the first table takes at most
      // kLitLenBits bits, so four of them leave 56 - 44 bits, enough to look up the next symbol.
      for (int n = 0; n < 4 && KindOf(e) == kLiteral; ++n) {
        bitBuf >>= BitsOf(e);
        bitCount -= BitsOf(e);
        out[pos++] = std::uint8_t(ValueOf(e));
        e = litLen[bitBuf & kLitLenMask];
      }
      refill();
      continue;
    }
    if (KindOf(e) == kSubtable) {
      bitBuf >>= kLitLenBits;
      bitCount -= kLitLenBits;
      e = litLen[ValueOf(e) + (bitBuf & ((1u << ExtraOf(e)) - 1))];
      if (KindOf(e) == kLiteral) {
        bitBuf >>= BitsOf(e);
        bitCount -= BitsOf(e);
        out[pos++] = std::uint8_t(ValueOf(e));
        refill();
        e = litLen[bitBuf & kLitLenMask];
        continue;
      }
    }
    if (KindOf(e) != kBase) {
      FPos = pos;
      FBitBuf = bitBuf;
      FBitCount = bitCount;
      FIn = in;
      if (KindOf(e) == kEnd) {
        Drop(BitsOf(e));
        FBlock = TBlock::Header;
        return;
      }
      throw TInflateFailed();
    }
    const std::size_t length = take(e);
    std::uint32_t d = dist[bitBuf & ((1u << kDistBits) - 1)];
    if (KindOf(d) == kSubtable) {
      bitBuf >>= kDistBits;
      bitCount -= kDistBits;
      d = dist[ValueOf(d) + (bitBuf & ((1u << ExtraOf(d)) - 1))];
    }
    if (KindOf(d) != kBase)
      throw TInflateFailed();
    const std::size_t distance = take(d);
    if (distance > pos - historyStart)
      throw TInflateFailed();
    refill();
    e = litLen[bitBuf & kLitLenMask];
    CopyMatch(out + pos, distance, length);
    pos += length;
  }
  FPos = pos;
  FBitBuf = bitBuf;
  FBitCount = bitCount;
  FIn = in;

  // The careful loop, near the end of the input or of the buffer: a symbol at a time, output cut at the
  // buffer's end (the rest of the stream is not needed then).
  while (FPos < mark && FPos < FCapacity) {
    if (FBitCount < 48)
      Refill();
    std::uint32_t e = FLitLen[Bits(kLitLenBits)];
    if (KindOf(e) == kSubtable) {
      Drop(kLitLenBits);
      e = FLitLen[ValueOf(e) + Bits(ExtraOf(e))];
    }
    const std::uint32_t kind = KindOf(e);
    if (kind == kInvalid)
      throw TInflateFailed();
    Drop(BitsOf(e));
    if (kind == kLiteral) {
      if (FOverrun * 8 > FBitCount)
        throw TInflateFailed();
      FOut[FPos++] = std::uint8_t(ValueOf(e));
      continue;
    }
    if (kind == kEnd) {
      if (FOverrun * 8 > FBitCount)
        throw TInflateFailed();
      FBlock = TBlock::Header;
      return;
    }
    const std::size_t length = ValueOf(e) + Bits(ExtraOf(e));
    Drop(ExtraOf(e));
    std::uint32_t d = FDist[Bits(kDistBits)];
    if (KindOf(d) == kSubtable) {
      Drop(kDistBits);
      d = FDist[ValueOf(d) + Bits(ExtraOf(d))];
    }
    if (KindOf(d) != kBase)
      throw TInflateFailed();
    Drop(BitsOf(d));
    const std::size_t distance = ValueOf(d) + Bits(ExtraOf(d));
    Drop(ExtraOf(d));
    if (FOverrun * 8 > FBitCount || distance > FPos - FHistoryStart)
      throw TInflateFailed();
    const std::size_t count = std::min(length, FCapacity - FPos);
    for (std::size_t i = 0; i < count; ++i)
      FOut[FPos + i] = FOut[FPos + i - distance];
    FPos += count;
  }
}

void TPNGInflater::InflateTo(std::size_t mark)
{
  mark = std::min(mark, FCapacity);
  if (!FHeaderRead)
    ReadZlibHeader();
  while (FPos < mark) {
    switch (FBlock) {
    case TBlock::Header:
      if (FFinal)
        throw TInflateFailed();  // the stream ended before the output did
      ReadBlockHeader();
      break;
    case TBlock::Stored: InflateStored(mark); break;
    case TBlock::Huffman: InflateHuffman(mark); break;
    case TBlock::Done: throw TInflateFailed();
    }
  }
}
