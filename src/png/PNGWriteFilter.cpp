#include "png/PNGWriteFilter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "png/PNGCommon.h"

namespace {

constexpr std::uint8_t kTypeSub = PNGFilterSub;
constexpr std::uint8_t kTypeUp = PNGFilterUp;
constexpr std::uint8_t kTypeAverage = PNGFilterAverage;

// A candidate is made in blocks so that the loops stay simple enough to vectorise; the running score
// is compared with the best one after each block. Scores only grow, so stopping after the block in
// which the score passed the best gives the same choice as stopping at the very byte.
constexpr std::size_t kBlock = 1024;

inline unsigned SignedMagnitude(std::uint8_t v)
{
  return unsigned(std::abs(int(std::int8_t(v))));
}

// out[i] = raw[i] - prediction for i in [begin, end); every i has i >= bpp, so left and upper left exist.
// Returns the score of the bytes made.
template <std::uint8_t Type>
unsigned FilterRange(std::uint8_t* out, const std::uint8_t* raw, const std::uint8_t* prior, std::size_t begin,
                     std::size_t end, std::size_t bpp)
{
  unsigned score = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::uint8_t v;
    if constexpr (Type == kTypeSub) {
      v = std::uint8_t(raw[i] - raw[i - bpp]);
    } else if constexpr (Type == kTypeUp) {
      v = std::uint8_t(raw[i] - prior[i]);
    } else if constexpr (Type == kTypeAverage) {
      v = std::uint8_t(raw[i] - ((unsigned(raw[i - bpp]) + unsigned(prior[i])) >> 1));
    } else {
      const std::uint8_t predicted = PaethPredictor(raw[i - bpp], prior[i], prior[i - bpp]);
      v = std::uint8_t(raw[i] - predicted);
    }
    out[i] = v;
    score += SignedMagnitude(v);
  }
  return score;
}

// The first bpp bytes: left and upper left count as 0.
template <std::uint8_t Type>
unsigned FilterHead(std::uint8_t* out, const std::uint8_t* raw, const std::uint8_t* prior, std::size_t end)
{
  unsigned score = 0;
  for (std::size_t i = 0; i < end; ++i) {
    std::uint8_t v;
    if constexpr (Type == kTypeSub) {
      v = raw[i];
    } else if constexpr (Type == kTypeUp) {
      v = std::uint8_t(raw[i] - prior[i]);
    } else if constexpr (Type == kTypeAverage) {
      v = std::uint8_t(raw[i] - (prior[i] >> 1));
    } else {
      v = std::uint8_t(raw[i] - PaethPredictor(0, prior[i], 0));
    }
    out[i] = v;
    score += SignedMagnitude(v);
  }
  return score;
}

// Makes one candidate into out (behind its type byte). Stops once the running score exceeds limit;
// returns the score, or a value above limit when it stopped.
template <std::uint8_t Type>
std::uint64_t MakeCandidate(std::uint8_t* out, const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n,
                            std::size_t bpp, std::uint64_t limit)
{
  const std::size_t head = std::min(bpp, n);
  std::uint64_t score = FilterHead<Type>(out, raw, prior, head);
  for (std::size_t begin = head; begin < n; begin += kBlock) {
    if (score > limit)
      return score;
    score += FilterRange<Type>(out, raw, prior, begin, std::min(n, begin + kBlock), bpp);
  }
  return score;
}

using TMakeCandidate = std::uint64_t (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t,
                                         std::size_t, std::uint64_t);

constexpr TMakeCandidate kMakers[4] = {MakeCandidate<kTypeSub>, MakeCandidate<kTypeUp>, MakeCandidate<kTypeAverage>,
                                       MakeCandidate<PNGFilterPaeth>};

}  // namespace

TPNGFilterChoice PNGFilterChoiceOf(int filter)
{
  switch (filter) {
  case 1: return fcNone;
  case 2: return fcSub;
  case 3: return fcUp;
  case 4: return fcAverage;
  case 5: return fcPaeth;
  default: return fcAdaptive;
  }
}

std::uint64_t PNGRowScore(std::span<const std::uint8_t> bytes)
{
  std::uint64_t score = 0;
  for (std::size_t begin = 0; begin < bytes.size(); begin += kBlock) {
    unsigned block = 0;
    const std::size_t end = std::min(bytes.size(), begin + kBlock);
    for (std::size_t i = begin; i < end; ++i)
      block += SignedMagnitude(bytes[i]);
    score += block;
  }
  return score;
}

TPNGRowFilter::TPNGRowFilter(TPNGFilterChoice choice, std::size_t maxRowBytes, int bytesPerPixel)
    : FChoice(choice), FBytesPerPixel(std::size_t(std::max(bytesPerPixel, 1)))
{
  for (int k = 0; k < 4; ++k) {
    const bool used = choice == fcAdaptive || int(choice) == k + 2;
    if (!used)
      continue;
    FCandidates[k].assign(maxRowBytes + 1, 0);
    FCandidates[k][0] = std::uint8_t(kTypeSub + k);
  }
}

std::span<const std::uint8_t> TPNGRowFilter::Filter(std::span<const std::uint8_t> current,
                                                    std::span<const std::uint8_t> previous, std::size_t rowBytes)
{
  const std::uint8_t* raw = current.data() + 1;
  const std::uint8_t* prior = previous.data() + 1;
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

  if (FChoice == fcNone)
    return current.first(rowBytes + 1);
  if (FChoice != fcAdaptive) {
    const int k = int(FChoice) - 2;
    kMakers[k](FCandidates[k].data() + 1, raw, prior, rowBytes, FBytesPerPixel, kNoLimit);
    return std::span<const std::uint8_t>(FCandidates[k]).first(rowBytes + 1);
  }

  // None first, then Sub, Up, Average, Paeth; a later type wins only with a strictly lower score.
  std::uint64_t best = PNGRowScore(current.subspan(1, rowBytes));
  int winner = -1;
  for (int k = 0; k < 4 && best > 0; ++k) {
    const std::uint64_t score = kMakers[k](FCandidates[k].data() + 1, raw, prior, rowBytes, FBytesPerPixel, best);
    if (score < best) {
      best = score;
      winner = k;
    }
  }
  if (winner < 0)
    return current.first(rowBytes + 1);
  return std::span<const std::uint8_t>(FCandidates[winner]).first(rowBytes + 1);
}
