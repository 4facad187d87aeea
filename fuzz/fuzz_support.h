// What the fuzz targets share beside the tests' fake streams: checks of the
// invariants every decoded picture and every written stream must keep. A broken
// invariant aborts, so libFuzzer (or the regression replay) reports it like a
// crash.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/picture.h"
#include "tests/support/fakes.h"

namespace zip2apng::fuzz_support {

// Hands out the fuzz bytes one at a time, then zeros, for the targets that
// build their inputs from choices.
struct ByteFeed {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  uint8_t Next() { return at < bytes.size() ? bytes[at++] : 0; }
  std::span<const uint8_t> Rest() const { return bytes.subspan(std::min(at, bytes.size())); }
};

// Prints `what` and aborts when `condition` is false.
void Require(bool condition, const char* what);

// Requires that the code under test used the fake stream as a reader must:
// no read of no bytes, and nothing more once the stream had failed.
void RequireProperUse(const test_support::MemorySource& source);
void RequireProperUse(const test_support::MemorySink& sink);

// Checks what every decoder promises of a picture: bounds from (0, 0), planes
// large enough for the bounds, a palette of 1 to 256 colours that covers every
// index, premultiplied layouts fully opaque. Reads the canonical colour of the
// pixels (all of them in small pictures, a sample of rows in large ones) so that
// the sanitizers see any sample outside the planes.
void CheckDecodedPicture(const image::DecodedImage& image);

// Whether a local entry along the chain that ReadFile walks declares more than
// 64 MiB of data. Such an entry makes the reader set aside (untouched) memory
// of that size, which is correct but costs the sanitizers tens of milliseconds;
// the archive targets skip those inputs to keep their speed, and the hostile
// sizes are tested on the built binary instead.
bool DeclaresHugeEntry(std::span<const uint8_t> archive);

// Requires that a complete stream keeps every rule of test_support's
// CheckApngStream, the tests' judge of the writer's output; returns its frames.
size_t RequireValidApng(std::span<const uint8_t> stream);

// Checks a stream cut short by a failed write: every byte before the cut is a
// prefix of what the same animation gives on a sink that never fails.
void CheckPrefix(std::span<const uint8_t> cut, std::span<const uint8_t> whole);

// An anonymous memory file holding the bytes it was made with, for code that
// opens its input by a path (its /proc/self/fd one); closed with the object.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const uint8_t> bytes);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string Path() const;

 private:
  int fd_;
};

}  // namespace zip2apng::fuzz_support
