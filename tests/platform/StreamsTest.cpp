// File streams: what is opened for reading and how streams read.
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
