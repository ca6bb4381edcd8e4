#pragma once
// The shell's fixed texts: captions, messages, dialog filters. The interface is Japanese.

namespace AppText {
inline constexpr const char* STitle = "Duomira";

inline constexpr const char* SUnsupportedFile = "対応していないファイルです";
inline constexpr const char* SOpenFailed = "ファイルを開くのに失敗しました";

inline constexpr const char* SFirstSizePrefix = "1枚目の画像 横=";
inline constexpr const char* SSecondSizePrefix = "2枚目の画像 横=";
inline constexpr const char* SHeightSeparator = " 縦=";

// The open dialog's filter names its patterns after this (the save dialog's entries are in the format rows,
// ImageFormats.cpp).
inline constexpr const char* SOpenFilterTitle = "画像ファイル";

// Captions of the main window.
inline constexpr const char* SOpenFirst = "1枚目を開く(&O)";
inline constexpr const char* SOpenSecond = "2枚目を開く(&O)";
inline constexpr const char* SSave = "保存(&S)";
inline constexpr const char* SComposite = "合成(&T)";
inline constexpr const char* SFileMenu = "ファイル(&F)";
inline constexpr const char* SExit = "終了(&E)";
inline constexpr const char* SPictureMenu = "画像(&P)";
inline constexpr const char* SMosaic1 = "モザイク1(&M)";
inline constexpr const char* SMosaic2 = "モザイク2(&M)";
inline constexpr const char* SSepia = "セピア(&S)";
inline constexpr const char* SMonochrome = "モノクロ(&M)";
inline constexpr const char* SBlur = "ぼかす(&B)";
inline constexpr const char* SMirror = "反転(&H)";
inline constexpr const char* SNegative = "ネガティブ反転(&N)";

// Names the windows' controls give screen readers, in the windows' own words; no visible text changes.
inline constexpr const char* SNameFirstFile = "1枚目の画像のファイル名";
inline constexpr const char* SNameSecondFile = "2枚目の画像のファイル名";
inline constexpr const char* SNameFirstImage = "1枚目の画像";
inline constexpr const char* SNameSecondImage = "2枚目の画像";
inline constexpr const char* SNameResult = "合成の結果";
inline constexpr const char* SNameOpenFirstDialog = "1枚目を開く";
inline constexpr const char* SNameOpenSecondDialog = "2枚目を開く";
inline constexpr const char* SNameSaveDialog = "保存";

// The progress window.
inline constexpr const char* SPleaseWait = "少々お待ちください";

// The font the windows are designed for, and its metric twin on Linux.
inline constexpr const char* SFontName = "ＭＳ Ｐゴシック";
inline constexpr const char* SFontSubstitute = "IPAPGothic";
}  // namespace AppText
