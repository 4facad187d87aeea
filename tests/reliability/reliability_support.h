// What the reliability tests share: running the built binary with control over
// its standard output, SIGPIPE and file-size limit, and measuring its peak
// memory; running client programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_binary.h"

namespace zip2apng::reliability {

using Bytes = std::vector<uint8_t>;

using test_support::RunOptions;
using test_support::RunZip2Apng;
using BinaryRun = test_support::RunOutcome;

// The first line of a "panic: " report, without its line feed.
std::string FirstLine(const std::string& text);

using test_support::FindOnPath;
using test_support::ProcessOutcome;

// Runs a program with arguments (no shell); its standard error joins its
// standard output in `out`.
ProcessOutcome RunCommand(const std::vector<std::string>& argv);

}  // namespace zip2apng::reliability
