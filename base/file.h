// The input and output files, unbuffered, with the error texts users see:
// "<op> <path>: <system message>", e.g. "open out.apng: is a directory".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/error.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// The text of a failed file-system call: operation, path and the system's message
// for `errnoValue`, lower-cased unless it begins with an abbreviation, or
// "errno N" for a number the system has no message for.
base::Error FileSystemError(const char* operation, const std::string& path, int errnoValue);

// Puts /dev/null on whichever of descriptors 0, 1 and 2 the process started
// without, so that no file opened later takes the place of standard input,
// output or error: the progress lines or the crash report would land in it.
// Fails only when one is closed and /dev/null cannot be opened.
base::Error OpenStandardDescriptors();

// An open file descriptor, closed when the object goes (the close's own error
// is of no use to anyone).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A file opened read-only.
class InputFile final : public ByteSource {
 public:
  static base::Result<InputFile> Open(const std::string& path);

  ReadOutcome Read(std::span<uint8_t> buffer) override;
  base::Error SeekForward(uint64_t count) override;

 private:
  FileDescriptor fd_;
  std::string path_;
};

// A file created or truncated for reading and writing (mode 0666 before the
// umask). Every write goes straight to the file: there is no buffer to flush.
class OutputFile final : public ByteSink {
 public:
  static base::Result<OutputFile> Create(const std::string& path);

  base::Error Write(std::span<const uint8_t> bytes) override;

 private:
  FileDescriptor fd_;
  std::string path_;
};

// A descriptor the caller opened and keeps (a pipe, a socket, standard
// output): every write goes to it in full, retried when a signal interrupts
// it; the descriptor is neither closed nor flushed. A failed write is
// "write <name>: <system message>".
class DescriptorSink final : public ByteSink {
 public:
  DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  base::Error Write(std::span<const uint8_t> bytes) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace zip2apng::base
#pragma GCC visibility pop
