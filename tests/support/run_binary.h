// Runs the built zip2apng binary in a directory and collects what it printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace zip2apng::test_support {

struct RunOptions {
  StdoutMode stdoutMode = StdoutMode::Capture;
  bool stdinClosed = false;   // descriptor 0 closed instead of /dev/null
  bool stderrClosed = false;  // descriptor 2 closed instead of a pipe: `err` stays empty
  std::vector<std::string> arguments{};
  bool ignoreSigpipe = false;  // inherited by the binary, as from a shell that ignores it
  std::optional<uint64_t> fileSizeLimit{};  // RLIMIT_FSIZE in bytes, SIGXFSZ left to the default
  bool measureMemory = false;  // sanitizer heap poisoning off, so RSS is the program's own
  // The binary sees a machine of this much memory and no swap: a /proc/meminfo
  // saying so is mounted over the real one in a mount namespace of its own.
  std::optional<uint64_t> machineMemoryBytes{};
  // A cap on the binary's memory, so that a fault cannot take the test machine
  // down: its address space (RLIMIT_AS), or under the sanitizer, whose shadow
  // memory needs a vast address space, its resident size (hard_rss_limit_mb).
  std::optional<uint64_t> memoryCapBytes{};
  // The cgroup.procs file of a control group the binary (and the launcher
  // before it) runs in.
  std::optional<std::filesystem::path> cgroupProcs{};
};

// With measureMemory, peakRssKiB is the binary's own peak resident size, from
// ru_maxrss of a child of a small launcher; otherwise that of the child of this
// process, which starts from this process's size at the fork. When the options
// cannot be set up (no mount namespace to be had), exitStatus is
// setupFailedStatus and `err` says why.
using RunOutcome = ProcessOutcome;

// Runs the zip2apng binary in `workingDir`. Standard output and error go to
// pipes, so a file-size limit touches only the files the binary writes.
RunOutcome RunZip2Apng(const std::filesystem::path& workingDir, const RunOptions& options = {});

// Writes `archive` as the converter's input in `workingDir` (WriteInputArchive)
// and runs the binary there.
RunOutcome RunOnArchive(const std::filesystem::path& workingDir,
                        const std::vector<uint8_t>& archive, const RunOptions& options = {});

// True when the binary runs under an emulator, as a cross build's tests do. Its
// peak memory is then the emulator's, which also grows with the address space
// the program reserves (qemu-user keeps a record for every guest page mapped).
bool RunsEmulated();

// A fresh empty directory under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace zip2apng::test_support
