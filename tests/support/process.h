// The tests' one way to start a program: fork and exec, no shell, with control
// over its standard streams, SIGPIPE, file-size limit and environment; collects
// what it printed, how it ended and its peak memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zip2apng::test_support {

enum class StdoutMode { Capture, Closed, DevFull, PipeWithoutReader };
enum class StderrMode { Capture, IntoStdout, Closed };

struct ProcessOptions {
  std::filesystem::path workingDir{};  // empty: the test's own
  bool stdinClosed = false;            // descriptor 0 closed instead of /dev/null
  StdoutMode stdoutMode = StdoutMode::Capture;
  StderrMode stderrMode = StderrMode::Capture;  // IntoStdout: wherever standard output goes
  bool ignoreSigpipe = false;  // inherited by the program, as from a shell that ignores it
  std::optional<uint64_t> fileSizeLimit{};      // RLIMIT_FSIZE in bytes, SIGXFSZ as it comes
  std::optional<uint64_t> addressSpaceLimit{};  // RLIMIT_AS in bytes
  // Mounted over /proc/meminfo in a mount namespace of the program's own (with a
  // user namespace when the test is not privileged).
  std::optional<std::filesystem::path> procMeminfo{};
  std::vector<std::string> environment{};  // NAME=value entries set for the program
  // A control group's cgroup.procs file, which the program joins before it starts.
  std::optional<std::filesystem::path> cgroupProcs{};
};

// The exit status of a run whose child could not be set up as the options ask
// (no mount namespace to be had); `err` then says why.
constexpr int setupFailedStatus = 125;

struct ProcessOutcome {
  int exitStatus = -1;  // -1 when a signal ended the process; 127 when it could not start
  int signal = 0;
  std::string out;
  std::string err;
  long peakRssKiB = 0;  // the child's own ru_maxrss (from wait4)
};

// Runs argv[0], looked up on PATH when it holds no slash, with `argv`.
ProcessOutcome RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program found on PATH, or nothing.
std::optional<std::filesystem::path> FindOnPath(const std::string& name);

}  // namespace zip2apng::test_support
