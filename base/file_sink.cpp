/*
 * Both sinks hand their bytes to one loop over write(2), so a failure can leave the first part of
 * them already written. FileSink owns its descriptor, with -1 for none, while DescriptorSink only
 * borrows one.
 */
#include "base/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file.h"

namespace zip2apng::base {
namespace {

// Writes every byte to `fd`, named `name` in the error.
Error writeAll(int fd, std::span<const uint8_t> bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return FileSystemError("write", name, errno);
    }
    // A write may take only part: if 3000 of 5000 bytes go out, the next round offers 2000.
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace

Result<FileSink> FileSink::Create(const std::string& path) {
  auto [fd, err] = OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (err) return {{}, err};
  FileSink file;
  // Without the release, `fd` would close the file on return while the sink kept its number.
  file.fd_ = fd.Release();
  file.path_ = path;
  return {std::move(file), {}};
}

FileSink::FileSink(FileSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileSink& FileSink::operator=(FileSink&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// The close's own error is of no use to anyone: every write has reached the file.
FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

constinit const Error ErrNoFile{"write: the sink has no file (FileSink::Create opens one)"};

Error FileSink::Write(std::span<const uint8_t> bytes) {
  // Also the state a move leaves behind; here even an empty write fails.
  if (fd_ < 0) return ErrNoFile;
  return writeAll(fd_, bytes, path_);
}

Error DescriptorSink::Write(std::span<const uint8_t> bytes) { return writeAll(fd_, bytes, name_); }

}  // namespace zip2apng::base
