// The names the shell sees are those of the program's tables: the commands, the effects and the exit statuses
// as the manual page, the README, the bash completion and its test give them.

// GCC 12 warns of an uninitialised member inside its own <regex> when building with the sanitizers: a known
// false alarm in the library's header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "app/EffectCommands.h"
#include "cli/CliCommands.h"

namespace {

std::string Document(const std::string& relative)
{
  std::ifstream file(std::string(DUOMIRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::set<std::string> Words(const std::string& text)
{
  std::istringstream stream(text);
  return {std::istream_iterator<std::string>(stream), {}};
}

std::set<std::string> EffectNames()
{
  std::set<std::string> names;
  for (const TEffectCommand& effect : kEffectCommands)
    names.insert(effect.CliName);
  return names;
}

std::set<std::string> CommandNames()
{
  const std::vector<std::string> names = CliCommandNames();
  return {names.begin(), names.end()};
}

// The part of a manual page from a section heading to the next one.
std::string Section(const std::string& page, const std::string& heading)
{
  const std::size_t start = page.find(".SH " + heading + "\n");
  if (start == std::string::npos)
    return {};
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first word of each tagged paragraph (".TP" then ".B word") of a section, and any further bold words on
// its tag line ("mosaic2\fR, \fBmosaic4").
std::set<std::string> Tags(const std::string& section)
{
  std::set<std::string> tags;
  static const std::regex tag(R"(\.TP\n\.B ([^\n]*))");
  static const std::regex word(R"(^([A-Za-z0-9]+)|\\fB([A-Za-z0-9]+))");
  for (std::sregex_iterator it(section.begin(), section.end(), tag), end; it != end; ++it) {
    const std::string line = (*it)[1].str();
    for (std::sregex_iterator w(line.begin(), line.end(), word); w != end; ++w)
      tags.insert((*w)[1].matched ? (*w)[1].str() : (*w)[2].str());
  }
  return tags;
}

// What a quoted list in a shell script holds: NAME='a b c'.
std::set<std::string> ShellList(const std::string& script, const std::string& name)
{
  const std::size_t start = script.find(name + "='");
  if (start == std::string::npos)
    return {};
  const std::size_t from = start + name.size() + 2;
  return Words(script.substr(from, script.find('\'', from) - from));
}

// The words a completion test expects to be offered for a command line.
std::set<std::string> Offered(const std::string& test, const std::string& line)
{
  const std::string call = "expect '" + line + "' '";
  const std::size_t start = test.find(call);
  if (start == std::string::npos)
    return {};
  const std::size_t from = start + call.size();
  return Words(test.substr(from, test.find('\'', from) - from));
}

}  // namespace

TEST(CliDocuments, TheManualPageNamesWhatTheTablesHold)
{
  const std::string page = Document("packaging/duomira-cli.1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(Tags(Section(page, "EFFECTS")), EffectNames());
  EXPECT_EQ(Tags(Section(page, "COMMANDS")), CommandNames());
  std::set<std::string> statuses;
  for (const int status : CliExitStatuses())
    statuses.insert(std::to_string(status));
  EXPECT_EQ(Tags(Section(page, "EXIT STATUS")), statuses);
  for (const std::string& command : CommandNames())
    EXPECT_TRUE(std::regex_search(Section(page, "SYNOPSIS"), std::regex("\\n\\.B (duomira-cli )?" + command + "\\n")))
        << command;
}

TEST(CliDocuments, TheBashCompletionAndItsTestOfferWhatTheTablesHold)
{
  const std::string completion = Document("packaging/duomira-cli.bash-completion");
  const std::string test = Document("packaging/completion_test.sh");
  ASSERT_FALSE(completion.empty());
  ASSERT_FALSE(test.empty());
  EXPECT_EQ(ShellList(completion, "commands"), CommandNames());
  EXPECT_EQ(ShellList(completion, "effects"), EffectNames());
  EXPECT_EQ(Offered(test, "duomira-cli "), CommandNames());
  EXPECT_EQ(Offered(test, "duomira-cli composite a.png B.JPG out.gif --effect "), EffectNames());
}

TEST(CliDocuments, TheReadmeNamesWhatTheTablesHold)
{
  const std::string readme = Document("README.md");
  const std::size_t start = readme.find("## The companion");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  // The usage block: one line per command, the effects after "E:".
  std::set<std::string> commands;
  static const std::regex usage(R"(\nduomira-cli ([a-z]+) )");
  for (std::sregex_iterator it(section.begin(), section.end(), usage), end; it != end; ++it)
    commands.insert((*it)[1].str());
  EXPECT_EQ(commands, CommandNames());
  const std::size_t effects = section.find("E: ");
  ASSERT_NE(effects, std::string::npos);
  EXPECT_EQ(Words(section.substr(effects + 3, section.find('\n', effects) - effects - 3)), EffectNames());
  // The exit statuses, each a number of its own in the text.
  for (const int status : CliExitStatuses())
    EXPECT_TRUE(std::regex_search(section, std::regex("\\s" + std::to_string(status) + "\\s"))) << status;
}
