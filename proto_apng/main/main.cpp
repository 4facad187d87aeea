// zip2apng: converts "119477424_ugoira600x600.zip" in the working directory into
// "out.apng", one frame per picture, each shown for one second, looping forever.
// Takes no arguments; on failure prints "panic: <error>" and a call stack on
// standard error and exits with status 2.
#include <signal.h>

#include <cstdlib>  // defines __GLIBC__ with the C library's features
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/crash_report.h"
#include "base/file.h"
#include "base/file_sink.h"
#include "proto_apng/main/zip2apng.h"

int main() {
#if defined(__GLIBC__)
  // A CMYK picture is decoded into four component planes that are freed, every
  // frame, once its pixels are interleaved. With glibc's own thresholds that
  // memory goes back to the kernel each time (the planes together outgrow twice
  // the largest of them, the trim threshold glibc derives), and the next frame
  // takes it again as fresh pages to fault in and clear: a twentieth of the
  // run. Fixed thresholds keep blocks up to 16 MiB in the heap for reuse.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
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
