#include "tests/support/shared_data.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zip2apng::test_support {
namespace {

// $variable when it is set and not empty.
std::optional<std::filesystem::path> named(const char* variable) {
  const char* set = std::getenv(variable);
  if (set == nullptr || *set == '\0') return std::nullopt;
  return std::filesystem::path(set);
}

// ../shared/<folder> beside the project's root, when it is there.
std::optional<std::filesystem::path> besideRoot(const char* folder) {
  std::filesystem::path beside =
      std::filesystem::path(ZIP2APNG_SOURCE_DIR) / ".." / "shared" / folder;
  if (std::filesystem::is_directory(beside)) return beside.lexically_normal();
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> CorpusDir() {
  // A folder named on purpose is taken as it is, so that a wrong one fails the
  // tests instead of skipping them.
  if (auto set = named("ZIP2APNG_CORPUS")) return set;
  return besideRoot("corpus");
}

bool HoldsCorpus(const std::filesystem::path& folder) {
  return std::filesystem::is_regular_file(folder / "MANIFEST.sha256");
}

std::optional<std::filesystem::path> BenchDir() {
  if (auto set = named("ZIP2APNG_BENCH")) {
    if (std::filesystem::is_directory(*set)) return set;
    return std::nullopt;
  }
  return besideRoot("bench");
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zip2apng::test_support
