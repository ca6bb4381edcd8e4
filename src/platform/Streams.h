#pragma once
// Byte streams: the abstract TStream with its checked ReadBuffer/WriteBuffer, a growable memory
// stream and a file stream that opens regular files only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Types.h"

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };
using enum TSeekOrigin;

class TStream : public TObject {
public:
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
  virtual std::int64_t GetSize();
  virtual void SetSize(std::int64_t size);

  // Reads exactly count bytes or raises EReadError.
  void ReadBuffer(void* buffer, std::int64_t count);
  // Writes exactly count bytes or raises EWriteError.
  void WriteBuffer(const void* buffer, std::int64_t count);
  // A hint that count more bytes will be written at the position: memory streams then grow once.
  virtual void Reserve(std::int64_t /*count*/) {}
  // The whole contents, for a stream that holds them in memory (valid until the stream changes), so that a
  // reader can take them where they are; empty for other streams.
  virtual std::span<const std::uint8_t> HeldBytes() { return {}; }

  std::string ClassName() const override { return "TStream"; }
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return std::int64_t(FData.size()); }
  void SetSize(std::int64_t size) override;
  void Reserve(std::int64_t count) override;

  void Clear();
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);
  void SetData(std::span<const std::uint8_t> bytes);

  std::uint8_t* Memory() { return FData.data(); }
  const std::vector<std::uint8_t>& Data() const { return FData; }
  std::span<const std::uint8_t> HeldBytes() override { return FData; }
  std::string ClassName() const override { return "TMemoryStream"; }

private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

// A read-only stream over bytes owned by someone else (fuzz targets, clipboard blocks).
class TReadOnlyMemoryStream : public TStream {
public:
  explicit TReadOnlyMemoryStream(std::span<const std::uint8_t> bytes) : FData(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return std::int64_t(FData.size()); }
  std::span<const std::uint8_t> HeldBytes() override { return FData; }
  std::string ClassName() const override { return "TReadOnlyMemoryStream"; }

private:
  std::span<const std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

// Reads another stream (not owned) through a buffer of 64 KiB, from the source's position on: a reader
// that takes a few bytes at a time then calls the source once per buffer, not once per read, and a
// skip within the buffer costs nothing. Reads of a buffer's size or more go straight to the caller's
// memory. The source's position is undefined while this stream reads; Release puts it at this
// stream's position. Writing raises EWriteError.
class TReadBufferStream : public TStream {
public:
  explicit TReadBufferStream(TStream& source);
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return FSize; }
  // Leaves the source at this stream's position.
  void Release() { FSource.SetPosition(FPosition); }
  std::string ClassName() const override { return "TReadBufferStream"; }

private:
  TStream& FSource;  // not owned
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::int64_t FStart = 0;   // position of the buffer's first byte
  std::int64_t FLength = 0;  // valid bytes in the buffer
  std::vector<std::uint8_t> FBuffer;
};

enum class TFileMode : std::uint8_t { fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmCreate };
using enum TFileMode;

// A file opened by name (UTF-8). fmOpenRead opens regular files only: a FIFO, device or socket is
// refused at once with EFOpenError, never waited on. fmCreate creates or truncates the file.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, TFileMode mode);
  // Takes over an open descriptor (closed with the stream); fileName only names it in messages.
  TFileStream(int handle, const std::string& fileName) : FFileName(fileName), FHandle(handle) {}
  ~TFileStream() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;
  // Flushes the file to the disk; raises EWriteError on failure.
  void Sync();
  const std::string& FileName() const { return FFileName; }
  std::string ClassName() const override { return "TFileStream"; }

private:
  std::string FFileName;
  int FHandle = -1;
};

// Reads a whole file into memory (regular files only).
std::vector<std::uint8_t> ReadFileBytes(const std::string& fileName);

// Writes a file so that a failure never loses an existing one, a save does nothing a direct write could not,
// and replacing a file never changes what it is. The bytes go to a temporary file in the target's folder (an
// unnamed one where it can be named later, else a short hidden name), which is synced and put in place only
// when complete; the folder is synced afterwards. Symbolic links are followed where the kernel would follow
// them with fs.protected_symlinks set (in a sticky world-writable folder only the user's own links and the
// folder owner's), whatever the machine's setting, and the file they name is written (made, when a link
// dangles); the links stay. A link that may not be followed, a target that exists and is not a regular file,
// or one that the user may not write is refused with EFCreateError and nothing is touched. An existing file
// keeps its owner, group, mode, ACL, extended attributes and hard links: where a replacement by rename cannot
// carry them (an owner the user may not give, several links, a folder the user may not write), the complete
// content is made first and then written through the existing file, which is then not atomic. A new file gets
// 0666 less the umask. Paths of any length save: the path is walked one folder at a time. On failure no
// temporary file stays and the exception passes on. writer fills the stream it is given.
void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& writer);

// Removes the named temporary files of the saves in progress. Safe in a signal handler: it only unlinks
// names kept in fixed buffers. The companion calls it on SIGINT and SIGTERM before it ends.
void RemovePendingTemporaryFiles() noexcept;
