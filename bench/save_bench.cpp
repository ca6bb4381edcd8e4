// Safe saving beside a direct write of the same bytes. Every save syncs the file (and the folder, where a name
// changes), so the figures are mostly the disk's; the ratio to the direct write is what the walk, the
// temporary file and the rename or the copy through the file cost on top.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/Streams.h"

namespace {

enum TSaveMode : int { smDirect = 0, smRename = 1, smWriteThrough = 2, smDeepRename = 3 };

std::filesystem::path BenchFolder()
{
  static const std::filesystem::path folder = [] {
    const auto path = std::filesystem::temp_directory_path() / ("duomira-bench-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// A folder about 4,000 bytes below the bench folder.
std::string DeepFolder()
{
  std::filesystem::path path = BenchFolder();
  while (path.string().size() < 3800)
    path /= std::string(200, 'd');
  std::filesystem::create_directories(path);
  return path.string();
}

void BM_Save(benchmark::State& state)
{
  const auto mode = TSaveMode(state.range(0));
  const std::vector<char> bytes(std::size_t(state.range(1)), 'x');
  const std::string folder = mode == smDeepRename ? DeepFolder() : BenchFolder().string();
  const std::string path = folder + "/out-" + std::to_string(int(mode)) + ".bin";
  const std::string other = folder + "/other-name.bin";
  std::filesystem::remove(path);
  std::filesystem::remove(other);
  const auto save = [&] {
    if (mode == smDirect) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      TFileStream stream(fd, path);
      stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
      stream.Sync();
    } else {
      SaveFileSafely(path, [&](TStream& s) { s.WriteBuffer(bytes.data(), std::int64_t(bytes.size())); });
    }
  };
  save();
  if (mode == smWriteThrough)
    std::filesystem::create_hard_link(path, other);
  for (auto _ : state)
    save();
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(1));
  std::filesystem::remove(path);
  std::filesystem::remove(other);
}

}  // namespace

BENCHMARK(BM_Save)
    ->ArgsProduct({{smDirect, smRename, smWriteThrough, smDeepRename}, {4096, 16 << 20}})
    ->ArgNames({"mode", "bytes"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(BenchFolder());
  benchmark::Shutdown();
}
