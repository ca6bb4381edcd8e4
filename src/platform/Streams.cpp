/*
 * Implements byte streams over memory, over another stream through a buffer, and over file
 * descriptors. The base class builds its exact-count transfers, position and size on the virtual
 * Read, Write and Seek, so a short transfer from a subclass is retried there, not in each
 * subclass. Both memory streams share one read helper and one seek helper, which work on the
 * caller's position. Loads build the new bytes completely before they replace the old contents,
 * and saving to a file runs SaveToStream as the callback of SaveFileSafely.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"

std::int64_t TStream::GetSize()
{
  // The size is found by seeking to the end, so the old position is taken first and put back
  // afterwards. A stream that cannot seek needs its own override.
  const std::int64_t position = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t)
{
  // Default for streams that cannot be resized; those that can override it.
  throw EStreamError(PlatformText::SWriteError);
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // Read may return less than asked: for 100 bytes it may give 60, and the next pass asks for the
  // other 40. A count of zero or less does nothing. On failure the bytes already read stay in the
  // buffer and the position has moved past them.
  while (count > 0) {
    const std::int64_t got = Read(bytes, count);
    if (got <= 0)
      throw EReadError(PlatformText::SReadError);
    bytes += got;
    count -= got;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int64_t put = Write(bytes, count);
    // A write that makes no progress counts as failure, or the loop would never end. This also
    // turns the 0 from a read-only memory stream into an exception.
    if (put <= 0)
      throw EWriteError(PlatformText::SWriteError);
    bytes += put;
    count -= put;
  }
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
  if (count <= 0)
    return 0;
  const std::int64_t end = FPosition + count;
  if (end > std::int64_t(FData.size())) {
    // Growth at least doubles the capacity, so many small writes do not each copy the whole
    // contents: with capacity 100 and an end of 101, 200 bytes are reserved.
    if (end > std::int64_t(FData.capacity()))
      FData.reserve(std::size_t(std::max<std::int64_t>(end, std::int64_t(FData.capacity()) * 2)));
    // After a seek past the end this also zero-fills the gap: with size 10 and position 15, a
    // 5-byte write makes the size 20 and bytes 10 to 14 zero.
    FData.resize(std::size_t(end));
  }
  std::memcpy(FData.data() + FPosition, buffer, std::size_t(count));
  FPosition = end;
  return count;
}

namespace {

// Reads up to count bytes of data from position on and moves position past them. A position past the
// end (a seek may go there) reads nothing.
std::int64_t MemoryRead(std::span<const std::uint8_t> data, std::int64_t& position, void* buffer, std::int64_t count)
{
  const std::int64_t available = std::int64_t(data.size()) - position;
  // With 10 bytes of data and position 8, a count of 5 gives 2. At position 15 available is -5,
  // which the inner max turns into 0 so that the clamp's bounds stay in order.
  const std::int64_t n = std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(available, 0));
  if (n > 0)
    std::memcpy(buffer, data.data() + position, std::size_t(n));
  position += n;
  return n;
}

// The position a seek in memory of the given size reaches; never before the start, and past the end only
// as far as asked (a later write fills the gap, a later read finds nothing).
std::int64_t MemorySeek(std::int64_t position, std::int64_t size, std::int64_t offset, TSeekOrigin origin)
{
  switch (origin) {
  case soBeginning: position = offset; break;
  case soCurrent: position += offset; break;
  // Offsets from the end are normally negative: size 10 and offset -3 give 7, while offset -20
  // gives -10, which is raised to 0 below.
  case soEnd: position = size + offset; break;
  }
  return std::max<std::int64_t>(position, 0);
}

}  // namespace

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
  return MemoryRead(FData, FPosition, buffer, count);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  FPosition = MemorySeek(FPosition, std::int64_t(FData.size()), offset, origin);
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size)
{
  FData.resize(std::size_t(std::max<std::int64_t>(size, 0)));
  FPosition = std::min<std::int64_t>(FPosition, size);
}

void TMemoryStream::Reserve(std::int64_t count)
{
  // Counted from the position, not from the size, as the coming bytes may overwrite existing ones.
  // Only capacity changes; size and contents stay.
  const std::int64_t end = FPosition + std::max<std::int64_t>(count, 0);
  if (end > std::int64_t(FData.capacity()))
    FData.reserve(std::size_t(end));
}

void TMemoryStream::Clear()
{
  // The vector keeps its capacity, so refilling the stream need not allocate again.
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
  stream.SetPosition(0);
  const std::int64_t size = stream.GetSize();
  // Read into a local vector first: if ReadBuffer throws, this stream still has its old contents
  // and position.
  std::vector<std::uint8_t> data(std::size_t(std::max<std::int64_t>(size, 0)));
  if (size > 0)
    stream.ReadBuffer(data.data(), size);
  FData = std::move(data);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
  // ReadFileBytes throws before the assignment, so a failed load leaves the old contents in place.
  FData = ReadFileBytes(fileName);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& stream)
{
  // Writes the whole contents whatever FPosition is, at the target's current position, and leaves
  // FPosition alone.
  if (!FData.empty())
    stream.WriteBuffer(FData.data(), std::int64_t(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
  SaveFileSafely(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TMemoryStream::SetData(std::span<const std::uint8_t> bytes)
{
  FData.assign(bytes.begin(), bytes.end());
  FPosition = 0;
}

// ---- TReadOnlyMemoryStream

std::int64_t TReadOnlyMemoryStream::Read(void* buffer, std::int64_t count)
{
  return MemoryRead(FData, FPosition, buffer, count);
}

std::int64_t TReadOnlyMemoryStream::Write(const void*, std::int64_t)
{
  return 0;
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  FPosition = MemorySeek(FPosition, std::int64_t(FData.size()), offset, origin);
  return FPosition;
}

// ---- TReadBufferStream

namespace {
constexpr std::size_t kReadBufferBytes = std::size_t(1) << 16;
}  // namespace

// The size is taken once here and not asked for again, so growth of the source afterwards is not
// seen.
TReadBufferStream::TReadBufferStream(TStream& source)
    : FSource(source), FSize(source.GetSize()), FPosition(source.GetPosition())
{
}

std::int64_t TReadBufferStream::Read(void* buffer, std::int64_t count)
{
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // The buffer covers positions FStart up to, but not including, FStart + FLength; outside it
    // the source must be read.
    if (FPosition < FStart || FPosition >= FStart + FLength) {
      if (FPosition >= FSize)
        break;
      // Seek moves only FPosition, and the source may have been left anywhere, so it is positioned
      // before each read from it.
      FSource.SetPosition(FPosition);
      if (count - done >= std::int64_t(kReadBufferBytes)) {
        // A large read gains nothing from the buffer.
        const std::int64_t n = FSource.Read(out + done, count - done);
        if (n <= 0)
          break;
        done += n;
        FPosition += n;
        continue;
      }
      if (FBuffer.empty())
        FBuffer.resize(kReadBufferBytes);
      FStart = FPosition;
      FLength = std::max<std::int64_t>(FSource.Read(FBuffer.data(), std::int64_t(FBuffer.size())), 0);
      if (FLength == 0)
        break;
    }
    // With FStart 100, FLength 50 and FPosition 120, a request for 40 bytes copies 30 from buffer
    // offset 20; the next pass refills from position 150.
    const std::int64_t n = std::min(count - done, FStart + FLength - FPosition);
    std::memcpy(out + done, FBuffer.data() + (FPosition - FStart), std::size_t(n));
    done += n;
    FPosition += n;
  }
  return done;
}

std::int64_t TReadBufferStream::Write(const void*, std::int64_t)
{
  throw EWriteError(PlatformText::SWriteError);
}

std::int64_t TReadBufferStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
  // The source is not touched here, so a seek that stays inside the buffer keeps its bytes usable.
  FPosition = std::max<std::int64_t>(base + offset, 0);
  return FPosition;
}

// ---- TFileStream

namespace {

// Opens a regular file for reading without blocking on a FIFO: O_NONBLOCK for the open itself, then
// the type is checked on the descriptor (no race between a path check and the open).
int OpenRegularForReading(const std::string& fileName, int flags)
{
  const int fd = ::open(fileName.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw EFOpenError(Format(PlatformText::SFOpenError, {fileName}));
  struct stat st {};
  // No stream owns the descriptor yet, so it is closed here before the throw.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(Format(PlatformText::SNotRegularFile, {fileName}));
  }
  // O_NONBLOCK was wanted only for the open; it is cleared so that the descriptor is handed on in
  // blocking mode.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0)
    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName)
{
  switch (mode) {
  case fmOpenRead: FHandle = OpenRegularForReading(fileName, O_RDONLY); break;
  case fmOpenWrite: FHandle = OpenRegularForReading(fileName, O_WRONLY); break;
  case fmOpenReadWrite: FHandle = OpenRegularForReading(fileName, O_RDWR); break;
  case fmCreate:
    // The process's umask is taken off the 0666 mode.
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError(Format(PlatformText::SFCreateError, {fileName}));
    break;
  }
}

TFileStream::~TFileStream()
{
  if (FHandle >= 0)
    ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
  if (count <= 0)
    return 0;
  for (;;) {
    // One call moves at most 1 GiB, so large requests come back short and ReadBuffer loops for the
    // rest. A signal that interrupts the call before any data arrives leads to a retry, not an
    // error.
    const ssize_t n = ::read(FHandle, buffer, std::size_t(std::min<std::int64_t>(count, 1 << 30)));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EReadError(PlatformText::SReadError, std::strerror(errno));
    return n;
  }
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
  if (count <= 0)
    return 0;
  for (;;) {
    const ssize_t n = ::write(FHandle, buffer, std::size_t(std::min<std::int64_t>(count, 1 << 30)));
    if (n < 0 && errno == EINTR)
      continue;
    // A full disk or a failing device: the system's reason goes with the error.
    if (n < 0)
      throw EWriteError(PlatformText::SWriteError, std::strerror(errno));
    return n;
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // Fails on descriptors that cannot seek, such as a pipe taken over by handle.
  const off_t result = ::lseek(FHandle, off_t(offset), whence);
  if (result < 0)
    throw EStreamError(PlatformText::SSeekNotImplemented);
  return result;
}

void TFileStream::SetSize(std::int64_t size)
{
  // The file position does not move, even when the file becomes shorter than it; growth is filled
  // with zeros.
  if (::ftruncate(FHandle, off_t(size)) != 0)
    throw EWriteError(PlatformText::SWriteError, std::strerror(errno));
}

void TFileStream::Sync()
{
  if (::fsync(FHandle) != 0)
    throw EWriteError(PlatformText::SWriteError, std::strerror(errno));
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& fileName)
{
  TFileStream stream(fileName, fmOpenRead);
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[1 << 16];
  // Reads until the end instead of asking for the size first, since some files, such as those in
  // /proc, report a size of 0 yet have contents. Read errors throw, so leaving the loop means the
  // end was reached.
  for (;;) {
    const std::int64_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0)
      break;
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}
