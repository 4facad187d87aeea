#include "tests/support/shared_data.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zip2apng::test_support {
namespace {

std::optional<std::filesystem::path> find(const char* variable, const char* folder) {
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') {
    if (std::filesystem::is_directory(set)) return std::filesystem::path(set);
    return std::nullopt;
  }
  std::filesystem::path beside =
      std::filesystem::path(ZIP2APNG_SOURCE_DIR) / ".." / "shared" / folder;
  if (std::filesystem::is_directory(beside)) return beside.lexically_normal();
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> CorpusDir() { return find("ZIP2APNG_CORPUS", "corpus"); }
std::optional<std::filesystem::path> BenchDir() { return find("ZIP2APNG_BENCH", "bench"); }

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zip2apng::test_support
