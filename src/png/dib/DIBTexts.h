#pragma once
// The image container's exception class and its fixed texts.

#include "platform/Exceptions.h"

class EGLDCustomDIB : public Exception {
  using Exception::Exception;
};

// Pixels are ordinary memory and palettes are values here: the container makes no device contexts or
// palette handles, so their failures have no texts.
namespace DIBText {
// CheckImage puts the operation's name in front of this.
inline constexpr const char* SNotImage = ": not Image";
inline constexpr const char* SErrSpecificType = "SetUnitSpecifier: err Specific Type";
inline constexpr const char* SGetPaletteHandleNoImage = "GetPaletteHandle: not Image Data!";
inline constexpr const char* SSetPaletteHandleNoImage = "SetPaletteHandle: not Image Data!";
inline constexpr const char* SGetPaletteColorNoImage = "GetPaletteColor: not Image Data!";
inline constexpr const char* SGetPaletteColorIndexOver = "GetPaletteColor: Palette Index Over";
inline constexpr const char* SGetNearestPaletteIndexNoImage = "GetNearestPaletteIndex: not Image Data!";
inline constexpr const char* SRectSaveToStreamParam = "RectSaveToStream: error param";
}  // namespace DIBText
