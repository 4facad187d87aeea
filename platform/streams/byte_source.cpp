/*
 * Fills a whole buffer from a source that may deliver fewer bytes per call.
 */
#include "platform/streams/byte_source.h"

namespace streams {

errors::Error ReadExactly(ByteSource& source, std::span<uint8_t> buffer) {
  size_t filled = 0;
  errors::Error err;
  while (filled < buffer.size() && err.Ok()) {
    ReadOutcome got = source.Read(buffer.subspan(filled));
    filled += got.count;
    err = got.err;
  }
  // A full buffer counts as success even when an error came with its last bytes.
  if (filled == buffer.size()) return {};
  if (filled > 0 && err == errors::ErrEOF) return errors::ErrUnexpectedEOF;
  return err;
}

}  // namespace streams
