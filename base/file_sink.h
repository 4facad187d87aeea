// The sinks that write to the file system: a file the sink creates at a path,
// and a descriptor the caller keeps. Both are unbuffered, so every byte has
// reached the file when Write returns, and name the file in their error texts:
// "<op> <path>: <system message>", e.g. "open out.apng: is a directory".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "../base/byte_sink.h"
#include "../base/error.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// A file created or truncated for reading and writing (mode 0666 before the
// umask), closed when the sink goes.
class FileSink final : public ByteSink {
 public:
  // Opens `path`; the error is "open <path>: <system message>".
  static Result<FileSink> Create(const std::string& path);

  // A sink with no file, whose writes fail with "write: the sink has no file
  // (FileSink::Create opens one)"; Create gives one with a file. A
  // move hands the file over, an assignment closes the file it replaces, and
  // the destructor closes the file.
  FileSink() = default;
  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&& other) noexcept;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink();

  // Writes all of `bytes`, retried when a signal interrupts it; the error is
  // "write <path>: <system message>".
  Error Write(std::span<const uint8_t> bytes) override;

 private:
  int fd_ = -1;
  std::string path_;
};

// A descriptor the caller opened and keeps (a pipe, a socket, standard
// output): the descriptor is neither closed nor flushed.
class DescriptorSink final : public ByteSink {
 public:
  // Writes go to `fd`; `name` stands for it in the error texts.
  DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // Writes all of `bytes`, retried when a signal interrupts it; the error is
  // "write <name>: <system message>".
  Error Write(std::span<const uint8_t> bytes) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace zip2apng::base
#pragma GCC visibility pop
