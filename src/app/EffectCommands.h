#pragma once
// The effects the program applies to the result, in the order of the picture menu: for each the menu item
// of the window with its caption (in AppTexts.h), the name the companion takes after --effect, and what it
// does to the view. The window's menu and the companion's --effect and usage are made from these rows; the
// companion's manual page, its bash completion and the README name the effects too.

#include <cstddef>
#include <iterator>
#include <string_view>

#include "app/AppTexts.h"
#include "effects/TurboImage.h"

struct TEffectCommand {
  const char* ItemName = "";  // the window's menu item
  const char* Caption = "";
  const char* CliName = "";
  void (*Apply)(TTurboImage& view) = nullptr;
};

inline constexpr TEffectCommand kEffectCommands[] = {
    {"mozaiku1", AppText::SMosaic1, "mosaic2", [](TTurboImage& view) { view.Mosaic(2); }},
    {"mozaiku2", AppText::SMosaic2, "mosaic4", [](TTurboImage& view) { view.Mosaic(4); }},
    {"sepia1", AppText::SSepia, "sepia", [](TTurboImage& view) { view.Sepia(); }},
    {"monokuro1", AppText::SMonochrome, "mono", [](TTurboImage& view) { view.GrayScale(); }},
    {"bokasi1", AppText::SBlur, "blur", [](TTurboImage& view) { view.Blur(); }},
    {"hanten1", AppText::SMirror, "mirror", [](TTurboImage& view) { view.Reverse(); }},
    {"negative1", AppText::SNegative, "negative", [](TTurboImage& view) { view.Negative(); }},
};

// The row of the effect whose menu item is itemName, found while compiling: a name without a row does not
// compile.
consteval std::size_t EffectIndex(std::string_view itemName)
{
  for (std::size_t i = 0; i < std::size(kEffectCommands); ++i)
    if (itemName == kEffectCommands[i].ItemName)
      return i;
  throw "no effect has this menu item";
}

// The effect the companion calls cliName, or nullptr.
inline const TEffectCommand* FindEffectCommand(std::string_view cliName)
{
  for (const TEffectCommand& effect : kEffectCommands)
    if (cliName == effect.CliName)
      return &effect;
  return nullptr;
}
