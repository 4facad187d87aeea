// The input file, unbuffered, with the error texts users see ("<op> <path>:
// <system message>", e.g. "open a.zip: no such file or directory"), and what
// it shares with the file sinks (base/file_sink.h): opening, the descriptor
// that closes itself, the error texts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/byte_source.h"
#include "base/error.h"

// Not installed, but exported from a shared build: the converter takes the
// input file from the shared base library.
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
  // Gives the descriptor to the caller, who closes it; this object holds none.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// open(2) of `path` with `flags` (close-on-exec added) and `mode`, asked again
// when a signal interrupts it; the error is "open <path>: <system message>".
base::Result<FileDescriptor> OpenFile(const std::string& path, int flags, mode_t mode);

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

}  // namespace zip2apng::base
#pragma GCC visibility pop
