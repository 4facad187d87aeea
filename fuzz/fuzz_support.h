// What the fuzz targets share: streams over memory that can be told to fail at
// a chosen call, and checks of the invariants every decoded picture and every
// written stream must keep. A broken invariant aborts, so libFuzzer (or the
// regression replay) reports it like a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "image/picture.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"

namespace zip2apng::fuzz_support {

// Prints `what` and aborts when `condition` is false.
void Require(bool condition, const char* what);

// Never returned by the code under test: it only passes a stream's error on.
extern const base::Error ErrInjected;

// A ByteSource over `data`. With `failAtCall` set, that call (0 = the first read
// or seek) fails with ErrInjected and the source takes no further part.
class MemorySource final : public base::ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data, int64_t failAtCall = -1)
      : data_(data), failAtCall_(failAtCall) {}

  base::ReadOutcome Read(std::span<uint8_t> buffer) override;
  base::Error SeekForward(uint64_t count) override;

  uint64_t position() const { return position_; }
  int64_t calls() const { return calls_; }
  bool injected() const { return injected_; }

 private:
  bool failThisCall();

  std::span<const uint8_t> data_;
  uint64_t position_ = 0;  // may pass the end after a seek
  int64_t failAtCall_;
  int64_t calls_ = 0;
  bool injected_ = false;
};

// A ByteSink that keeps every byte. With `failAtWrite` set, that write (0 = the
// first) fails with ErrInjected; any write after it aborts, since a writer must
// send nothing more once its sink has failed.
class MemorySink final : public base::ByteSink {
 public:
  explicit MemorySink(int64_t failAtWrite = -1) : failAtWrite_(failAtWrite) {}

  base::Error Write(std::span<const uint8_t> bytes) override;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t writes() const { return writes_; }
  bool injected() const { return injected_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t failAtWrite_;
  int64_t writes_ = 0;
  bool injected_ = false;
};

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

// Checks a complete APNG stream as the writer makes it: signature, chunks with
// correct CRCs, IHDR first, IEND last, sequence numbers 0, 1, 2, ... without a
// gap, and each frame's zlib stream inflating to exactly its scanlines.
// Returns the number of frames.
size_t CheckApngStream(std::span<const uint8_t> bytes);

// Checks a stream cut short by a failed write: every byte before the cut is a
// prefix of what the same animation gives on a sink that never fails.
void CheckPrefix(std::span<const uint8_t> cut, std::span<const uint8_t> whole);

}  // namespace zip2apng::fuzz_support
