// frames2apng's entry: the command line, then every input in turn.
#include <cstdio>

#include "base/file.h"
#include "base/memory_budget.h"
#include "frames2apng/frames2apng.h"

int main(int argc, char** argv) {
  namespace frames2apng = zip2apng::frames2apng;
  // Every frame's buffers are freed as the next frame's are made: kept, they
  // are reused instead of faulted in again.
  zip2apng::base::KeepFreedMemoryForReuse();
  // A closed standard descriptor would otherwise be taken by an output file.
  if (zip2apng::base::Error err = zip2apng::base::OpenStandardDescriptors()) {
    std::fprintf(stderr, "frames2apng: %.*s\n", static_cast<int>(err.Text().size()),
                 err.Text().data());
    return frames2apng::exitFailed;
  }
  const frames2apng::CommandLine line = frames2apng::ParseCommandLine(argc, argv);
  if (!line.usageError.empty()) {
    std::fprintf(stderr, "frames2apng: %s\nTry 'frames2apng --help' for more information.\n",
                 line.usageError.c_str());
    return frames2apng::exitUsage;
  }
  if (line.request == frames2apng::Request::Help) {
    std::fputs(frames2apng::helpText, stdout);
    return frames2apng::exitConverted;
  }
  if (line.request == frames2apng::Request::Version) {
    std::fputs(frames2apng::versionText, stdout);
    return frames2apng::exitConverted;
  }
  return frames2apng::Run(line.settings);
}
