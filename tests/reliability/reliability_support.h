// What the reliability tests share: running the built binary with control over
// its standard output, SIGPIPE and file-size limit, and measuring its peak
// memory; running client programs; small hand-made pictures and archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace reliability {

using Bytes = std::vector<uint8_t>;

struct RunOptions {
  test_support::StdoutMode stdoutMode = test_support::StdoutMode::Capture;
  bool ignoreSigpipe = false;                // inherited by the binary, as from a shell that ignores it
  std::optional<uint64_t> fileSizeLimit;     // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  bool measureMemory = false;                // sanitizer heap poisoning off, so RSS is the program's own
};

struct BinaryRun {
  int exitStatus = -1;  // -1 when a signal ended the process
  int signal = 0;
  std::string out, err;
  long peakRssKiB = 0;  // the child's own ru_maxrss (from wait4)
};

// Runs the zip2apng binary in `dir`. Standard output and error go to pipes, so a
// file-size limit touches only the files the binary writes.
BinaryRun RunZip2Apng(const std::filesystem::path& dir, const RunOptions& options = {});

// The first line of a "panic: " report, without its line feed.
std::string FirstLine(const std::string& text);

// A program found on PATH, or nothing.
std::optional<std::filesystem::path> FindOnPath(const std::string& name);

struct CommandResult {
  int exitStatus = -1;
  std::string output;  // standard output and standard error together
};
// Runs a program with arguments (no shell), collecting what it prints.
CommandResult RunCommand(const std::vector<std::string>& argv);

Bytes ReadAll(const std::filesystem::path& path);

// PNG pieces for hand-made pictures.
void AppendBe32(Bytes& out, uint32_t v);
Bytes PngChunk(const char type[5], const Bytes& data);
Bytes PngSignature();
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType);
Bytes Fctl(uint32_t sequence, uint32_t width, uint32_t height);
Bytes ZlibCompress(const Bytes& raw);
// A complete 1x1 8-bit grey PNG.
Bytes TinyPng();

// One local entry whose header declares `declaredSize` bytes over `data`.
Bytes LocalEntryDeclaring(const std::string& name, const Bytes& data, uint32_t declaredSize);

}  // namespace reliability
