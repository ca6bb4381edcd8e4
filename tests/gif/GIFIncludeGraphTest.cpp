// The GIF unit's files at file level: a header and its .cpp are one part, and no part reaches up through
// the parts that include it (no circle of includes between parts). The model's parts know nothing of the image.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TGraph = std::map<std::string, std::set<std::string>>;

// Each part ("gif/GIFModel", "gif/reduce/GIFDither") with the parts its header and .cpp include.
TGraph IncludeGraph(const fs::path& sources)
{
  TGraph graph;
  const std::string prefix = "#include \"gif/";
  for (const auto& entry : fs::recursive_directory_iterator(sources / "gif")) {
    const fs::path& path = entry.path();
    if (path.extension() != ".h" && path.extension() != ".cpp")
      continue;
    const std::string part = fs::path(path.lexically_relative(sources)).replace_extension().generic_string();
    std::set<std::string>& edges = graph[part];
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
      if (line.rfind(prefix, 0) == 0) {
        const std::string included = line.substr(prefix.size() - 4, line.find('"', prefix.size()) - prefix.size() + 4);
        const std::string target = fs::path(included).replace_extension().generic_string();
        if (target != part)
          edges.insert(target);
      }
  }
  return graph;
}

// A path of includes from `from` back to `to`, or an empty one.
std::vector<std::string> PathBetween(const TGraph& graph, const std::string& from, const std::string& to)
{
  std::map<std::string, std::string> cameFrom{{from, ""}};
  std::vector<std::string> queue{from};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto found = graph.find(queue[i]);
    if (found == graph.end())
      continue;
    for (const std::string& next : found->second) {
      if (cameFrom.contains(next))
        continue;
      cameFrom[next] = queue[i];
      if (next == to) {
        std::vector<std::string> path;
        for (std::string at = next; !at.empty(); at = cameFrom[at])
          path.insert(path.begin(), at);
        return path;
      }
      queue.push_back(next);
    }
  }
  return {};
}

TEST(GIFIncludeGraph, NoPartReachesBackToAPartThatIncludesIt)
{
  const TGraph graph = IncludeGraph(fs::path(DUOMIRA_SOURCE_DIR) / "src");
  ASSERT_TRUE(graph.contains("gif/GIFModel"));
  for (const auto& [part, edges] : graph)
    for (const std::string& included : edges) {
      const std::vector<std::string> back = PathBetween(graph, included, part);
      std::string shown;
      for (const std::string& step : back)
        shown += step + " -> ";
      EXPECT_TRUE(back.empty()) << part << " -> " << shown << "(a circle)";
    }
}

TEST(GIFIncludeGraph, TheModelsPartsDoNotIncludeTheImage)
{
  const TGraph graph = IncludeGraph(fs::path(DUOMIRA_SOURCE_DIR) / "src");
  for (const char* part : {"gif/GIFModel", "gif/GIFColorMap", "gif/GIFExtensions", "gif/GIFUnit"}) {
    ASSERT_TRUE(graph.contains(part)) << part;
    EXPECT_FALSE(graph.at(part).contains("gif/GIFImage")) << part;
  }
}

}  // namespace
