// The whole conversion, zip2apng, from archive bytes to a memory sink. The
// archive lives in an anonymous memory file (fuzz_support::MemoryFile) that
// zip2apng opens by its path, so the run reads it through the real input file. A
// successful run must give a valid APNG stream with one frame per entry.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "proto_apng/main/zip2apng.h"
#include "proto_apng/zip/reader.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using fuzz_support::Require;

// The progress lines would flood the fuzzer's output; they are not what is tested.
void silenceStandardOutput() {
  static const bool silenced = [] {
    std::fflush(stdout);
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  Require(silenced, "cannot redirect standard output to /dev/null");
}

size_t countEntries(std::span<const uint8_t> archive) {
  test_support::MemorySource source(archive);
  size_t entries = 0;
  while (!zip::ReadFile(source).err) ++entries;
  fuzz_support::RequireProperUse(source);
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  silenceStandardOutput();
  const std::span<const uint8_t> archive(data, size);
  if (fuzz_support::DeclaresHugeEntry(archive)) return -1;  // not worth keeping in the corpus
  const fuzz_support::MemoryFile file(archive);
  test_support::MemorySink sink;
  const base::Error err = proto_apng::zip2apng(file.Path(), sink, 1000, 1000);
  if (err) {
    Require(!err.Text().empty(), "an error without a text");
    return 0;
  }
  Require(fuzz_support::RequireValidApng(sink.Bytes()) == countEntries(archive),
          "the stream's frames differ from the archive's entries");
  return 0;
}
