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

namespace zip2apng::reliability {

using Bytes = std::vector<uint8_t>;

using test_support::RunOptions;
using test_support::RunZip2Apng;
using BinaryRun = test_support::RunOutcome;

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

// Whole chunks for hand-made pictures (png_fixtures gives their data).
void AppendBe32(Bytes& out, uint32_t v);
Bytes PngChunk(const char type[5], const Bytes& data);
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType);
Bytes Fctl(uint32_t sequence, uint32_t width, uint32_t height);

}  // namespace zip2apng::reliability
