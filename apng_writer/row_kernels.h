// Row kernels of the writer that come in one version per instruction set, so
// that each version can be run and tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zip2apng::apng_writer {

// Rgba8 pixels into Truecolour8 samples: the first three bytes of each of
// `pixels` pixels. Writes exactly 3 * pixels bytes.
using DropAlphaKernel = void (*)(const uint8_t* rgba, size_t pixels, uint8_t* rgb);

struct DropAlphaVersion {
  const char* name;
  DropAlphaKernel run;
};

// The versions this build holds that the processor runs: the portable one
// first, the fastest last.
std::span<const DropAlphaVersion> DropAlphaVersions();

}  // namespace zip2apng::apng_writer
