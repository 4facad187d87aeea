// One input's conversion: its frame list, every frame decoded and written to a
// temporary file beside the output, which takes the output's name only once
// the whole stream is in it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "frames2apng/frame_list.h"

namespace zip2apng::frames2apng {

struct ConversionSettings {
  // The --delays list; without it the input's own animation.json, else every
  // .jpg, .jpeg and .png entry.
  std::optional<std::vector<ListedFrame>> list;
  uint64_t delayMs = 100;  // for frames without a delay of their own
  uint64_t loops = 0;      // num_plays; 0 forever
  unsigned depth = 8;      // 8 or 16 bits a sample
  unsigned level = 2;      // -O: 0 writes zip2apng's stream, 1 to 3 optimise
  unsigned threads = 1;
};

// What a conversion read and wrote: the entries' declared bytes and the output's.
struct ConversionSizes {
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

// Called after each frame with the frames done and the input's frame count.
using ProgressReport = std::function<void(size_t done, size_t total)>;

// Converts `input` (an archive or a folder) into `output`. The error's text is
// "ENTRY: message" for a failure of one entry, the bare message otherwise; the
// output is then as it was before.
base::Error Convert(const ConversionSettings& settings, const std::string& input,
                    const std::string& output, const ProgressReport& progress,
                    ConversionSizes& sizes);

}  // namespace zip2apng::frames2apng
