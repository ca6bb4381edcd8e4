#pragma once
// The platform's exception classes. The platform speaks the user's language: its texts are Japanese.

#include <stdexcept>
#include <string>
#include <utility>

// Base of every exception the program raises; Message() is what a message box shows. Cause() is the system's
// or the library's own word for what went wrong ("Permission denied"), empty when there is none: the companion
// prints it after the message, the windows show the message alone.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  Exception(const std::string& message, std::string cause) : std::runtime_error(message), FCause(std::move(cause)) {}
  std::string Message() const { return what(); }
  const std::string& Cause() const { return FCause; }

private:
  std::string FCause;
};

// The silent exception: it ends an operation without a message.
class EAbort : public Exception {
  using Exception::Exception;
};
class EOutOfMemory : public Exception {
  using Exception::Exception;
};
class EOutOfResources : public Exception {
  using Exception::Exception;
};
class EConvertError : public Exception {
  using Exception::Exception;
};
class EInvalidOperation : public Exception {
  using Exception::Exception;
};
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
  using Exception::Exception;
};
class EStreamError : public Exception {
  using Exception::Exception;
};
class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};
class EJPEG : public EInvalidGraphic {
  using EInvalidGraphic::EInvalidGraphic;
};

// Fixed texts of the platform. Texts with %s take a run-time value through Format().
namespace PlatformText {
inline constexpr const char* SOutOfMemory = "メモリが不足しています";
inline constexpr const char* SImageTooLarge = "画像が大きすぎます";
inline constexpr const char* SAssignError = "%s を %s に代入できません";
inline constexpr const char* SInvalidPixelFormat = "無効なピクセル フォーマットです";
inline constexpr const char* SScanLine = "スキャンライン のインデックスが範囲を越えました";
inline constexpr const char* SInvalidBitmap = "ビットマップ イメージが無効です";
inline constexpr const char* SUnknownExtension = "不明なピクチャ ファイル拡張子です (.%s)";
inline constexpr const char* SReadError = "ストリームの読み込みエラー";
inline constexpr const char* SWriteError = "ストリームの書き込みエラー";
inline constexpr const char* SSeekNotImplemented = "ストリームはシークできません";
inline constexpr const char* SFOpenError = "ファイル %s を開けません";
inline constexpr const char* SFCreateError = "ファイル %s を作成できません";
inline constexpr const char* SNotRegularFile = "ファイル %s は通常のファイルではありません";
inline constexpr const char* SJPEGError = "JPEG エラー #%s";
inline constexpr const char* SJPEGTooManyScans = "JPEG のスキャン数が多すぎます";
}  // namespace PlatformText

// The message of an error, followed by ": " and its cause when it has one (what the companion prints).
std::string MessageWithCause(const std::exception& error);

// Replaces each %s of text, in order, with the next argument.
std::string Format(const char* text, std::initializer_list<std::string> args);
