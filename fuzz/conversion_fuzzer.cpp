// The whole conversion, zip2apng, from archive bytes to a memory sink. The
// archive lives in an anonymous memory file that zip2apng opens by its
// /proc/self/fd path, so the run reads it through the real input file. A
// successful run must give a valid APNG stream with one frame per entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

// An anonymous memory file holding `bytes`; closed with the object.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const uint8_t> bytes) : fd_(::memfd_create("archive", 0)) {
    Require(fd_ >= 0, "memfd_create failed");
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      Require(n > 0, "cannot fill the memory file");
      written += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  silenceStandardOutput();
  const std::span<const uint8_t> archive(data, size);
  if (fuzz_support::DeclaresHugeEntry(archive)) return -1;  // not worth keeping in the corpus
  const MemoryFile file(archive);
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
