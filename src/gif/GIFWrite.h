#pragma once
// Stream helpers of the writing side.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Streams.h"

void WriteByte(TStream& stream, std::uint8_t b);
// Strings into data sub-blocks, then the block terminator.
void WriteStrings(TStream& stream, const std::vector<std::string>& list);
