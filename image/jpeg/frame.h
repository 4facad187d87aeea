// The decoder's records shared by the segment parser and the entropy decoder:
// the frame's components with their sample planes and coefficients, the
// Huffman tables, and one scan's parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"

namespace zip2apng::image::jpeg {

constexpr int maxComponents = 4;
constexpr int blockSize = 64;

// Zigzag position -> natural (row-major) position in a block.
struct ZigzagOrder {
  uint8_t natural[blockSize];
};
constexpr ZigzagOrder MakeZigzagOrder() {
  ZigzagOrder order{};
  int k = 0;
  for (int diagonal = 0; diagonal < 15; ++diagonal) {
    const int first = diagonal < 8 ? 0 : diagonal - 7, last = diagonal < 8 ? diagonal : 7;
    // Odd diagonals run down and to the left, even ones up and to the right.
    for (int i = first; i <= last; ++i) {
      const int row = diagonal % 2 ? i : first + last - i;
      order.natural[k++] = static_cast<uint8_t>(row * 8 + (diagonal - row));
    }
  }
  return order;
}
inline constexpr ZigzagOrder zigzag = MakeZigzagOrder();

struct Component {
  uint8_t id = 0;
  uint8_t h = 1, v = 1;  // sampling factors
  uint8_t tq = 0;        // quantisation table
  // Blocks of the MCU grid (interleaved scans cover the whole grid) ...
  size_t blocksPerLine = 0, blocksPerColumn = 0;
  // ... and the blocks that hold samples, which non-interleaved scans visit.
  size_t usedBlocksPerLine = 0, usedBlocksPerColumn = 0;
  // Samples of the whole MCU grid, `stride` bytes a row.
  base::ByteBuffer plane;
  size_t stride = 0;
  // Progressive frames only: 64 coefficients a block, natural order, block rows
  // of blocksPerLine blocks ...
  base::ByteBuffer coefficients;
  // ... for each block the zigzag positions of its non-zero AC coefficients
  // (bit k for position k) ...
  base::ByteBuffer acMasks;
  // ... and one bit a block, set when its mask is not empty, so that runs of
  // blocks no AC data has reached are passed over 64 at a time (8 bytes more
  // than the blocks need, so that any word holding a block's bit can be read).
  base::ByteBuffer acBlocks;

  size_t BlockIndex(size_t row, size_t column) const { return row * blocksPerLine + column; }
  int16_t* Block(size_t index) {
    return reinterpret_cast<int16_t*>(coefficients.data()) + index * blockSize;
  }
  uint64_t& AcMask(size_t index) { return reinterpret_cast<uint64_t*>(acMasks.data())[index]; }
  bool HasAc(size_t index) const { return (acBlocks[index / 8] >> (index % 8)) & 1; }
  // Records a new non-zero AC coefficient at zigzag position `k`.
  void MarkAc(size_t index, int k) {
    AcMask(index) |= uint64_t{1} << k;
    acBlocks[index / 8] = static_cast<uint8_t>(acBlocks[index / 8] | 1u << (index % 8));
  }
};

// A Huffman table with a 10-bit lookahead: most codes resolve in one lookup.
constexpr int lookaheadBits = 10;
struct HuffmanTable {
  bool defined = false;
  // (code length << 8) | symbol for codes of up to lookaheadBits bits; 0 otherwise.
  uint16_t fast[1 << lookaheadBits] = {};
  // AC tables: a code and its extra bits that fit in the lookahead together,
  // as (coefficient << 8) | (zero run << 4) | bits used; 0 otherwise.
  int32_t fastAc[1 << lookaheadBits] = {};
  // Longer codes: the largest code of each length (-1 when none) and the offset
  // from a code of that length to its symbol's index.
  int32_t maxCode[17] = {};
  int32_t symbolOffset[17] = {};
  uint8_t symbols[256] = {};
};

// Builds `table` from the 16 code-length counts and their symbols. Codes beyond
// the code space of their length cannot occur in the data and are left out.
void BuildHuffmanTable(const uint8_t counts[16], const uint8_t* symbols, int symbolCount,
                       HuffmanTable& table);

struct ScanComponent {
  int component = 0;  // index into the frame's components
  int dcTable = 0, acTable = 0;
};

struct Scan {
  int count = 0;
  ScanComponent components[maxComponents];
  int spectralStart = 0, spectralEnd = 63;
  int approximationHigh = 0, approximationLow = 0;
};

// The coding process the frame header's marker names.
enum class Process : uint8_t {
  Baseline,            // SOF0: Huffman tables 0 and 1 only
  ExtendedSequential,  // SOF1
  Progressive,         // SOF2: coefficients gathered over several scans, made samples at EOI
};

struct Frame {
  Process process = Process::Baseline;
  int componentCount = 0;
  Component components[maxComponents];
  int hMax = 1, vMax = 1;
  size_t mcusPerLine = 0, mcusPerColumn = 0;
  uint16_t quant[4][blockSize] = {};  // natural order
  HuffmanTable dcTables[4], acTables[4];
  uint16_t restartInterval = 0;
  int scanCount = 0;
};

}  // namespace zip2apng::image::jpeg
