// Safe saving: a failure never loses the old file, a save does only what a direct write could do, links are
// followed only where the kernel would follow them in a shared folder, and replacing a file keeps what it is.
// Where permissions matter the tests act as the user "nobody" in a child process; they run as root (here and
// in CI) and skip where they are not.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sched.h>
#include <string>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

// A private folder under the temporary folder, removed at the end of the test.
class TTempFolder {
public:
  TTempFolder()
  {
    static int counter = 0;
    FPath =
        fs::temp_directory_path() / ("duomira-save-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(FPath);
    ::chmod(FPath.c_str(), 0755);
  }
  ~TTempFolder()
  {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(FPath, ignored))
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        ::chmod(entry.path().c_str(), 0755);  // folders the test made read-only
    fs::remove_all(FPath, ignored);
  }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  std::string Path() const { return FPath.string(); }
  std::size_t Count() const
  {
    return std::size_t(std::distance(fs::directory_iterator(FPath), fs::directory_iterator()));
  }

private:
  fs::path FPath;
};

std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

void SaveText(const std::string& path, const std::string& text)
{
  SaveFileSafely(path, [&](TStream& s) { s.WriteBuffer(text.data(), std::int64_t(text.size())); });
}

unsigned ModeOf(const std::string& path)
{
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct stat StatOf(const std::string& path)
{
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

std::size_t EntriesIn(const std::string& folder)
{
  return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// How a save ended, as a child process reports it through its exit status: 0 saved, else the errno its cause
// names (255 for another error).
int SaveEndOf(const std::string& path, const std::string& text)
{
  try {
    SaveText(path, text);
    return 0;
  } catch (const EFCreateError& e) {
    for (const int error : {EACCES, EPERM, ELOOP, ENOENT, ENOSPC, ENAMETOOLONG, EEXIST})
      if (e.Cause() == std::strerror(error))
        return error;
    return 255;
  }
}

const passwd* Nobody()
{
  return ::getpwnam("nobody");
}

// Runs body in a child process as the unprivileged user "nobody" and returns its result (0 to 254); -1 when no
// child could run as nobody. Must be called as root.
int RunAsNobody(const std::function<int()>& body)
{
  const passwd* nobody = Nobody();
  if (nobody == nullptr)
    return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
      ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return -1;
  return WEXITSTATUS(status);
}

// Runs a save as "nobody" in a child process; when not root, in this process as the user we are. Returns how it
// ended, or -1 when no child could run.
int SaveAsUnprivileged(const std::string& path, const std::string& text)
{
  if (::geteuid() != 0)
    return SaveEndOf(path, text);
  return RunAsNobody([&] { return SaveEndOf(path, text); });
}

#define SKIP_UNLESS_ROOT()                                                                                             \
  if (::geteuid() != 0 || Nobody() == nullptr)                                                                         \
  GTEST_SKIP() << "acting as other users takes root and a user nobody"

}  // namespace

TEST(SaveFileSafely, FailureLeavesTheOldFile)
{
  TTempFolder folder;
  const std::string path = folder / "result.bmp";
  WriteText(path, "old contents");
  EXPECT_THROW(SaveFileSafely(path,
                              [](TStream& s) {
                                s.WriteBuffer("half", 4);
                                throw EWriteError(PlatformText::SWriteError);
                              }),
               EWriteError);
  EXPECT_EQ(ReadText(path), "old contents");
  EXPECT_EQ(folder.Count(), 1u);  // no temporary file left behind
  SaveText(path, "new");
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(folder.Count(), 1u);
}

TEST(SaveFileSafely, KeepsTheModeOfAnExistingFile)
{
  TTempFolder folder;
  const std::string path = folder / "kept.jpg";
  WriteText(path, "x");
  ::chmod(path.c_str(), 0604);
  SaveText(path, "y");
  EXPECT_EQ(ModeOf(path), 0604u);
  EXPECT_EQ(ReadText(path), "y");
}

TEST(SaveFileSafely, NewFileGetsTheUsualMode)
{
  TTempFolder folder;
  const mode_t old = ::umask(027);
  SaveText(folder / "new.bmp", "z");
  ::umask(old);
  EXPECT_EQ(ModeOf(folder / "new.bmp"), 0640u);
}

TEST(SaveFileSafely, FollowsASymbolicLink)
{
  TTempFolder folder;
  const std::string target = folder / "target.bmp";
  const std::string link = folder / "link.bmp";
  WriteText(target, "old");
  fs::create_symlink(target, link);
  SaveText(link, "through the link");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(target), "through the link");
  EXPECT_EQ(folder.Count(), 2u);
}

// A name that exists and is no regular file is never replaced: a direct write would have written into the
// device or the pipe, not made a file in its place.
TEST(SaveFileSafely, RefusesATargetThatIsNoRegularFile)
{
  TTempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "pipe.bmp").c_str(), 0666), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder / "socket.png";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> names = {"pipe.bmp", "socket.png", "folder.gif"};
  fs::create_directory(folder / "folder.gif");
  // A node of the null device, where we may make one (root): the one in /dev is never put at risk.
  if (::mknod((folder / "null.jpg").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    names.push_back("null.jpg");
  fs::create_symlink(folder / "pipe.bmp", folder / "link-to-pipe.bmp");
  names.push_back("link-to-pipe.bmp");

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::file_status before = fs::symlink_status(folder / name);
    try {
      SaveText(folder / name, "data");
      ADD_FAILURE() << "saved";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "ファイル " + (folder / name) + " は通常のファイルではありません");
    }
    EXPECT_EQ(fs::symlink_status(folder / name).type(), before.type());
  }
  EXPECT_EQ(folder.Count(), names.size());
  ::close(sock);
}

// A dangling link (or a chain of links ending in nothing) makes the file it names, and stays a link.
TEST(SaveFileSafely, ADanglingLinkMakesTheFileItNames)
{
  TTempFolder folder;
  fs::create_directory(folder / "sub");
  fs::create_symlink("sub/made.bmp", folder / "relative.bmp");
  fs::create_symlink(folder / "relative.bmp", folder / "chain.bmp");
  fs::create_symlink(folder / "absolute-made.bmp", folder / "absolute.bmp");

  SaveText(folder / "chain.bmp", "through two links");
  EXPECT_TRUE(fs::is_symlink(folder / "chain.bmp"));
  EXPECT_TRUE(fs::is_symlink(folder / "relative.bmp"));
  EXPECT_EQ(ReadText(folder / "sub/made.bmp"), "through two links");

  SaveText(folder / "absolute.bmp", "absolute");
  EXPECT_TRUE(fs::is_symlink(folder / "absolute.bmp"));
  EXPECT_EQ(ReadText(folder / "absolute-made.bmp"), "absolute");
  EXPECT_EQ(folder.Count(), 5u);  // sub, three links, one made file
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "sub"), fs::directory_iterator()), 1);
}

// A file its user may not write is refused as a direct write would be, whoever owns it; the folder is
// writable, so only the check keeps the file. Root may write it, and then it keeps its mode.
TEST(SaveFileSafely, AReadOnlyFileIsRefusedAsADirectWriteWouldBe)
{
  TTempFolder folder;
  ::chmod((folder / "").c_str(), 0777);
  const passwd* nobody = ::getpwnam("nobody");
  struct TCase {
    const char* Name;
    bool OwnedByNobody;
  };
  for (const TCase& c : {TCase{"own.bmp", true}, TCase{"others.bmp", false}}) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder / c.Name;
    WriteText(path, "old");
    if (c.OwnedByNobody && nobody != nullptr && ::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ::chmod(path.c_str(), 0444);
    const int end = SaveAsUnprivileged(path, "new");
    if (end < 0)
      GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(end, EACCES);
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_EQ(ModeOf(path), 0444u);
  }
  EXPECT_EQ(folder.Count(), 2u);
  if (::geteuid() == 0) {
    SaveText(folder / "others.bmp", "root may");
    EXPECT_EQ(ReadText(folder / "others.bmp"), "root may");
    EXPECT_EQ(ModeOf(folder / "others.bmp"), 0444u);
  }
}

// Every name the file system takes saves, however little room it leaves; a longer one fails with the cause.
TEST(SaveFileSafely, NamesUpToTheFileSystemsLimitSave)
{
  TTempFolder folder;
  for (std::size_t length : {250u, 253u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".png";
    SaveText(folder / name, "long");
    EXPECT_EQ(ReadText(folder / name), "long") << length;
    SaveText(folder / name, "replaced");
    EXPECT_EQ(ReadText(folder / name), "replaced") << length;
  }
  try {
    SaveText(folder / (std::string(252, 'n') + ".png"), "too long");
    ADD_FAILURE() << "saved";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Cause(), std::strerror(ENAMETOOLONG));
  }
  EXPECT_EQ(folder.Count(), 3u);
}

// A save that fails after writing leaves no name behind, and neither does one into a missing folder.
TEST(SaveFileSafely, AFailureNamesTheCause)
{
  TTempFolder folder;
  try {
    SaveText(folder / "missing/x.bmp", "x");
    ADD_FAILURE() << "saved";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + (folder / "missing/x.bmp") + " を作成できません");
    EXPECT_EQ(e.Cause(), std::strerror(ENOENT));
  }
  EXPECT_EQ(folder.Count(), 0u);
}


namespace {

// A child process that acts as nobody and/or without /proc (a mount namespace of its own where /proc is gone).
// Returns body's result (0 to 199), kSkipped where the child could not be set up, or -1.
constexpr int kSkipped = 200;

int RunInChild(bool withoutProc, bool asNobody, const std::function<int()>& body)
{
  const passwd* nobody = Nobody();
  const pid_t child = ::fork();
  if (child == 0) {
    if (withoutProc &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self", F_OK) == 0))
      ::_exit(kSkipped);
    if (asNobody && (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                     ::setuid(nobody->pw_uid) != 0))
      ::_exit(kSkipped);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

std::map<std::string, std::string> AttributesOf(const std::string& path)
{
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
    attributes[names + at] = n < 0 ? "(unreadable)" : std::string(value, std::size_t(n));
  }
  return attributes;
}

bool RunCommand(const std::string& command)
{
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A chain of folders under base whose path is length bytes long, made, read and removed one folder at a time:
// the whole path may be longer than the kernel takes at once.
class TDeepFolder {
public:
  TDeepFolder(const std::string& base, std::size_t length) : FPath(base)
  {
    FFolders.push_back(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (FPath.size() + 1 < length) {
      const std::size_t room = length - FPath.size() - 1;
      const std::size_t size = room <= 200 ? room : room >= 202 ? 200 : 100;
      FNames.emplace_back(size, char('a' + FNames.size() % 26));
      ::mkdirat(FFolders.back(), FNames.back().c_str(), 0755);
      FFolders.push_back(::openat(FFolders.back(), FNames.back().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      FPath += "/" + FNames.back();
    }
  }
  ~TDeepFolder()
  {
    for (const std::string& name : Entries())
      ::unlinkat(FFolders.back(), name.c_str(), 0);
    for (std::size_t i = FNames.size(); i-- > 0;)
      ::unlinkat(FFolders[i], FNames[i].c_str(), AT_REMOVEDIR);
    for (const int fd : FFolders)
      ::close(fd);
  }
  const std::string& Path() const { return FPath; }
  std::string Read(const std::string& name) const
  {
    std::string text;
    const int fd = ::openat(FFolders.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[256];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, std::size_t(n));
    if (fd >= 0)
      ::close(fd);
    return text;
  }
  std::vector<std::string> Entries() const
  {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::openat(FFolders.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (const dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr)
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    if (dir != nullptr)
      ::closedir(dir);
    return names;
  }

private:
  std::string FPath;
  std::vector<std::string> FNames;
  std::vector<int> FFolders;  // the base, then each folder of the chain
};

}  // namespace

// In a sticky world-writable folder another user's link is not followed, not even to make a file, and nothing
// is written, whatever fs.protected_symlinks says. The user's own links, the folder owner's, and links in a
// folder that is not sticky are followed. Every link on the way counts: a folder's, and each of a chain.
TEST(SaveFileSafely, LinksInASharedStickyFolderAreFollowedOnlyAsTheKernelWould)
{
  SKIP_UNLESS_ROOT();
  TTempFolder folder;
  const std::string secret = folder / "secret";
  fs::create_directory(secret);
  ::chmod(secret.c_str(), 0700);
  WriteText(secret + "/important.conf", "old secret");
  // shared: sticky and world-writable, root's; nobodys: the same, nobody's; open: world-writable, not sticky.
  for (const auto& [name, mode] : {std::pair{"shared", 01777}, std::pair{"nobodys", 01777}, std::pair{"open", 0777}}) {
    fs::create_directory(folder / name);
    ::chmod((folder / name).c_str(), mode_t(mode));
  }
  ASSERT_EQ(::chown((folder / "nobodys").c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
  const std::vector<std::pair<std::string, std::string>> planted = {
      {secret + "/important.conf", "shared/to-secret"},
      {secret + "/made.conf", "shared/dangling"},
      {secret, "shared/folder"},
      {secret + "/by-folder-owner.conf", "nobodys/link"},
      {secret + "/through-open.conf", "open/link"},
      {"mine.png", "shared/mine"},
  };
  ASSERT_EQ(RunAsNobody([&] {
              for (const auto& [to, at] : planted)
                if (::symlink(to.c_str(), (folder / at).c_str()) != 0)
                  return 1;
              return 0;
            }),
            0);
  fs::create_symlink(secret + "/roots.conf", folder / "shared/roots");
  fs::create_symlink(folder / "shared/to-secret", secret + "/chain");

  struct TCase {
    const char* Saved;  // the name saved to
    bool AsNobody;
    const char* Written;  // the file written, or nullptr where the save is refused
  };
  const TCase cases[] = {
      {"shared/to-secret", false, nullptr},
      {"shared/dangling", false, nullptr},
      {"shared/folder/important.conf", false, nullptr},
      {"secret/chain", false, nullptr},
      {"shared/roots", false, "secret/roots.conf"},
      {"nobodys/link", false, "secret/by-folder-owner.conf"},
      {"open/link", false, "secret/through-open.conf"},
      {"shared/mine", true, "shared/mine.png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Saved);
    const std::string path = folder / c.Saved;
    const int end = c.AsNobody ? RunAsNobody([&] { return SaveEndOf(path, "saved"); }) : SaveEndOf(path, "saved");
    EXPECT_EQ(end, c.Written == nullptr ? EACCES : 0);
    if (c.Written != nullptr) {
      EXPECT_EQ(ReadText(folder / c.Written), "saved");
    }
  }
  try {
    SaveText(folder / "shared/to-secret", "x");
  } catch (const EFCreateError& e) {
    EXPECT_EQ(MessageWithCause(e),
              "ファイル " + (folder / "shared/to-secret") + " を作成できません: Permission denied");
  }
  EXPECT_EQ(ReadText(secret + "/important.conf"), "old secret");
  for (const auto& [to, at] : planted)
    EXPECT_TRUE(fs::is_symlink(folder / at)) << at;
  // important.conf, chain and the three files made through allowed links; no made.conf.
  EXPECT_EQ(EntriesIn(secret), 5u);
}

// Forty links on one path are followed, the forty-first is a loop, as in the kernel.
TEST(SaveFileSafely, ALinkChainEndsAfterFortyLinks)
{
  TTempFolder folder;
  // link0 -> link1 -> ... -> link40 -> target.png: saving to linkN follows 41 - N links.
  for (int i = 0; i <= 40; ++i)
    fs::create_symlink(i == 40 ? "target.png" : "link" + std::to_string(i + 1), folder / ("link" + std::to_string(i)));
  fs::create_symlink("loop", folder / "loop");
  SaveText(folder / "link1", "forty links");
  EXPECT_EQ(ReadText(folder / "target.png"), "forty links");
  for (const char* name : {"link0", "loop"})
    EXPECT_EQ(SaveEndOf(folder / name, "too many"), ELOOP) << name;
  EXPECT_EQ(ReadText(folder / "target.png"), "forty links");
}

// Root replacing another user's file leaves it that user's, with its group and mode; set-id bits stay with the
// owner they had, and the replacement is still one rename. A user keeps the bits of their own file too. A group
// the user may not give is kept by writing through the file.
TEST(SaveFileSafely, ReplacingKeepsOwnerGroupAndMode)
{
  SKIP_UNLESS_ROOT();
  const passwd* daemon = ::getpwnam("daemon");
  if (daemon == nullptr)
    GTEST_SKIP() << "no user daemon";
  const passwd* nobody = Nobody();
  TTempFolder folder;
  ::chmod(folder.Path().c_str(), 0777);
  struct TCase {
    const char* Name;
    uid_t Owner;
    gid_t Group;
    unsigned Mode;
    bool AsNobody;
    bool Renamed;  // replaced by a new file in one step, else written through
  };
  const TCase cases[] = {
      {"daemons.png", daemon->pw_uid, daemon->pw_gid, 0600, false, true},
      {"setuid.png", daemon->pw_uid, daemon->pw_gid, 04755, false, true},
      {"setgid.png", 0, daemon->pw_gid, 02750, false, true},
      {"nobodys-setuid.png", nobody->pw_uid, nobody->pw_gid, 04700, true, true},
      {"nobodys-in-roots-group.png", nobody->pw_uid, 0, 0664, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder / c.Name;
    WriteText(path, "old contents");
    ASSERT_EQ(::chown(path.c_str(), c.Owner, c.Group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    const struct stat before = StatOf(path);
    EXPECT_EQ(c.AsNobody ? RunAsNobody([&] { return SaveEndOf(path, "new"); }) : SaveEndOf(path, "new"), 0);
    const struct stat after = StatOf(path);
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(after.st_uid, c.Owner);
    EXPECT_EQ(after.st_gid, c.Group);
    EXPECT_EQ(after.st_mode & 07777, c.Mode);
    EXPECT_EQ(after.st_ino != before.st_ino, c.Renamed);
  }
  EXPECT_EQ(folder.Count(), std::size(cases));
}

// The ACL and the extended attributes stay as they were. A folder's default ACL is not added to a file it
// already held; a new file takes it, as from any program.
TEST(SaveFileSafely, ReplacingKeepsTheACLAndExtendedAttributes)
{
  TTempFolder folder;
  const std::string path = folder / "shared.png";
  WriteText(path, "old");
  ::chmod(path.c_str(), 0640);
  if (!RunCommand("setfacl -m u:nobody:rw,g::r '" + path + "'") ||
      !RunCommand("setfattr -n user.origin -v scanner '" + path + "' && setfattr -n user.empty '" + path + "'"))
    GTEST_SKIP() << "no setfacl and setfattr, or no ACLs and user attributes in " << folder.Path();
  const auto attributes = AttributesOf(path);
  ASSERT_EQ(attributes.size(), 3u);
  const unsigned mode = ModeOf(path);
  EXPECT_EQ(mode, 0660u);  // the group bits show the ACL's mask

  SaveText(path, "new");
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(AttributesOf(path), attributes);
  EXPECT_EQ(ModeOf(path), mode);

  const std::string plain = folder / "plain.png";
  WriteText(plain, "old");
  ASSERT_TRUE(RunCommand("setfacl -d -m u:nobody:rwx '" + folder.Path() + "'"));
  SaveText(plain, "new");
  EXPECT_TRUE(AttributesOf(plain).empty());
  SaveText(folder / "made.png", "new");
  EXPECT_EQ(AttributesOf(folder / "made.png").count("system.posix_acl_access"), 1u);
  EXPECT_EQ(folder.Count(), 3u);
}

// A file with several names is written through, so every name shows the new content; an encoder that fails
// first leaves every name as it was. In a sticky world-writable folder, where another user may have made the
// other name to lead to a file of ours, the file is replaced by a new one instead: the other name keeps the
// old content.
TEST(SaveFileSafely, AFileWithSeveralNamesIsWrittenThrough)
{
  for (const bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "sticky world-writable folder" : "private folder");
    TTempFolder folder;
    if (sticky)
      ::chmod(folder.Path().c_str(), 01777);
    WriteText(folder / "a.png", "old contents");
    fs::create_hard_link(folder / "a.png", folder / "b.png");
    const ino_t inode = StatOf(folder / "a.png").st_ino;
    EXPECT_THROW(SaveFileSafely(folder / "a.png",
                                [](TStream& s) {
                                  s.WriteBuffer("half", 4);
                                  throw EWriteError(PlatformText::SWriteError);
                                }),
                 EWriteError);
    EXPECT_EQ(ReadText(folder / "b.png"), "old contents");
    for (const char* text : {"new, and longer than before", "cut"}) {
      SaveText(folder / "a.png", text);
      EXPECT_EQ(ReadText(folder / "a.png"), text);
      EXPECT_EQ(ReadText(folder / "b.png"), sticky ? "old contents" : text);
      EXPECT_EQ(StatOf(folder / "a.png").st_ino == inode, !sticky);
    }
    EXPECT_EQ(folder.Count(), 2u);
  }
}

// A file the user may write in a folder they may not write is written through, as a direct write would: in a
// read-only folder, or another user's file in a shared sticky folder. It stays its owner's. A file the user may
// not write, or a new name there, is still refused.
TEST(SaveFileSafely, AWritableFileInAFolderTheUserMayNotWriteIsWrittenThrough)
{
  SKIP_UNLESS_ROOT();
  TTempFolder folder;
  struct TCase {
    const char* Folder;
    const char* Name;
    unsigned Mode;  // of root's file there; 0: none
    int End;
  };
  const TCase cases[] = {
      {"readonly", "open.png", 0666, 0},
      {"readonly", "closed.png", 0644, EACCES},
      {"readonly", "new.png", 0, EACCES},
      {"sticky", "roots.png", 0666, 0},
  };
  for (const TCase& c : cases) {
    fs::create_directories(folder / c.Folder);
    if (c.Mode != 0) {
      WriteText(folder / c.Folder + "/" + c.Name, "old");
      ::chmod((folder / c.Folder + "/" + c.Name).c_str(), c.Mode);
    }
  }
  ::chmod((folder / "readonly").c_str(), 0555);
  ::chmod((folder / "sticky").c_str(), 01777);
  for (const TCase& c : cases) {
    const std::string path = folder / c.Folder + "/" + c.Name;
    SCOPED_TRACE(path);
    EXPECT_EQ(RunAsNobody([&] { return SaveEndOf(path, "new"); }), c.End);
    if (c.Mode != 0) {
      EXPECT_EQ(ReadText(path), c.End == 0 ? "new" : "old");
      EXPECT_EQ(StatOf(path).st_uid, 0u);
      EXPECT_EQ(ModeOf(path), c.Mode);
    }
  }
  EXPECT_EQ(EntriesIn(folder / "readonly"), 2u);
  EXPECT_EQ(EntriesIn(folder / "sticky"), 1u);
}

// A folder path near PATH_MAX, and one longer than the kernel takes at once, take a new file and replace it:
// the path is walked one folder at a time and the file is made and renamed relative to its folder.
TEST(SaveFileSafely, DeepFoldersSaveAndReplace)
{
  TTempFolder folder;
  for (const std::size_t length : {std::size_t(4085), std::size_t(6000)}) {
    SCOPED_TRACE(length);
    const TDeepFolder deep(folder.Path(), length);
    ASSERT_EQ(deep.Path().size(), length);
    const std::string path = deep.Path() + "/x.png";
    SaveText(path, "new");
    EXPECT_EQ(deep.Read("x.png"), "new");
    SaveText(path, "replaced");
    EXPECT_EQ(deep.Read("x.png"), "replaced");
    EXPECT_EQ(deep.Entries(), std::vector<std::string>{"x.png"});
  }
}

// Where an unnamed temporary file cannot be given a name (no /proc, and no right to link a descriptor itself),
// the content goes to a short hidden name that a finished save renames into place, and that the companion's
// signal handler removes when a save is interrupted. Elsewhere no name shows while the content is written.
TEST(SaveFileSafely, WithoutProcTheTemporaryFileHasAName)
{
  SKIP_UNLESS_ROOT();
  TTempFolder folder;
  ::chmod(folder.Path().c_str(), 0777);
  const std::string path = folder / "out.png";
  // The names in the folder other than out.png while the content is written.
  const auto namesWhileWriting = [&] {
    int seen = 0;
    SaveFileSafely(path, [&](TStream& s) {
      s.WriteBuffer("content", 7);
      for (const auto& entry : fs::directory_iterator(folder.Path()))
        if (entry.path().filename() != "out.png")
          seen += entry.path().filename().string().starts_with(".duomira-") ? 1 : 100;
    });
    return seen;
  };
  struct TCase {
    const char* Name;
    bool WithoutProc;
    bool AsNobody;
    int Named;
  };
  const TCase cases[] = {
      {"root", false, false, 0},
      {"root without /proc links the descriptor itself", true, false, 0},
      {"nobody", false, true, 0},
      {"nobody without /proc", true, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(path.c_str());
    for (const char* save : {"new", "replacing"}) {
      const int seen = RunInChild(c.WithoutProc, c.AsNobody, namesWhileWriting);
      if (seen == kSkipped)
        GTEST_SKIP() << "no mount namespace without /proc";
      EXPECT_EQ(seen, c.Named) << save;
      EXPECT_EQ(ReadText(path), "content");
      EXPECT_EQ(folder.Count(), 1u);
    }
  }
  // Interrupted while writing: the handler's cleanup leaves only the old file.
  WriteText(path, "old");
  EXPECT_EQ(RunInChild(true, true,
                       [&] {
                         SaveFileSafely(path, [](TStream& s) {
                           s.WriteBuffer("half", 4);
                           RemovePendingTemporaryFiles();
                           ::_exit(0);
                         });
                         return 1;
                       }),
            0);
  EXPECT_EQ(ReadText(path), "old");
  EXPECT_EQ(folder.Count(), 1u);
}

// Written through on a full disk, a save that does not fit is refused before the old content is touched: the
// room is taken first. (A small file system of its own, mounted in a child's private mount namespace.)
TEST(SaveFileSafely, AWriteThroughThatDoesNotFitLeavesTheFile)
{
  SKIP_UNLESS_ROOT();
  TTempFolder folder;
  const std::string small = folder / "small";
  fs::create_directory(small);
  const std::string path = small + "/readonly/picture.png";
  const passwd* nobody = Nobody();
  // 0 when the save was refused for room and the file kept its content, kSkipped where no file system could be
  // mounted, another number for the step that went wrong.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("duomira-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(kSkipped);
    fs::create_directory(small + "/readonly");
    WriteText(path, "old contents");
    ::chmod(path.c_str(), 0666);
    ::chmod((small + "/readonly").c_str(), 0555);
    {
      std::ofstream filler(small + "/filler", std::ios::binary);
      const std::string block(4096, 'f');
      for (int i = 0; i < 64 && filler.write(block.data(), std::streamsize(block.size())).flush(); ++i) {
      }
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
      ::_exit(kSkipped);
    if (SaveEndOf(path, std::string(32768, 'n')) != ENOSPC)
      ::_exit(1);
    if (ReadText(path) != "old contents")
      ::_exit(2);
    if (EntriesIn(small + "/readonly") != 1)
      ::_exit(3);
    ::_exit(SaveEndOf(path, "fits") == 0 && ReadText(path) == "fits" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped)
    GTEST_SKIP() << "no small file system to fill";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
