// duomira-cli composite opens its two sources at once: what it writes and the failure it reports (the
// first source's before the second's) are those of opening them in turn, with one thread or several.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ShellFixture.h"
#include "app/AppTexts.h"
#include "cli/CliCommands.h"
#include "platform/ThreadPool.h"

namespace {

TEST(CliOpenBoth, FailuresInSourceOrderAndTheSameFileWithOneThreadOrSeveral)
{
  TTempFolder temp;
  const std::string good = WriteBmp(temp.Path("good.bmp"), 300, 200, RGB(10, 200, 30));
  const std::string other = WriteBmp(temp.Path("other.bmp"), 200, 300, RGB(250, 0, 90), pf8bit);
  const std::string broken = WriteText(temp.Path("broken.bmp"), "nothing");
  const std::string missing = temp.Path("missing.png");
  const std::string folder = temp.Folder().string();
  const std::string open = std::string(AppText::SOpenFailed) + ": ";
  struct TCase {
    std::string First, Second;
    int Status;
    std::string Expected;  // the whole error output
  };
  const TCase cases[] = {
      {broken, missing, kExitBadData, "duomira-cli: " + open + "first source " + broken + ": "},
      {missing, broken, kExitNoInput,
       "duomira-cli: " + open + "first source " + missing + ": No such file or directory\n"},
      {folder, broken, kExitNoInput, "duomira-cli: " + open + "first source " + folder + ": Is a directory\n"},
      {good, broken, kExitBadData, "duomira-cli: " + open + "second source " + broken + ": "},
      {good, folder, kExitNoInput, "duomira-cli: " + open + "second source " + folder + ": Is a directory\n"},
      {broken, broken, kExitBadData, "duomira-cli: " + open + "first source " + broken + ": "},
      {temp.Path("a.tif"), broken, kExitBadData,
       "duomira-cli: " + std::string(AppText::SUnsupportedFile) + ": first source " + temp.Path("a.tif") + "\n"},
  };
  for (int threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TThreadCountOverride count(threads);
    for (const TCase& c : cases) {
      std::ostringstream out, err;
      EXPECT_EQ(RunCli({"composite", c.First, c.Second, temp.Path("x.bmp")}, out, err, false), c.Status);
      // The cause's own text follows the file name; the part before it names the failing file.
      EXPECT_EQ(err.str().substr(0, c.Expected.size()), c.Expected) << c.First << " + " << c.Second;
      EXPECT_FALSE(std::filesystem::exists(temp.Path("x.bmp")));
    }
    std::ostringstream out, err;
    const std::string result = temp.Path("result" + std::to_string(threads) + ".bmp");
    ASSERT_EQ(RunCli({"composite", good, other, result}, out, err, false), kExitSuccess) << err.str();
  }
  std::ifstream one(temp.Path("result1.bmp"), std::ios::binary), several(temp.Path("result2.bmp"), std::ios::binary);
  const std::string a{std::istreambuf_iterator<char>(one), {}}, b{std::istreambuf_iterator<char>(several), {}};
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
}

}  // namespace
