// libjpeg-turbo as the tests' oracle and encoder: raw (not upsampled) planes
// from its accurate integer IDCT, its CMYK output, and JPEG streams written
// with chosen sampling factors, scans and tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip2apng::jpeg_oracle {

struct RawPlane {
  std::vector<uint8_t> samples;
  size_t stride = 0;
  size_t width = 0, height = 0;  // the samples that belong to the picture
  int h = 1, v = 1;              // sampling factors
};

struct Decoded {
  bool ok = false;
  std::string message;  // libjpeg's error text when !ok
  int warnings = 0;     // corrupt-data warnings (libjpeg recovers from these)
  size_t width = 0, height = 0;
  std::vector<RawPlane> planes;  // one a component
  std::vector<uint8_t> cmyk;     // 4-component pictures: 4 bytes a pixel, libjpeg's CMYK
};

Decoded Decode(const std::vector<uint8_t>& jpeg);

enum class Stored { Grey, YCbCr, Rgb, Cmyk, Ycck };

struct EncodeOptions {
  size_t width = 16, height = 16;
  Stored stored = Stored::YCbCr;
  // Sampling factors per component as (h, v); {0, 0} keeps libjpeg's default.
  int factors[4][2] = {};
  int quality = 75;
  bool forceBaseline = true;  // false lets low qualities write 16-bit DQT tables
  bool progressive = false;
  bool nonInterleaved = false;   // one sequential scan per component
  unsigned restartInterval = 0;  // in MCUs
  bool optimize = false;
};

// A synthetic picture (gradients, an edge, noise) encoded with `options`.
std::vector<uint8_t> Encode(const EncodeOptions& options);

}  // namespace zip2apng::jpeg_oracle
