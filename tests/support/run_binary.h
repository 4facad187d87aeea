// Runs the built zip2apng binary in a directory and collects what it printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zip2apng::test_support {

enum class StdoutMode { Capture, Closed, DevFull, PipeWithoutReader };

struct RunOptions {
  StdoutMode stdoutMode = StdoutMode::Capture;
  bool stdinClosed = false;   // descriptor 0 closed instead of /dev/null
  bool stderrClosed = false;  // descriptor 2 closed instead of a pipe: `err` stays empty
  std::vector<std::string> arguments{};
  bool ignoreSigpipe = false;  // inherited by the binary, as from a shell that ignores it
  std::optional<uint64_t> fileSizeLimit{};  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  bool measureMemory = false;  // sanitizer heap poisoning off, so RSS is the program's own
};

struct RunOutcome {
  int exitStatus = -1;  // -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
  long peakRssKiB = 0;  // the child's own ru_maxrss (from wait4)
};

// Runs the zip2apng binary in `workingDir`. Standard output and error go to
// pipes, so a file-size limit touches only the files the binary writes.
RunOutcome RunZip2Apng(const std::filesystem::path& workingDir, const RunOptions& options = {});

// True when the binary runs under an emulator, as a cross build's tests do. Its
// peak memory is then the emulator's, which also grows with the address space
// the program reserves (qemu-user keeps a record for every guest page mapped).
bool RunsEmulated();

// Reads both descriptors (-1: none) to their end at once, so that neither side
// can block the writer, and closes them.
void DrainPipes(int outFd, int errFd, std::string& out, std::string& err);

// A fresh empty directory under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace zip2apng::test_support
