// libpng as the reference decoder of the tests: the IDAT picture of a PNG
// stream, normalised to straight 16-bit RGBA, or for an indexed image its raw
// indices with the PLTE and tRNS chunks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zip2apng::libpng_oracle {

struct PaletteEntry {
  uint8_t r, g, b;
};

struct Image {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int colourType = 0, bitDepth = 0;
  bool hasTransparency = false;
  std::vector<uint16_t> rgba16;    // not indexed: width * height * 4 straight samples
  std::vector<uint8_t> indices;    // indexed: width * height indices
  std::vector<PaletteEntry> plte;  // indexed
  std::vector<uint8_t> trns;       // indexed
};

Image Decode(std::span<const uint8_t> data);

}  // namespace zip2apng::libpng_oracle
