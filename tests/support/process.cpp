#include "tests/support/process.h"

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
#include <sstream>

extern char** environ;

namespace zip2apng::test_support {
namespace {

// Reads both descriptors (-1: none) to their end at once, so that neither side
// can block the writer, and closes them.
void drainPipes(int outFd, int errFd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (outFd >= 0) + (errFd >= 0);
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, without POLLIN; the read below then returns 0 and the
      // descriptor is retired.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on being read alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// The test's own environment with `changes` (NAME=value) put in, made before
// the fork, since the child may only call async-signal-safe functions.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The name keeps its '=', so that a change to PATH= does not also replace an entry such as
    // PATHEXT=.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& change : changes) replaced |= change.rfind(name, 0) == 0;
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), changes.begin(), changes.end());
  return entries;
}

bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  // One write call has to carry the whole text, since the kernel takes an ID map in a single
  // write.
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
  // /proc private, so that the mount below stays in this namespace; only
  // /proc, which is a mount point in a chroot or container too, where "/"
  // need not be one.
  if (::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("make /proc private");
  }
  if (::mount(meminfo.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0) {
    return fail("mount /proc/meminfo");
  }
  return true;
}

// The pointers lead into the strings of `words`, which must therefore outlive them and stay
// unchanged. The null at the end is how exec finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environmentWith(options.environment);
  const std::vector<char*> argp = pointersTo(args);
  const std::vector<char*> envp = pointersTo(environment);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (options.stderrMode == StderrMode::Capture && ::pipe(errPipe) != 0) std::abort();
  if (options.stdoutMode == StdoutMode::Capture ||
      options.stdoutMode == StdoutMode::PipeWithoutReader) {
    if (::pipe(outPipe) != 0) std::abort();
  }
  if (options.stdoutMode == StdoutMode::PipeWithoutReader) {
    ::close(outPipe[0]);  // the reader is gone before the child starts
    outPipe[0] = -1;
  }

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    if (options.procMeminfo &&
        !mountMeminfo(*options.procMeminfo, errPipe[1] >= 0 ? errPipe[1] : STDERR_FILENO)) {
      ::_exit(setupFailedStatus);
    }
    // "0" stands for the process that writes it.
    if (options.cgroupProcs && !writeText(options.cgroupProcs->c_str(), "0")) {
      const char text[] = "test runner: cannot join the control group\n";
      [[maybe_unused]] ssize_t ignored =
          ::write(errPipe[1] >= 0 ? errPipe[1] : STDERR_FILENO, text, sizeof text - 1);
      ::_exit(setupFailedStatus);
    }
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(127);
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
    if (options.stderrMode == StderrMode::Capture) ::dup2(errPipe[1], STDERR_FILENO);
    if (options.stderrMode == StderrMode::IntoStdout) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNullIn, devFull}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    if (options.stdinClosed) ::close(STDIN_FILENO);
    if (options.stdoutMode == StdoutMode::Closed) {
      ::close(STDOUT_FILENO);
      if (options.stderrMode == StderrMode::IntoStdout) ::close(STDERR_FILENO);
    }
    if (options.stderrMode == StderrMode::Closed) ::close(STDERR_FILENO);
    if (options.fileSizeLimit) {
      // Left to end the process, as from a shell: the program ignores it itself.
      ::signal(SIGXFSZ, SIG_DFL);
      const struct rlimit limit = {*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (options.addressSpaceLimit) {
      const struct rlimit limit = {*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  ProcessOutcome run;
  drainPipes(outPipe[0], errPipe[0], run.out, run.err);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakRssKiB = usage.ru_maxrss;
  return run;
}

std::optional<std::filesystem::path> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry means the current directory: "/bin::/usr/bin" is searched as /bin, then .,
    // then /usr/bin.
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace zip2apng::test_support
