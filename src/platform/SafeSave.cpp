// Saving a file so that a failure never loses the old one, a save does only what a direct write could do, and
// replacing a file never changes what it is.
//
// The path is walked one component at a time from folder descriptors, never handed to the kernel whole: every
// symbolic link on the way is checked before it is followed (the kernel checks links only where
// fs.protected_symlinks is set), a path longer than PATH_MAX still saves, and the folder that is checked is the
// one written, however names change meanwhile. The new content goes to a temporary file in the target's folder
// (unnamed where it can be given a name later), which is synced and then linked or renamed into place. An
// existing file that a rename would change (another owner, several hard links, a folder we may not write,
// attributes we cannot carry over) gets the complete new content written through it instead, after the content
// was made in full elsewhere, so a failing encoder still leaves it as it was.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

[[noreturn]] void RaiseCreate(const std::string& fileName, int error)
{
  throw EFCreateError(Format(PlatformText::SFCreateError, {fileName}), std::strerror(error));
}

[[noreturn]] void RaiseNotRegular(const std::string& fileName)
{
  throw EFCreateError(Format(PlatformText::SNotRegularFile, {fileName}));
}

// A file descriptor closed with its owner.
class TDescriptor {
public:
  TDescriptor() = default;
  explicit TDescriptor(int fd) : FFd(fd) {}
  TDescriptor(TDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept
  {
    if (this != &other) {
      Reset();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() { Reset(); }

  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }
  bool Valid() const { return FFd >= 0; }
  void Reset()
  {
    if (FFd >= 0)
      ::close(FFd);
    FFd = -1;
  }

private:
  int FFd = -1;
};

// ---- Named temporary files and the signal handler

constexpr std::size_t kTemporaryNameBytes = 32;  // ".duomira-" and eight letters, with room to spare

// Named temporary files that exist while a save runs, kept as folder descriptor and name in fixed buffers a
// signal handler may read, so that a folder path of any length can be cleaned up. A slot is free (0), being
// filled (1) or holds a name (2).
struct TPendingName {
  std::atomic<int> State{0};
  int Folder = -1;
  char Name[kTemporaryNameBytes] = {};
};
constexpr int kPendingSlots = 16;
TPendingName gPending[kPendingSlots];

// A short hidden name, the same length for every target, so a target name of any length the file system
// takes leaves room for it.
std::string TemporaryName()
{
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = ".duomira-";
  for (int i = 0; i < 8; ++i)
    name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Keeps one name in a slot from before the file is made until it is renamed into place or removed. The
// folder descriptor must stay open as long as the name is remembered.
class TPendingTemporary {
public:
  TPendingTemporary() = default;
  TPendingTemporary(const TPendingTemporary&) = delete;
  TPendingTemporary& operator=(const TPendingTemporary&) = delete;
  ~TPendingTemporary() { Forget(true); }

  // Takes a fresh name in folder. Without a free slot the save goes on unguarded.
  void Remember(int folder)
  {
    Forget(false);
    FFolder = folder;
    FName = TemporaryName();
    for (TPendingName& slot : gPending) {
      int expected = 0;
      if (slot.State.compare_exchange_strong(expected, 1)) {
        slot.Folder = folder;
        std::memcpy(slot.Name, FName.c_str(), FName.size() + 1);
        slot.State.store(2);
        FSlot = &slot;
        break;
      }
    }
  }
  // The name was renamed into place or never made (remove false), or is to go (remove true).
  void Forget(bool remove)
  {
    if (remove && !FName.empty())
      ::unlinkat(FFolder, FName.c_str(), 0);
    FName.clear();
    if (FSlot != nullptr)
      FSlot->State.store(0);
    FSlot = nullptr;
  }
  const char* Name() const { return FName.c_str(); }
  bool Holds() const { return !FName.empty(); }

private:
  TPendingName* FSlot = nullptr;
  int FFolder = -1;
  std::string FName;
};

// ---- Walking the path

// The kernel follows at most 40 links for one path; the 41st is a loop.
constexpr int kMaxLinks = 40;

// Whether a link may be followed, as the kernel decides with fs.protected_symlinks set: in a sticky
// world-writable folder only a link of the user's own or of the folder's owner, so another user cannot point
// a name there at a file of ours.
bool MayFollow(const struct stat& folder, const struct stat& link)
{
  if (link.st_uid == ::geteuid())
    return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
    return true;
  return folder.st_uid == link.st_uid;
}

// Pushes the components of path onto a stack, the first on top. A path that ends in a slash names a folder:
// a "." after its last component makes that one a folder to go into.
void PushComponents(std::vector<std::string>& stack, const std::string& path)
{
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start)
      parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (!path.empty() && path.back() == '/')
    parts.emplace_back(".");
  stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

TDescriptor OpenFolder(int at, const char* name, const std::string& fileName)
{
  TDescriptor folder(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid())
    RaiseCreate(fileName, errno);
  return folder;
}

std::string ReadLink(int link, const std::string& fileName)
{
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
  if (n < 0)
    RaiseCreate(fileName, errno);
  if (std::size_t(n) >= buffer.size())
    RaiseCreate(fileName, ENAMETOOLONG);
  if (n == 0)
    RaiseCreate(fileName, ENOENT);
  return {buffer.data(), std::size_t(n)};
}

// Where a save writes: the folder, held open (O_PATH), and a name in it that is no symbolic link. The name
// exists as a regular file or does not exist.
struct TSaveTarget {
  TDescriptor Folder;
  std::string Name;
};

TSaveTarget Resolve(const std::string& fileName)
{
  if (fileName.empty())
    RaiseCreate(fileName, ENOENT);
  TDescriptor folder = OpenFolder(AT_FDCWD, fileName[0] == '/' ? "/" : ".", fileName);
  std::vector<std::string> todo;
  PushComponents(todo, fileName);
  if (todo.empty())
    RaiseNotRegular(fileName);
  int links = 0;
  for (;;) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (name == "." || name == "..") {
      if (last)
        RaiseNotRegular(fileName);
      if (name == "..")
        folder = OpenFolder(folder.Get(), "..", fileName);
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself: what is checked is what is then read or entered.
    TDescriptor node(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.Valid()) {
      if (last && errno == ENOENT)
        return {std::move(folder), name};
      RaiseCreate(fileName, errno);
    }
    struct stat st {};
    if (::fstat(node.Get(), &st) != 0)
      RaiseCreate(fileName, errno);
    if (S_ISLNK(st.st_mode)) {
      struct stat folderStat {};
      if (::fstat(folder.Get(), &folderStat) != 0)
        RaiseCreate(fileName, errno);
      if (!MayFollow(folderStat, st))
        RaiseCreate(fileName, EACCES);
      if (++links > kMaxLinks)
        RaiseCreate(fileName, ELOOP);
      const std::string text = ReadLink(node.Get(), fileName);
      if (text[0] == '/')
        folder = OpenFolder(AT_FDCWD, "/", fileName);
      PushComponents(todo, text);
      continue;
    }
    if (last) {
      if (!S_ISREG(st.st_mode))
        RaiseNotRegular(fileName);
      return {std::move(folder), name};
    }
    if (!S_ISDIR(st.st_mode))
      RaiseCreate(fileName, ENOTDIR);
    folder = std::move(node);
  }
}

// Opens the existing file for writing as a direct write would, without following a link or waiting on a
// pipe put there meanwhile. An invalid descriptor when the name no longer exists.
TDescriptor OpenExisting(const TSaveTarget& target, const std::string& fileName)
{
  TDescriptor file(
      ::openat(target.Folder.Get(), target.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.Valid()) {
    if (errno == ENOENT)
      return file;
    if (errno == ELOOP)  // a link was put there since the walk
      RaiseCreate(fileName, EEXIST);
    RaiseCreate(fileName, errno);
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0)
    RaiseCreate(fileName, errno);
  if (!S_ISREG(st.st_mode))
    RaiseNotRegular(fileName);
  if (const int flags = ::fcntl(file.Get(), F_GETFL); flags >= 0)
    ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

// ---- Unnamed temporary files

bool HasCapability(int capability)
{
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0)
    return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// An unnamed file gets its name either straight from its descriptor, which takes CAP_DAC_READ_SEARCH, or
// through its entry in /proc/self/fd.
bool UnnamedFilesCanBeLinked()
{
  return HasCapability(CAP_DAC_READ_SEARCH) || ::faccessat(AT_FDCWD, "/proc/self/fd", X_OK, AT_EACCESS) == 0;
}

// Gives the unnamed file behind fd a name in folder; false with errno set when that fails.
bool LinkUnnamed(int fd, int folder, const char* name)
{
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// ---- Temporary files

enum class TTemporaryKind : std::uint8_t { tkUnnamed, tkNamed, tkScratch };
using enum TTemporaryKind;

// Makes a named temporary file in the folder, remembered in pending; its descriptor, or invalid with errno set.
TDescriptor CreateNamedTemporary(int folder, mode_t mode, TPendingTemporary& pending)
{
  for (int attempt = 0; attempt < 100; ++attempt) {
    pending.Remember(folder);
    TDescriptor fd(::openat(folder, pending.Name(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.Valid())
      return fd;
    const int error = errno;
    pending.Forget(false);
    if (error != EEXIST) {
      errno = error;
      return fd;
    }
  }
  errno = EEXIST;
  return TDescriptor();
}

// Content that is only copied from: an unnamed file in the temporary folder, or memory.
TDescriptor CreateScratch()
{
  const char* folder = std::getenv("TMPDIR");
  for (const char* candidate : {folder, "/tmp"}) {
    if (candidate == nullptr || *candidate == '\0')
      continue;
    TDescriptor fd(::open(candidate, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.Valid())
      return fd;
  }
  return TDescriptor(::memfd_create("duomira-save", MFD_CLOEXEC));
}

// Copies the named temporary's or unnamed file's whole content, from its start, to the start of to.
void CopyContent(int from, int to, std::int64_t size, const std::string& fileName)
{
  off64_t in = 0;
  off64_t out = 0;
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (in < size) {
    const std::size_t piece = std::size_t(std::min<std::int64_t>(size - in, std::int64_t(1) << 30));
    if (kernelCopy) {
      const ssize_t n = ::copy_file_range(from, &in, to, &out, piece, 0);
      if (n > 0)
        continue;
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
        RaiseCreate(fileName, errno);
      if (n == 0)
        RaiseCreate(fileName, EIO);  // the source ended early
      kernelCopy = false;
      buffer.resize(std::size_t(1) << 20);
      continue;
    }
    const ssize_t got = ::pread(from, buffer.data(), std::min(piece, buffer.size()), in);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      RaiseCreate(fileName, got < 0 ? errno : EIO);
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(to, buffer.data() + done, std::size_t(got - done), out);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        RaiseCreate(fileName, put < 0 ? errno : EIO);
      done += put;
      out += put;
    }
    in += got;
  }
}

std::int64_t SizeOf(int fd, const std::string& fileName)
{
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    RaiseCreate(fileName, errno);
  return st.st_size;
}

// ---- What a file is

// The names of a file's extended attributes (the ACL among them); empty where the file system keeps none.
bool ListAttributes(int fd, std::vector<std::string>& names)
{
  names.clear();
  std::vector<char> buffer;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
      return errno == ENOTSUP;
    buffer.resize(std::size_t(size) + 1);
    const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE)
      continue;
    if (got < 0)
      return false;
    for (std::size_t at = 0; at < std::size_t(got);) {
      const std::string name(buffer.data() + at);
      at += name.size() + 1;
      if (!name.empty())
        names.push_back(name);
    }
    return true;
  }
}

bool ReadAttribute(int fd, const std::string& name, std::vector<char>& value)
{
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0)
      return false;
    value.resize(std::size_t(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE)
      continue;
    if (got < 0)
      return false;
    value.resize(std::size_t(got));
    return true;
  }
}

// Gives the new file the extended attributes of the old one, and only those: a default ACL of the folder that
// the new file took, for one, goes. False where any of them cannot be read or set.
bool CopyAttributes(int from, int to)
{
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!ListAttributes(from, wanted) || !ListAttributes(to, present))
    return false;
  for (const std::string& name : present)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
      return false;
  std::vector<char> value;
  std::vector<char> already;
  for (const std::string& name : wanted) {
    if (!ReadAttribute(from, name, value))
      return false;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
        !(ReadAttribute(to, name, already) && already == value))
      return false;
  }
  return true;
}

// Makes the new file what the old one is: owner, group, extended attributes with the ACL, and the mode with
// its set-id bits (which then stay with the owner they had). False where any of it cannot be given.
bool GiveIdentity(int existing, int temporary)
{
  struct stat old {};
  if (::fstat(existing, &old) != 0)
    return false;
  if (::fchown(temporary, old.st_uid, old.st_gid) != 0 || !CopyAttributes(existing, temporary) ||
      ::fchmod(temporary, old.st_mode & 07777) != 0)
    return false;
  struct stat now {};
  return ::fstat(temporary, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Writes the complete new content through the existing file, as a direct write would: the file keeps
// everything it is, but the write is not atomic. Room is reserved first, so a full disk refuses before the old
// content is touched.
void WriteThrough(int existing, int temporary, const std::string& fileName)
{
  const std::int64_t size = SizeOf(temporary, fileName);
  if (size > 0 && ::fallocate(existing, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
    RaiseCreate(fileName, errno);
  CopyContent(temporary, existing, size, fileName);
  if (::ftruncate(existing, off_t(size)) != 0 || ::fsync(existing) != 0)
    RaiseCreate(fileName, errno);
}

void SyncFolder(int folder)
{
  TDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.Valid())
    ::fsync(readable.Get());
}

// The save in progress: where it goes, what it replaces and the temporary file its content is in.
class TSafeSave {
public:
  // What a direct write would refuse is refused now, before anything is made. The existing file is opened
  // again to be replaced: it is not held open while the content is made.
  explicit TSafeSave(const std::string& fileName) : FFileName(fileName), FTarget(Resolve(fileName))
  {
    FExisted = OpenExisting(FTarget, fileName).Valid();
  }

  // Makes the temporary file the content is written to.
  int CreateTemporary()
  {
    const int folder = FTarget.Folder.Get();
    // A replacement starts private and takes the old file's mode when complete; a new file has its own.
    const mode_t mode = FExisted ? 0600 : 0666;
    if (UnnamedFilesCanBeLinked()) {
      FTemporary = TDescriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
      FKind = tkUnnamed;
    }
    if (!FTemporary.Valid()) {
      FTemporary = CreateNamedTemporary(folder, mode, FPending);
      FKind = tkNamed;
    }
    if (!FTemporary.Valid()) {
      // A folder we may not write can still hold a file we may write: that one is written through.
      const int error = errno;
      if (!FExisted)
        RaiseCreate(FFileName, error);
      FTemporary = CreateScratch();
      FKind = tkScratch;
      if (!FTemporary.Valid())
        RaiseCreate(FFileName, errno);
    }
    return FTemporary.Get();
  }

  bool Durable() const { return FKind != tkScratch; }

  // Puts the complete content in place.
  void Place()
  {
    FExisting = OpenExisting(FTarget, FFileName);
    if (!FExisting.Valid()) {
      if (PlaceNew())
        return;
      FExisting = OpenExisting(FTarget, FFileName);  // made meanwhile
      if (!FExisting.Valid())
        RaiseCreate(FFileName, EEXIST);
    }
    PlaceOver();
  }

private:
  // Links the new file to its name, which must still be free; false when something took the name meanwhile.
  bool PlaceNew()
  {
    const int folder = FTarget.Folder.Get();
    if (FKind == tkScratch)  // the file to write through is gone
      RaiseCreate(FFileName, ENOENT);
    if (FKind == tkUnnamed) {
      if (LinkUnnamed(FTemporary.Get(), folder, FTarget.Name.c_str())) {
        SyncFolder(folder);
        return true;
      }
      if (errno == EEXIST)
        return false;
      MakeNamed();
    }
    if (::renameat2(folder, FPending.Name(), folder, FTarget.Name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST)
        return false;
      if (errno != EINVAL || ::renameat(folder, FPending.Name(), folder, FTarget.Name.c_str()) != 0)
        RaiseCreate(FFileName, errno);
    }
    FPending.Forget(false);
    SyncFolder(folder);
    return true;
  }

  // Replaces the existing file by a rename where the new file can be made all the old one is, else writes
  // through it.
  void PlaceOver()
  {
    const int folder = FTarget.Folder.Get();
    struct stat old {};
    struct stat folderStat {};
    if (::fstat(FExisting.Get(), &old) != 0 || ::fstat(folder, &folderStat) != 0)
      RaiseCreate(FFileName, errno);
    // A file with several names is written through, so that every name shows the new content; but in a
    // sticky world-writable folder another user may have made the other name to lead to a file of ours, and
    // there such a file is only ever replaced by a new one.
    const bool severalNames = old.st_nlink > 1;
    const bool shared = (folderStat.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (FKind != tkScratch && (!severalNames || shared) && GiveIdentity(FExisting.Get(), FTemporary.Get()) &&
        (FKind == tkNamed || MakeNamedByLink())) {
      if (::renameat(folder, FPending.Name(), folder, FTarget.Name.c_str()) == 0) {
        FPending.Forget(false);
        SyncFolder(folder);
        return;
      }
      if (errno != EACCES && errno != EPERM)
        RaiseCreate(FFileName, errno);
    }
    if (severalNames && shared)
      RaiseCreate(FFileName, EPERM);
    FPending.Forget(true);
    WriteThrough(FExisting.Get(), FTemporary.Get(), FFileName);
  }

  // Gives the unnamed file, which is all the old one is, a temporary name; where that cannot be done, copies
  // it into a named one. False where the named one cannot be made what the old file is.
  bool MakeNamedByLink()
  {
    for (int attempt = 0; attempt < 100; ++attempt) {
      FPending.Remember(FTarget.Folder.Get());
      if (LinkUnnamed(FTemporary.Get(), FTarget.Folder.Get(), FPending.Name())) {
        FKind = tkNamed;
        return true;
      }
      const int error = errno;
      FPending.Forget(false);
      if (error != EEXIST)
        break;
    }
    MakeNamed();
    return GiveIdentity(FExisting.Get(), FTemporary.Get());
  }

  // The unnamed file cannot be linked after all: its content goes into a named temporary file.
  void MakeNamed()
  {
    struct stat st {};
    if (::fstat(FTemporary.Get(), &st) != 0)
      RaiseCreate(FFileName, errno);
    TDescriptor named = CreateNamedTemporary(FTarget.Folder.Get(), st.st_mode & 0777, FPending);
    if (!named.Valid())
      RaiseCreate(FFileName, errno);
    CopyContent(FTemporary.Get(), named.Get(), st.st_size, FFileName);
    if (::fsync(named.Get()) != 0)
      RaiseCreate(FFileName, errno);
    FTemporary = std::move(named);
    FKind = tkNamed;
  }

  std::string FFileName;
  TSaveTarget FTarget;
  bool FExisted = false;   // the name held a file when the save began
  TDescriptor FExisting;   // the file replaced, open for writing while it is put in place
  TDescriptor FTemporary;  // where the content is written
  TTemporaryKind FKind = tkUnnamed;
  TPendingTemporary FPending;  // the temporary's name while it has one; uses FTarget.Folder
};

}  // namespace

void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& writer)
{
  TSafeSave save(fileName);
  const int fd = ::dup(save.CreateTemporary());
  if (fd < 0)
    RaiseCreate(fileName, errno);
  TFileStream stream(fd, fileName);
  writer(stream);
  if (save.Durable())
    stream.Sync();
  save.Place();
}

void RemovePendingTemporaryFiles() noexcept
{
  for (TPendingName& slot : gPending)
    if (slot.State.load() == 2)
      ::unlinkat(slot.Folder, slot.Name, 0);
}
