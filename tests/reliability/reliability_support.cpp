#include "tests/reliability/reliability_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/shared_data.h"

namespace reliability {

namespace {

// Reads both pipes to their end at once, so that neither side can block the child.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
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

}  // namespace

BinaryRun RunZip2Apng(const std::filesystem::path& dir, const RunOptions& options) {
  using test_support::StdoutMode;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (::pipe(errPipe) != 0) std::abort();
  if (options.stdoutMode == StdoutMode::Capture || options.stdoutMode == StdoutMode::PipeWithoutReader) {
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
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(errPipe[1], STDERR_FILENO);
    switch (options.stdoutMode) {
      case StdoutMode::Capture:
      case StdoutMode::PipeWithoutReader:
        ::dup2(outPipe[1], STDOUT_FILENO);
        break;
      case StdoutMode::Closed:
        ::close(STDOUT_FILENO);
        break;
      case StdoutMode::DevFull:
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        break;
    }
    ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    if (options.fileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
      const struct rlimit limit = {*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (options.measureMemory) {
      // Without heap poisoning the sanitizer writes no shadow memory for the
      // untouched reservations, so the peak is the program's own.
      ::setenv("ASAN_OPTIONS", "allocator_may_return_null=1:poison_heap=0:detect_leaks=0", 1);
    }
    char* argv[] = {const_cast<char*>(ZIP2APNG_BINARY), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  BinaryRun run;
  drain(outPipe[0], errPipe[0], run.out, run.err);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakRssKiB = usage.ru_maxrss;
  return run;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::optional<std::filesystem::path> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::abort();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  CommandResult result;
  std::string ignored;
  drain(pipeFds[0], -1, result.output, ignored);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Bytes ReadAll(const std::filesystem::path& path) { return test_support::ReadWholeFile(path); }

void AppendBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes PngChunk(const char type[5], const Bytes& data) {
  // Laid out by index: length, type, data, CRC-32 over type and data.
  Bytes chunk(12 + data.size());
  auto store32 = [&chunk](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) chunk[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  store32(0, static_cast<uint32_t>(data.size()));
  std::memcpy(&chunk[4], type, 4);
  if (!data.empty()) std::memcpy(&chunk[8], data.data(), data.size());
  store32(8 + data.size(), static_cast<uint32_t>(crc32(0, &chunk[4], static_cast<uInt>(data.size() + 4))));
  return chunk;
}

Bytes PngSignature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType) {
  Bytes data;
  AppendBe32(data, width);
  AppendBe32(data, height);
  data.insert(data.end(), {depth, colourType, 0, 0, 0});
  return PngChunk("IHDR", data);
}

Bytes Fctl(uint32_t sequence, uint32_t width, uint32_t height) {
  Bytes data;
  for (uint32_t v : {sequence, width, height, 0u, 0u}) AppendBe32(data, v);
  data.insert(data.end(), {0, 1, 0, 1, 0, 0});  // delay 1/1, dispose 0, blend 0
  return PngChunk("fcTL", data);
}

Bytes ZlibCompress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

Bytes TinyPng() {
  Bytes png = PngSignature();
  for (const Bytes& chunk : {Ihdr(1, 1, 8, 0), PngChunk("IDAT", ZlibCompress({0, 0x80})), PngChunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

Bytes LocalEntryDeclaring(const std::string& name, const Bytes& data, uint32_t declaredSize) {
  Bytes out;
  auto le = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(0x04034b50, 4);
  le(10, 2);  // version needed
  le(0, 2);   // flags
  le(0, 2);   // stored
  le(0, 4);   // time and date
  le(0, 4);   // CRC-32, not checked by the reader
  le(declaredSize, 4);
  le(declaredSize, 4);
  le(static_cast<uint32_t>(name.size()), 2);
  le(0, 2);  // no extra field
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace reliability
