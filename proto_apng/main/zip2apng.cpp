#include "proto_apng/main/zip2apng.h"

#include <unistd.h>

#include <charconv>

#include "apng_writer/apng_writer.h"
#include "base/file.h"
#include "image/decode.h"
#include "proto_apng/zip/reader.h"

namespace zip2apng::proto_apng {

constinit const base::Error ErrNoFrames{"zip: the archive holds no frame"};

namespace {

// "len N\n" in one write. Its outcome is ignored: progress lines are lost when
// standard output is closed or full, while a pipe whose reader has gone ends the
// process by SIGPIPE as usual.
void printProgress(size_t contentLength) {
  char line[32] = "len ";
  char* end = std::to_chars(line + 4, line + sizeof line - 1, contentLength).ptr;
  *end++ = '\n';
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, line, static_cast<size_t>(end - line));
}

}  // namespace

base::Error zip2apng(const std::string& filename, base::ByteSink& w, uint16_t delayNumerator,
                     uint16_t delayDenominator) {
  auto [archive, openErr] = base::InputFile::Open(filename);
  if (openErr) return openErr;  // the archive closes itself on every way out from here

  apng_writer::Animation img_apng;
  img_apng.num_plays = 0;
  for (;;) {
    auto [entry, readErr] = zip::ReadFile(archive);
    if (readErr == zip::ErrFormat) break;
    if (readErr) return readErr;

    printProgress(entry.Content.size());
    auto decoded = image::Decode(entry.Content.span());
    if (decoded.err) return decoded.err;
    // `entry` goes at the end of this iteration: its bytes are not needed once decoded.
    img_apng.frames.push_back({.image = std::move(decoded.image),
                               .x_offset = 0,
                               .y_offset = 0,
                               .delay_num = delayNumerator,
                               .delay_den = delayDenominator,
                               .dispose_op = 0,
                               .blend_op = 0});
  }
  if (img_apng.frames.empty()) return ErrNoFrames;
  // Every frame is decoded before anything is written. A later frame larger
  // than the first, whose size is the canvas, is written at its own size rather
  // than refused.
  return apng_writer::EncodeAnimation(w, img_apng, {.framesWithinCanvas = false});
}

}  // namespace zip2apng::proto_apng
