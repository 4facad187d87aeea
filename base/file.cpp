#include "base/file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace zip2apng::base {
namespace {

// The system's message for an error number, in the form the error texts use.
std::string systemMessage(int errnoValue) {
#ifdef __GLIBC__
  const char* described = strerrordesc_np(errnoValue);
#else
  // Other C libraries (emscripten's musl) have no strerrordesc_np, and their
  // strerror is not translated.
  const char* described = std::strerror(errnoValue);
#endif
  if (described == nullptr) return "errno " + std::to_string(errnoValue);
  std::string text(described);
  // "No such file" becomes "no such file"; "RPC struct is bad" keeps its capitals.
  bool abbreviation = text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
                      std::isupper(static_cast<unsigned char>(text[1]));
  if (!abbreviation && !text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<FileDescriptor> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {{}, FileSystemError("open", path, errno)};
  return {FileDescriptor(fd), {}};
}

base::Error FileSystemError(const char* operation, const std::string& path, int errnoValue) {
  return base::Error::New(std::string(operation) + " " + path + ": " + systemMessage(errnoValue));
}

base::Error OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself: those below it are open by now.
    // Read and write, as the descriptor may serve either way; kept across exec.
    int opened;
    do {
      opened = ::open("/dev/null", O_RDWR);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return FileSystemError("open", "/dev/null", errno);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return {};
}

base::Result<InputFile> InputFile::Open(const std::string& path) {
  auto [fd, err] = OpenFile(path, O_RDONLY, 0);
  if (err) return {{}, err};
  InputFile file;
  file.fd_ = std::move(fd);
  file.path_ = path;
  return {std::move(file), {}};
}

ReadOutcome InputFile::Read(std::span<uint8_t> buffer) {
  // One read(2) is asked for at most 1 GiB (Linux gives at most 2 GiB less a
  // page at once); the caller asks again for the rest.
  size_t want = std::min<size_t>(buffer.size(), 1u << 30);
  for (;;) {
    ssize_t got = ::read(fd_.get(), buffer.data(), want);
    if (got > 0) return {static_cast<size_t>(got), {}};
    if (got == 0) return {0, want == 0 ? base::Error() : base::ErrEOF};
    if (errno != EINTR) return {0, FileSystemError("read", path_, errno)};
  }
}

base::Error InputFile::SeekForward(uint64_t count) {
  if (count > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return FileSystemError("seek", path_, EINVAL);
  }
  if (::lseek(fd_.get(), static_cast<off_t>(count), SEEK_CUR) < 0) {
    return FileSystemError("seek", path_, errno);
  }
  return {};
}

}  // namespace zip2apng::base
