// File streams and safe saving: what is opened for reading, how streams read, and how a save replaces a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/Streams.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

// Reading opens regular files only: a FIFO (which would block an ordinary open until a writer comes)
// and a folder are refused at once.
TEST(FileStream, OpensRegularFilesOnly)
{
  TTempFolder folder;
  const std::string fifo = folder / "pipe.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    TFileStream stream(fifo, fmOpenRead);
    ADD_FAILURE() << "opened a FIFO";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + fifo + " は通常のファイルではありません");
  }
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromFile(fifo), EFOpenError);
  TPicture picture;
  EXPECT_THROW(picture.LoadFromFile(fifo), EFOpenError);

  const std::string sub = folder / "sub.bmp";
  fs::create_directory(sub);
  EXPECT_THROW(TFileStream(sub, fmOpenRead), EFOpenError);
  try {
    TFileStream stream(folder / "missing.bmp", fmOpenRead);
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + (folder / "missing.bmp") + " を開けません");
  }
}

TEST(Stream, ReadBufferPastTheEndRaises)
{
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(1);
  char buffer[4];
  try {
    stream.ReadBuffer(buffer, 3);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "ストリームの読み込みエラー");
  }
}

TEST(Stream, MemoryStreamsReadAlike)
{
  // From a position, read count: the bytes read and the position after, for both memory streams.
  const struct {
    std::int64_t Position;
    std::int64_t Count;
    std::string Read;
    std::int64_t After;
  } cases[] = {
      {0, 3, "abc", 3}, {0, 9, "abcde", 5}, {3, 2, "de", 5},
      {4, 7, "e", 5},   {5, 1, "", 5},      {8, 2, "", 8},  // past the end, where a seek may go
      {2, 0, "", 2},    {2, -4, "", 2},
  };
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.Position << ", " << c.Count << " bytes");
    TMemoryStream memory;
    memory.SetData(bytes);
    TReadOnlyMemoryStream readOnly(bytes);
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&readOnly)}) {
      SCOPED_TRACE(stream->ClassName());
      stream->SetPosition(c.Position);
      char buffer[16] = {};
      EXPECT_EQ(stream->Read(buffer, c.Count), std::int64_t(c.Read.size()));
      EXPECT_EQ(std::string(buffer, c.Read.size()), c.Read);
      EXPECT_EQ(stream->GetPosition(), c.After);
    }
  }
}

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

namespace {

// How a save ended, as a child process reports it through its exit status.
enum TSaveEnd : int { seSaved = 0, seRefusedPermission = 1, seRefusedOther = 2 };

int SaveEndOf(const std::string& path, const std::string& text)
{
  try {
    SaveText(path, text);
    return seSaved;
  } catch (const EFCreateError& e) {
    return e.Cause() == std::strerror(EACCES) ? seRefusedPermission : seRefusedOther;
  }
}

// Runs a save as the unprivileged user "nobody" in a child process (the tests run as root here and in CI);
// when not root, in this process as the user we are. Returns how it ended, or -1 when no child could run.
int SaveAsUnprivileged(const std::string& path, const std::string& text)
{
  if (::geteuid() != 0)
    return SaveEndOf(path, text);
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr)
    return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
      ::_exit(99);
    ::_exit(SaveEndOf(path, text));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 99)
    return -1;
  return WEXITSTATUS(status);
}

}  // namespace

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
    EXPECT_EQ(end, seRefusedPermission);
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
