// Runs started with standard input, output or error closed (`<&-`, `>&-`,
// `2>&-`): out.apng must hold the APNG stream and nothing else, or stay empty
// on failure, whichever descriptors the program's own text would have gone to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/png_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/shared_data.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunOutcome;
using test_support::StdoutMode;
using test_support::TempDir;
using Bytes = std::vector<uint8_t>;

struct Conversion {
  RunOutcome outcome;
  Bytes output;  // out.apng afterwards
};

Conversion convert(const Bytes& archive, const RunOptions& options) {
  TempDir dir;
  Conversion run{test_support::RunOnArchive(dir.Path(), archive, options), {}};
  run.output = test_support::ReadWholeFile(dir.Path() / "out.apng");
  return run;
}

struct ClosedSet {
  const char* shell;
  bool stdinClosed, stdoutClosed, stderrClosed;
};

RunOptions optionsFor(const ClosedSet& c) {
  RunOptions options;
  options.stdinClosed = c.stdinClosed;
  options.stdoutMode = c.stdoutClosed ? StdoutMode::Closed : StdoutMode::Capture;
  options.stderrClosed = c.stderrClosed;
  return options;
}

// POSIX gives a newly opened file the lowest free descriptor. With standard output closed,
// out.apng could thus become descriptor 1 and receive the "len" lines; with standard error closed
// it could become 2 and receive the panic text. The last row frees all three at once.
constexpr ClosedSet closedSets[] = {
    {"<&-", true, false, false},        {">&-", false, true, false},
    {"2>&-", false, false, true},       {">&- 2>&-", false, true, true},
    {"<&- >&- 2>&-", true, true, true},
};

TEST(StandardDescriptors, ClosedOnesNeverReachTheOutput) {
  const Bytes png = test_support::TinyPng();
  const Bytes good = test_support::StoredZip({{"a.png", png}, {"b.png", png}});
  // The good first entry makes the program print a line and the GIF makes it panic, so both kinds
  // of text are tried against the empty output.
  const Bytes refused = test_support::StoredZip({{"a.png", png}, {"b.gif", {'G', 'I', 'F'}}});
  // Ends in the middle of the second line: the first must be complete and the second begun.
  const std::string lines = "len " + std::to_string(png.size()) + "\nlen ";

  const Conversion reference = convert(good, {});
  // ASSERT, because comparing the other runs with a failed or empty reference would prove nothing.
  ASSERT_EQ(reference.outcome.exitStatus, 0) << reference.outcome.err;
  ASSERT_FALSE(reference.output.empty());

  for (const ClosedSet& c : closedSets) {
    SCOPED_TRACE(c.shell);
    const Conversion success = convert(good, optionsFor(c));
    EXPECT_EQ(success.outcome.exitStatus, 0) << success.outcome.err;
    // The streams are compared byte for byte, so equal archives must give equal output on each
    // run.
    EXPECT_EQ(success.output, reference.output) << "out.apng is not the bare APNG stream";
    EXPECT_EQ(success.outcome.err, "");
    // With standard output closed there is no captured text to compare.
    if (!c.stdoutClosed) {
      EXPECT_EQ(success.outcome.out.substr(0, lines.size()), lines);
    }

    const Conversion failure = convert(refused, optionsFor(c));
    EXPECT_EQ(failure.outcome.exitStatus, 2);
    EXPECT_EQ(failure.output.size(), 0u)
        << "out.apng holds: " << std::string(failure.output.begin(), failure.output.end());
    if (!c.stderrClosed) {
      EXPECT_EQ(failure.outcome.err.substr(0, failure.outcome.err.find('\n')),
                "panic: image: unknown format");
    }
  }
}

}  // namespace
