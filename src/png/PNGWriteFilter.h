#pragma once
// Row filtering for the PNG encoder: the five filter types of the PNG standard (section 9.2) and the
// adaptive choice between them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Which filter types the encoder applies: every one, chosen per row, or one fixed type for every row.
enum class TPNGFilterChoice : std::uint8_t { fcAdaptive, fcNone, fcSub, fcUp, fcAverage, fcPaeth };
using enum TPNGFilterChoice;

// The setting Filter (0 adaptive, 1 None ... 5 Paeth; anything else adaptive) as a choice.
TPNGFilterChoice PNGFilterChoiceOf(int filter);

// Score of a filtered row: every byte read as a signed value and made positive, summed.
std::uint64_t PNGRowScore(std::span<const std::uint8_t> bytes);

// Filters raw rows for one encode. A row buffer holds a filter byte (0) followed by the row's bytes;
// the previous row is always the raw, unfiltered one (all zero before the first row of a pass).
class TPNGRowFilter {
public:
  // maxRowBytes: the longest row without its filter byte; bytesPerPixel: the distance to the "left"
  // byte, at least 1.
  TPNGRowFilter(TPNGFilterChoice choice, std::size_t maxRowBytes, int bytesPerPixel);

  // Filters the first rowBytes bytes behind the filter bytes of current (with previous above it) and
  // returns the chosen buffer: filter type byte followed by rowBytes filtered bytes. The result may
  // be current itself (type None); it stays valid until the next call.
  std::span<const std::uint8_t> Filter(std::span<const std::uint8_t> current, std::span<const std::uint8_t> previous,
                                       std::size_t rowBytes);

private:
  TPNGFilterChoice FChoice;
  std::size_t FBytesPerPixel;
  // Candidate rows for Sub, Up, Average and Paeth, each led by its filter type byte.
  std::vector<std::uint8_t> FCandidates[4];
};
