// zip2apng: converts "119477424_ugoira600x600.zip" in the working directory into
// "out.apng", one frame per picture, each shown for one second, looping forever.
// Takes no arguments; on failure prints "panic: <error>" and a call stack on
// standard error and exits with status 2.
#include <signal.h>

#include "base/crash_report.h"
#include "base/file.h"
#include "base/file_sink.h"
#include "base/memory_budget.h"
#include "proto_apng/main/zip2apng.h"

int main() {
  // A CMYK picture is decoded into four component planes that are freed,
  // every frame, once its pixels are interleaved; kept, the next frame reuses
  // them.
  zip2apng::base::KeepFreedMemoryForReuse();
  // A file size limit would otherwise end the run by SIGXFSZ at the write that
  // crosses it; ignored, the write fails with EFBIG and the run reports it.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::string filename = "119477424_ugoira600x600.zip";
  constexpr uint16_t delayNumerator = 1000;
  constexpr uint16_t delayDenominator = 1000;

  // A closed standard descriptor would otherwise be taken by out.apng.
  if (zip2apng::base::Error err = zip2apng::base::OpenStandardDescriptors()) {
    zip2apng::base::Panic(err);
  }
  // Created first, before the archive is touched. Never closed explicitly: every
  // write has already reached the file, and the process's end releases it.
  auto [output, createErr] = zip2apng::base::FileSink::Create("out.apng");
  if (createErr) zip2apng::base::Panic(createErr);

  if (zip2apng::base::Error err =
          zip2apng::proto_apng::zip2apng(filename, output, delayNumerator, delayDenominator)) {
    zip2apng::base::Panic(err);
  }
  return 0;
}
