// The input and output files, unbuffered, with the error texts users see:
// "<op> <path>: <system message>", e.g. "open out.apng: is a directory".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/errors/error.h"
#include "platform/streams/byte_sink.h"
#include "platform/streams/byte_source.h"

namespace streams {

// The text of a failed file-system call: operation, path and the system's message
// for `errno_value`, lower-cased unless it begins with an abbreviation, or
// "errno N" for a number the system has no message for.
errors::Error FileSystemError(const char* operation, const std::string& path, int errno_value);

// A file opened read-only; closed when the object goes.
class InputFile final : public ByteSource {
 public:
  static errors::Result<InputFile> Open(const std::string& path);

  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  ReadOutcome Read(std::span<uint8_t> buffer) override;
  errors::Error SeekForward(uint64_t count) override;

 private:
  int fd_ = -1;
  std::string path_;
};

// A file created or truncated for reading and writing (mode 0666 before the
// umask). Every write goes straight to the file: there is no buffer to flush.
class OutputFile final : public ByteSink {
 public:
  static errors::Result<OutputFile> Create(const std::string& path);

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  errors::Error Write(std::span<const uint8_t> bytes) override;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace streams
