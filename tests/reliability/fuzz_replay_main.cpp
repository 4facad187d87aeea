// Replays inputs through a fuzz target's entry function, so that every input in
// fuzz/regressions/<target>/ runs in the ordinary test builds too. Arguments are
// files or folders (every file in them, in name order). A broken invariant or a
// sanitizer report ends the process. When there was nothing to replay (a missing
// or empty folder) the exit status is 77, which CTest reports as a skip: an
// empty replay has tested nothing, so it must not pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

constexpr int skipped = 77;  // the tests' SKIP_RETURN_CODE

bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    std::vector<fs::path> files;
    if (fs::is_directory(path)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
          files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else if (fs::exists(path)) {
      files.push_back(path);
    } else {
      std::fprintf(stderr, "%s does not exist: no inputs to replay there\n", path.c_str());
    }
    for (const fs::path& file : files) {
      if (!replay(file)) return 1;
      ++replayed;
    }
  }
  // On standard error: a target may have silenced standard output.
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs to replay: skipped\n");
    return skipped;
  }
  std::fprintf(stderr, "%zu inputs replayed without a finding\n", replayed);
  return 0;
}
