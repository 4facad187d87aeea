/*
 * Wraps POSIX file descriptors as a byte source and a byte sink. Open and Create hand back an
 * object that owns its descriptor; a move passes the ownership on, and the destructor closes what
 * is still held, with -1 standing for nothing held. Calls interrupted by a signal are tried again
 * when opening, reading and writing. Other failures there, and in seeking, come back as errors
 * naming the operation and the path.
 */
#include "platform/streams/file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace streams {
namespace {

// The system's message for an error number, in the form the error texts use.
std::string systemMessage(int errno_value) {
  // Gives the untranslated text, so messages do not vary with the locale, and null for an unknown
  // number.
  const char* described = strerrordesc_np(errno_value);
  if (described == nullptr) return "errno " + std::to_string(errno_value);
  std::string text(described);
  // "No such file" becomes "no such file"; "RPC struct is bad" keeps its capitals.
  bool abbreviation = text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
                      std::isupper(static_cast<unsigned char>(text[1]));
  if (!abbreviation && !text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Leaves -1 behind, so the destructor of the moved-from object does not close a descriptor it no
// longer owns.
int release(int& fd) { return std::exchange(fd, -1); }

}  // namespace

errors::Error FileSystemError(const char* operation, const std::string& path, int errno_value) {
  return errors::Error::New(std::string(operation) + " " + path + ": " +
                            systemMessage(errno_value));
}

errors::Result<InputFile> InputFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {{}, FileSystemError("open", path, errno)};
  InputFile file;
  file.fd_ = fd;
  file.path_ = path;
  return {std::move(file), {}};
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(release(other.fd_)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first; overwriting it would leak it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = release(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);  // the close's own error is of no use to anyone
}

ReadOutcome InputFile::Read(std::span<uint8_t> buffer) {
  // One read(2) takes at most about 2 GiB; the caller asks again for the rest.
  size_t want = std::min<size_t>(buffer.size(), 1u << 30);
  for (;;) {
    ssize_t got = ::read(fd_, buffer.data(), want);
    if (got > 0) return {static_cast<size_t>(got), {}};
    // A zero result for an empty request says nothing about the end of the file, so only a
    // non-empty request reports ErrEOF.
    if (got == 0) return {0, want == 0 ? errors::Error() : errors::ErrEOF};
    if (errno != EINTR) return {0, FileSystemError("read", path_, errno)};
  }
}

errors::Error InputFile::SeekForward(uint64_t count) {
  // A count above off_t's maximum could turn negative in the cast below and move the position
  // backwards.
  if (count > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return FileSystemError("seek", path_, EINVAL);
  }
  // lseek accepts a position past the end of a regular file, so a skip that goes too far shows up
  // only at the next Read, as ErrEOF.
  if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) {
    return FileSystemError("seek", path_, errno);
  }
  return {};
}

errors::Result<OutputFile> OutputFile::Create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {{}, FileSystemError("open", path, errno)};
  OutputFile file;
  file.fd_ = fd;
  file.path_ = path;
  return {std::move(file), {}};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(release(other.fd_)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = release(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Error OutputFile::Write(std::span<const uint8_t> bytes) {
  // write(2) may take only part of the bytes, so the span shrinks to the unwritten tail until it
  // is empty; an empty span makes no system call.
  while (!bytes.empty()) {
    ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return FileSystemError("write", path_, errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace streams
