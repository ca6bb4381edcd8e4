#pragma once
// A private folder under the temporary folder for one test, removed with everything in it at the end.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

class TTempFolder {
public:
  TTempFolder()
  {
    static int counter = 0;
    FPath = std::filesystem::temp_directory_path() /
            ("duomira-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(FPath);
  }
  ~TTempFolder() { std::filesystem::remove_all(FPath); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // The path of a name in the folder.
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  // The entries in the folder.
  std::size_t Count() const
  {
    return std::size_t(
        std::distance(std::filesystem::directory_iterator(FPath), std::filesystem::directory_iterator()));
  }

private:
  std::filesystem::path FPath;
};
