#pragma once
// Builds GIF streams byte by byte for the tests: each piece is named after the block it stands for, and
// LZW data is given as its codes with their widths, packed least significant bit first into sub-blocks.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Streams.h"

struct TGIFBytes {
  std::vector<std::uint8_t> Bytes;

  TGIFBytes& Raw(std::initializer_list<int> bytes)
  {
    for (int b : bytes)
      Bytes.push_back(std::uint8_t(b));
    return *this;
  }
  TGIFBytes& Append(const std::vector<std::uint8_t>& bytes)
  {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TGIFBytes& Text(const std::string& s)
  {
    Bytes.insert(Bytes.end(), s.begin(), s.end());
    return *this;
  }
  TGIFBytes& Word(int v) { return Raw({v & 0xFF, (v >> 8) & 0xFF}); }

  // "GIF89a" and a logical screen descriptor; a global table when colours are given (2^(k+1) entries).
  TGIFBytes& Header(int width, int height, const std::vector<std::uint32_t>& colours = {}, const char* sig = "GIF89a")
  {
    Text(sig).Word(width).Word(height);
    if (colours.empty())
      return Raw({0x00, 0, 0});
    int k = 0;
    while ((2 << k) < int(colours.size()))
      ++k;
    Raw({0x80 | k, 0, 0});
    return Table(colours, 2 << k);
  }
  // Colours as 0xRRGGBB, padded with black to n entries.
  TGIFBytes& Table(const std::vector<std::uint32_t>& colours, int n)
  {
    for (int i = 0; i < n; ++i) {
      const std::uint32_t c = i < int(colours.size()) ? colours[std::size_t(i)] : 0;
      Raw({int(c >> 16) & 0xFF, int(c >> 8) & 0xFF, int(c) & 0xFF});
    }
    return *this;
  }
  TGIFBytes& Descriptor(int left, int top, int width, int height, int packed = 0)
  {
    return Raw({0x2C}).Word(left).Word(top).Word(width).Word(height).Raw({packed});
  }
  // Graphic control extension: 21 F9 04 packed delay(2) transparent-index 00.
  TGIFBytes& Control(int packed, int transparentIndex, int delay = 0)
  {
    return Raw({0x21, 0xF9, 0x04, packed}).Word(delay).Raw({transparentIndex, 0x00});
  }
  TGIFBytes& Comment(const std::string& text)
  {
    Raw({0x21, 0xFE, int(text.size())});
    return Text(text).Raw({0});
  }
  // Minimum code size byte, the codes (value, width) packed LSB first, cut into sub-blocks of at most
  // subBlockSize bytes (1 to 255), and the block terminator.
  TGIFBytes& Codes(int minCodeSize, const std::vector<std::pair<int, int>>& codes, bool terminator = true,
                   int subBlockSize = 255)
  {
    Raw({minCodeSize});
    std::vector<std::uint8_t> packed;
    std::uint32_t bucket = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
      bucket |= std::uint32_t(code) << bits;
      bits += width;
      while (bits >= 8) {
        packed.push_back(std::uint8_t(bucket));
        bucket >>= 8;
        bits -= 8;
      }
    }
    if (bits > 0)
      packed.push_back(std::uint8_t(bucket));
    SubBlocks(packed, subBlockSize);
    if (terminator)
      Bytes.push_back(0);
    return *this;
  }
  // Bytes as data sub-blocks of at most subBlockSize bytes each (no terminator).
  TGIFBytes& SubBlocks(const std::vector<std::uint8_t>& bytes, int subBlockSize)
  {
    const auto size = std::size_t(subBlockSize);
    for (std::size_t i = 0; i < bytes.size(); i += size) {
      const std::size_t n = std::min(size, bytes.size() - i);
      Bytes.push_back(std::uint8_t(n));
      Bytes.insert(Bytes.end(), bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + n));
    }
    return *this;
  }
  TGIFBytes& Trailer() { return Raw({0x3B}); }
};

// All codes of one width.
inline std::vector<std::pair<int, int>> CodesOf(int width, std::initializer_list<int> codes)
{
  std::vector<std::pair<int, int>> result;
  for (int c : codes)
    result.emplace_back(c, width);
  return result;
}

inline std::vector<std::pair<int, int>> operator+(std::vector<std::pair<int, int>> a,
                                                  const std::vector<std::pair<int, int>>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An image with its warnings collected.
struct TLoadedGIF {
  TGIFImage Image;
  std::vector<std::string> Warnings;
  TLoadedGIF()
  {
    Image.OnWarning = [this](TObject*, TGIFSeverity, const std::string& message) { Warnings.push_back(message); };
  }
  void Load(const std::vector<std::uint8_t>& bytes)
  {
    TMemoryStream stream;
    stream.SetData(bytes);
    Image.LoadFromStream(stream);
  }
  std::vector<std::uint8_t> Pixels(int frame)
  {
    TGIFSubImage* f = Image.GetImages().GetImage(frame);
    return std::vector<std::uint8_t>(f->GetData(), f->GetData() + f->GetDataSize());
  }
};
