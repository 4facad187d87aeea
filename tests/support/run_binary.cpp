#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/shared_data.h"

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

void DrainPipes(int outFd, int errFd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (outFd >= 0) + (errFd >= 0);
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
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

bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In the child: a mount namespace of its own (with a user namespace when not
// privileged) in which `meminfo` is mounted over /proc/meminfo. The reason
// for a failure goes to `errFd`.
bool mountMeminfo(const std::filesystem::path& meminfo, int errFd) {
  auto fail = [errFd](const std::string& step) {
    const std::string text = "test runner: " + step + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(errFd, text.data(), text.size());
    return false;
  };
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fail("unshare");
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return fail("user namespace maps");
    }
  }
  // Private, so that the mount below stays in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount /");
  if (::mount(meminfo.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0) {
    return fail("mount /proc/meminfo");
  }
  return true;
}

}  // namespace

RunOutcome RunZip2Apng(const std::filesystem::path& dir, const RunOptions& options) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (::pipe(errPipe) != 0) std::abort();
  if (options.stdoutMode == StdoutMode::Capture ||
      options.stdoutMode == StdoutMode::PipeWithoutReader) {
    if (::pipe(outPipe) != 0) std::abort();
  }
  if (options.stdoutMode == StdoutMode::PipeWithoutReader) {
    ::close(outPipe[0]);  // the reader is gone before the child starts
    outPipe[0] = -1;
  }

  std::optional<TempDir> meminfoDir;
  if (options.machineMemoryBytes) {
    meminfoDir.emplace();
    const std::string kib = std::to_string(*options.machineMemoryBytes / 1024);
    const std::string text = "MemTotal: " + kib + " kB\nMemFree: " + kib +
                             " kB\nMemAvailable: " + kib +
                             " kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n";
    WriteWholeFile(meminfoDir->path() / "meminfo", std::vector<uint8_t>(text.begin(), text.end()));
  }

  // The peak is reported by the launcher, whose child the binary is. Under an
  // emulator the peak is the emulator's anyway, and the binary is started as it is.
  const bool launched = options.measureMemory && !RunsEmulated();
  int reportPipe[2] = {-1, -1};
  if (launched && ::pipe(reportPipe) != 0) std::abort();

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    if (meminfoDir && !mountMeminfo(meminfoDir->path() / "meminfo", errPipe[1])) {
      ::_exit(setupFailedStatus);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    // Every descriptor is put in place first and the closed ones closed last, so
    // that no descriptor opened on the way lands on a closed one.
    const int devNullIn = ::open("/dev/null", O_RDONLY);
    ::dup2(devNullIn, STDIN_FILENO);
    int devFull = -1;
    switch (options.stdoutMode) {
      case StdoutMode::Capture:
      case StdoutMode::PipeWithoutReader:
        ::dup2(outPipe[1], STDOUT_FILENO);
        break;
      case StdoutMode::Closed:
        break;
      case StdoutMode::DevFull:
        devFull = ::open("/dev/full", O_WRONLY);
        ::dup2(devFull, STDOUT_FILENO);
        break;
    }
    ::dup2(errPipe[1], STDERR_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], reportPipe[0], devNullIn,
                   devFull}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    if (options.stdinClosed) ::close(STDIN_FILENO);
    if (options.stdoutMode == StdoutMode::Closed) ::close(STDOUT_FILENO);
    if (options.stderrClosed) ::close(STDERR_FILENO);
    if (options.fileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
      const struct rlimit limit = {*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (options.measureMemory) {
      // Without heap poisoning the sanitizer writes no shadow memory for the
      // untouched reservations, and without quarantine freed memory goes back
      // at once, so the peak is the program's own.
      ::setenv("ASAN_OPTIONS",
               "allocator_may_return_null=1:poison_heap=0:quarantine_size_mb=0:detect_leaks=0", 1);
    }
    if (options.memoryCapBytes && underSanitizer) {
      const char* set = std::getenv("ASAN_OPTIONS");
      const std::string asanOptions = std::string(set != nullptr ? set : "") +
                                      ":hard_rss_limit_mb=" +
                                      std::to_string(*options.memoryCapBytes >> 20);
      ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    } else if (options.memoryCapBytes) {
      const struct rlimit limit = {*options.memoryCapBytes, *options.memoryCapBytes};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    const std::string reportFd = std::to_string(reportPipe[1]);
    std::vector<char*> argv;
    if (launched) {
      argv.push_back(const_cast<char*>(ZIP2APNG_PEAK_RSS_LAUNCHER));
      argv.push_back(const_cast<char*>(reportFd.c_str()));
    }
    for (const char* word : binaryCommand) argv.push_back(const_cast<char*>(word));
    for (const std::string& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (reportPipe[1] >= 0) ::close(reportPipe[1]);
  RunOutcome run;
  DrainPipes(outPipe[0], errPipe[0], run.out, run.err);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakRssKiB = usage.ru_maxrss;
  if (launched) {
    std::string report, none;
    DrainPipes(reportPipe[0], -1, report, none);
    run.peakRssKiB = std::atol(report.c_str());
  }
  return run;
}

}  // namespace zip2apng::test_support
