// What the bare works share (the yardsticks of bench/whole_run.py): the
// archive's stored entries read front to back with plain system calls, the
// frames' rows compressed at level 6 with one reused libdeflate compressor, and
// the line of figures that whole_run.py reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"

namespace zip2apng::bare_work {

struct Figures {
  size_t frames = 0;
  uint32_t width = 0, height = 0;  // the first frame's
  uint64_t pictureBytes = 0;       // every decoded picture as it is held
  uint64_t maxFrameRowBytes = 0;   // the largest frame's rows, filter bytes included
  uint64_t compressedBytes = 0;
  double decodeSeconds = 0, convertSeconds = 0, compressSeconds = 0;
  double inflateSeconds = -1;  // the part of decoding spent inflating, where it is measured apart
};

double SecondsSince(std::chrono::steady_clock::time_point start);

// Calls `onEntry` with each local entry's data, up to the first record that is
// not a local header (in a well-formed archive the central directory).
base::Error ForEachStoredEntry(const std::string& path,
                               const std::function<base::Error(std::span<const uint8_t>)>& onEntry);

// For each of `frameCount` frames, `buildRows(frame, rows)` writes the frame's
// rows (at most figures.maxFrameRowBytes) and returns their byte count; they are
// then compressed as one zlib stream. Adds the times and compressed bytes to `figures`.
base::Error CompressFrames(size_t frameCount,
                           const std::function<size_t(size_t, uint8_t*)>& buildRows,
                           Figures& figures);

// Prints the figures line, or the error; returns the exit status.
int Finish(const char* program, const base::Error& err, const Figures& figures);

}  // namespace zip2apng::bare_work
