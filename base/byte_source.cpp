/*
 * Gathers a source's partial reads into one full buffer and sorts out how a short one ended.
 */
#include "base/byte_source.h"

namespace zip2apng::base {

constinit const Error ErrEOF{"EOF"};
constinit const Error ErrUnexpectedEOF{"unexpected EOF"};

base::Error ReadExactly(ByteSource& source, std::span<uint8_t> buffer) {
  size_t filled = 0;
  base::Error err;
  while (filled < buffer.size() && !err) {
    ReadOutcome got = source.Read(buffer.subspan(filled));
    // Counted before the error is judged, so bytes arriving with an error still count.
    filled += got.count;
    err = got.err;
  }
  if (filled == buffer.size()) return {};
  if (filled > 0 && err == base::ErrEOF) return base::ErrUnexpectedEOF;
  return err;
}

}  // namespace zip2apng::base
