// frames2apng: converts archives and folders of JPEG and PNG frames into
// animated PNGs, one output per input, each input converted on its own.
//   frames2apng [-o OUT] [--delays FILE] [--delay MS] [--loop N] [--depth 8|16]
//               [-O 0-3] [-j N] [-q] [--from FILE] INPUT...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frames2apng/conversion.h"

namespace zip2apng::frames2apng {

// Exit statuses.
inline constexpr int exitConverted = 0;  // every input converted
inline constexpr int exitFailed = 1;     // an input failed; the others converted
inline constexpr int exitUsage = 2;      // the command line is wrong

// The program's settings, from its command line.
struct Frames2Apng {
  std::vector<std::string> inputs;
  std::optional<std::string> output;      // -o
  std::optional<std::string> delaysFile;  // --delays
  std::optional<std::string> fromFile;    // --from; "-" for standard input
  ConversionSettings conversion;
  bool quiet = false;
};

// What the command line asks for.
enum class Request : uint8_t { Convert, Help, Version };

struct CommandLine {
  Request request = Request::Convert;
  Frames2Apng settings;
  std::string usageError;  // empty when the command line is good
};

// Reads argv (argv[0] is the program's name). The threads default to the
// processors the process may run on.
CommandLine ParseCommandLine(int argc, char** argv);

// The output of `input` without -o: beside it, its base name (a folder's
// whole name, a file's without its extension) + ".apng".
std::string DefaultOutput(const std::string& input);

// The --help text and the --version line.
extern const char* const helpText;
extern const char* const versionText;

// Converts every input (those of --from after those of the command line),
// reporting failures on standard error, and returns the exit status.
int Run(const Frames2Apng& settings);

}  // namespace zip2apng::frames2apng
