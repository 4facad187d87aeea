// zip2apng: converts "119477424_ugoira600x600.zip" in the working directory into
// "out.apng", one frame per picture, each shown for one second, looping forever.
// Takes no arguments; on failure prints "panic: <error>" and a call stack on
// standard error and exits with status 2.
#include "platform/crash_report/crash_report.h"
#include "platform/streams/file.h"
#include "proto_apng/main/zip2apng.h"

int main() {
  const std::string filename = "119477424_ugoira600x600.zip";
  constexpr uint16_t delayNumerator = 1000;
  constexpr uint16_t delayDenominator = 1000;

  // Created first, before the archive is touched. Never closed explicitly: every
  // write has already reached the file, and the process's end releases it.
  auto [output, createErr] = streams::OutputFile::Create("out.apng");
  if (createErr) crash_report::Panic(createErr);

  if (errors::Error err =
          proto_apng::zip2apng(filename, output, delayNumerator, delayDenominator)) {
    crash_report::Panic(err);
  }
  return 0;
}
