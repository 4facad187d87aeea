/*
 * Cuts text at its first line feed, or keeps it whole when there is none, and runs commands with
 * both output streams merged.
 */
#include "tests/reliability/reliability_support.h"

namespace zip2apng::reliability {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

ProcessOutcome RunCommand(const std::vector<std::string>& argv) {
  return test_support::RunProcess(argv, {.stderrMode = test_support::StderrMode::IntoStdout});
}

}  // namespace zip2apng::reliability
