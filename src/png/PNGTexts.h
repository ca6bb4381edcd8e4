#pragma once
// Exception classes and fixed texts of the PNG decoder (EGLDPNG), the encoder (EGSVPNG) and the PNG
// graphic class (ESyPNG).

#include "platform/Exceptions.h"

class EGLDPNG : public Exception {
  using Exception::Exception;
};
class EGSVPNG : public Exception {
  using Exception::Exception;
};
class ESyPNG : public Exception {
  using Exception::Exception;
};

namespace PNGText {
// Decoder (EGLDPNG).
inline constexpr const char* SNotPNGFormat = "PNG LoadStream: Not PNG Format";
inline constexpr const char* SZLIBError = "PNG LoadStream: ZLIB Error";
inline constexpr const char* STwoIHDR = "PNG LoadStream: appear two IHDR";
inline constexpr const char* SErrorColorType = "PNG LoadStream: Error ColorType";
inline constexpr const char* SErrorGreyBitdepth = "PNG LoadStream: Error Bitdepth";
inline constexpr const char* SNotUseAlphaChannel = "PNG LoadStream: not Use AlphaChannel";
inline constexpr const char* SErrorBitDepth = "PNG LoadStream: Error BitDepth";
inline constexpr const char* SNotSupportCompression = "PNG LoadStream: not support Compression";
inline constexpr const char* SNotSupportFilterMethod = "PNG LoadStream: not supprt Filter";
inline constexpr const char* SNotInterlaceType = "PNG LoadStream: not interlace type";
inline constexpr const char* SErrorPLTE = "PNG LoadStream: Error PLTE";
inline constexpr const char* SPaletteSizeError = "PNG LoadStream: palettesize error";
inline constexpr const char* SPaletteLengthOver = "PNG LoadStream: palette length over";
inline constexpr const char* SErrortRNS = "PNG LoadStream: error tRNS";
inline constexpr const char* SErrorTransColor = "PNG LoadStream: error TransColor";
inline constexpr const char* SErrorbKGD = "PNG LoadStream: error bKGD";
inline constexpr const char* SErrorBGColor = "PNG LoadStream: error BGColor";
inline constexpr const char* SErrorBGColorIndex = "PNG LoadStream: error BGColorIndex";
inline constexpr const char* SErrorgAMA = "PNG LoadStream: error gAMA";
inline constexpr const char* SErrorpHYs = "PNG LoadStream: error pHYs";
inline constexpr const char* SErroroFFs = "PNG LoadStream: error oFFs";
inline constexpr const char* SErrortEXt = "PNG LoadStream: error tEXt";
inline constexpr const char* SErrorTextKey = "PNG LoadStream: error textkey";
inline constexpr const char* SErrorzTXt = "PNG LoadStream: error zEXt";
inline constexpr const char* SErrorTextZLIB = "PNG LoadStream: error ZLIB";
inline constexpr const char* SErrorIENDSize = "PNG LoadStream: error IEND size";
inline constexpr const char* STwoIDAT = "PNG LoadStream: appear two IDAT";
inline constexpr const char* SNotNextIDAT = "not next IDAT Chunk";
inline constexpr const char* SInflateError = "PNG LoadStream: zlib error";
inline constexpr const char* SNotSupportFilter = "PNG LoadStream: not support Filter";
inline constexpr const char* SErrorPaletteLength = "PNG Loadstream: error palette length";
// A file that ends without image data holds no picture.
inline constexpr const char* SNoImageData = "PNG LoadStream: no image data";
// A width or height of 0.
inline constexpr const char* SErrorImageSize = "PNG LoadStream: error image size";

// Encoder (EGSVPNG).
inline constexpr const char* SSupportBitCount = "PNG SaveStream: support BitCount";
inline constexpr const char* SSaveZLIBError = "PNG SaveStream: error ZLIB";
// A picture without pixels (0 wide or 0 high) cannot be a PNG file.
inline constexpr const char* SSaveEmptyImage = "PNG SaveStream: empty image";
// What a save's progress reports say it is doing.
inline constexpr const char* SProgressSaving = "Saving...";
// The 40 characters that the private syPg chunk carries, padded with zeros to 64 bytes.
inline constexpr const char* SsyPgIdentification = "Duomira PNG encoder for picture blending";

// Settings of TSyPNG (ESyPNG).
inline constexpr const char* SErrorFilterType = "SyPNG: error Filter type";
inline constexpr const char* SErrorCompressionLevel = "SyPNG: error CompressionLevel";

// The text of the progress reports of a load (none: the percentage says it all).
inline constexpr const char* SProgressLoading = "";

// Registration with the platform picture.
inline constexpr const char* SPNGDescription = "Portable Network Graphics";
}  // namespace PNGText
