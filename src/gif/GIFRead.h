#pragma once
// Stream helpers of the reading side.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Streams.h"

// Reads n bytes; fewer → "Premature end of data".
void ReadCheck(TStream& stream, void* buffer, std::int64_t n);
// Reads one byte; 0 at the end of the stream (which ends every loop that uses it).
std::uint8_t ReadByte(TStream& stream);
// Data sub-blocks into strings (one per sub-block, cut at the first zero byte).
void ReadStrings(TStream& stream, std::vector<std::string>& list);
