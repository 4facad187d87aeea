// An independent reader of our APNG output for tests: walks the chunks
// (checking every CRC with zlib), gathers each frame's compressed stream and
// inflates it with zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ApngChunk {
  std::string type;
  std::vector<uint8_t> data;
  bool crcOk = false;
};

struct ApngFrame {
  uint32_t sequence = 0;  // of its fcTL
  uint32_t width = 0, height = 0, x_offset = 0, y_offset = 0;
  uint16_t delay_num = 0, delay_den = 0;
  uint8_t dispose_op = 0, blend_op = 0;
  std::vector<uint8_t> compressed;  // the data chunks joined, sequence numbers removed
  std::vector<uint8_t> scanlines;   // inflated
  bool inflatedOk = false;
};

struct ParsedApng {
  bool signatureOk = false;
  std::vector<ApngChunk> chunks;
  uint32_t width = 0, height = 0;
  uint8_t bitDepth = 0, colourType = 0;
  std::vector<ApngFrame> frames;
  std::string problem;  // empty when the stream parsed in full
};

ParsedApng ParseApng(const std::vector<uint8_t>& bytes);

uint32_t LoadBe32(const uint8_t* p);

}  // namespace test_support
