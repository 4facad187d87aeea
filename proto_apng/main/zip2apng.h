// The conversion run: every stored picture of a ZIP archive, in archive order,
// becomes one frame of an endlessly looping animated PNG.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_sink.h"
#include "base/error.h"

namespace zip2apng::proto_apng {

// The archive held no local entry, so there is no frame to write.
extern const base::Error ErrNoFrames;

// Reads the archive at `filename` entry by entry, printing "len N" for each entry
// on standard output before decoding it, and writes the animation, every frame
// shown for delayNumerator/delayDenominator seconds, to `w`. Nothing reaches `w`
// before every entry has been decoded. Returns the first error met, unchanged.
base::Error zip2apng(const std::string& filename, base::ByteSink& w, uint16_t delayNumerator,
                     uint16_t delayDenominator);

}  // namespace zip2apng::proto_apng
