#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/shared_data.h"
#include "tests/support/zip_builder.h"

namespace zip2apng::test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zip2apng-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {
// The emulator's command words, if any, then the binary.
const char* const binaryCommand[] = {ZIP2APNG_BINARY_LAUNCHER ZIP2APNG_BINARY};
}  // namespace

bool RunsEmulated() { return std::size(binaryCommand) > 1; }

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;
#elif defined(__has_feature)
constexpr bool underSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool underSanitizer = false;
#endif

// Everything written to `fd` until its last writer closes it; closes it.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

RunOutcome RunZip2Apng(const std::filesystem::path& dir, const RunOptions& options) {
  ProcessOptions process{
      .workingDir = dir,
      .stdinClosed = options.stdinClosed,
      .stdoutMode = options.stdoutMode,
      .stderrMode = options.stderrClosed ? StderrMode::Closed : StderrMode::Capture,
      .ignoreSigpipe = options.ignoreSigpipe,
      .fileSizeLimit = options.fileSizeLimit,
      .cgroupProcs = options.cgroupProcs};

  std::optional<TempDir> meminfoDir;
  if (options.machineMemoryBytes) {
    meminfoDir.emplace();
    const std::string kib = std::to_string(*options.machineMemoryBytes / 1024);
    const std::string text = "MemTotal: " + kib + " kB\nMemFree: " + kib +
                             " kB\nMemAvailable: " + kib + " kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n";
    WriteWholeFile(meminfoDir->Path() / "meminfo", std::vector<uint8_t>(text.begin(), text.end()));
    process.procMeminfo = meminfoDir->Path() / "meminfo";
  }

  std::string asanOptions;
  if (options.measureMemory) {
    // Without heap poisoning the sanitizer writes no shadow memory for the
    // untouched reservations, and without quarantine freed memory goes back
    // at once, so the peak is the program's own.
    asanOptions = "allocator_may_return_null=1:poison_heap=0:quarantine_size_mb=0:detect_leaks=0";
  } else if (const char* set = std::getenv("ASAN_OPTIONS"); set != nullptr) {
    asanOptions = set;
  }
  if (options.memoryCapBytes && underSanitizer) {
    asanOptions += ":hard_rss_limit_mb=" + std::to_string(*options.memoryCapBytes >> 20);
  } else if (options.memoryCapBytes) {
    process.addressSpaceLimit = options.memoryCapBytes;
  }
  if (options.measureMemory || (options.memoryCapBytes && underSanitizer)) {
    process.environment.push_back("ASAN_OPTIONS=" + asanOptions);
  }

  // The peak is reported by the launcher, whose child the binary is, on a pipe
  // the binary's run inherits. Under an emulator the peak is the emulator's
  // anyway, and the binary is started as it is.
  const bool launched = options.measureMemory && !RunsEmulated();
  int reportPipe[2] = {-1, -1};
  std::vector<std::string> argv;
  if (launched) {
    if (::pipe(reportPipe) != 0) std::abort();
    ::fcntl(reportPipe[0], F_SETFD, FD_CLOEXEC);
    argv = {ZIP2APNG_PEAK_RSS_LAUNCHER, std::to_string(reportPipe[1])};
  }
  argv.insert(argv.end(), std::begin(binaryCommand), std::end(binaryCommand));
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());

  RunOutcome run = RunProcess(argv, process);
  if (launched) {
    ::close(reportPipe[1]);
    run.peakRssKiB = std::atol(readToEnd(reportPipe[0]).c_str());
  }
  return run;
}

RunOutcome RunOnArchive(const std::filesystem::path& workingDir,
                        const std::vector<uint8_t>& archive, const RunOptions& options) {
  WriteInputArchive(workingDir, archive);
  return RunZip2Apng(workingDir, options);
}

}  // namespace zip2apng::test_support
