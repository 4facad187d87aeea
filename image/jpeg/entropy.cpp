#include "image/jpeg/entropy.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "base/byte_order.h"
#include "image/jpeg/idct.h"
#include "image/jpeg/messages.h"

namespace zip2apng::image::jpeg {
namespace {

// The signed value of `size` extra bits (T.81 F.2.2.1).
inline int32_t extend(uint32_t bits, int size) {
  return bits < (1u << (size - 1)) ? static_cast<int32_t>(bits) - ((1 << size) - 1)
                                   : static_cast<int32_t>(bits);
}

}  // namespace

void BuildHuffmanTable(const uint8_t counts[16], const uint8_t* symbols, int symbolCount,
                       HuffmanTable& table) {
  table = HuffmanTable{};
  table.defined = true;
  std::memcpy(table.symbols, symbols, static_cast<size_t>(symbolCount));
  // Canonical codes (T.81 Annex C): consecutive values within a length, shifted
  // left by one bit from each length to the next.
  int32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    const int32_t room = (int32_t{1} << length) - code;
    const int kept = room <= 0 ? 0 : (count < room ? count : static_cast<int>(room));
    table.maxCode[length] = kept > 0 ? code + kept - 1 : -1;
    table.symbolOffset[length] = index - code;
    for (int i = 0; i < kept && length <= lookaheadBits; ++i) {
      const uint8_t symbol = symbols[index + i];
      const int shift = lookaheadBits - length;
      const uint32_t first = static_cast<uint32_t>(code + i) << shift;
      const int run = symbol >> 4, size = symbol & 15;
      for (uint32_t j = 0; j < (1u << shift); ++j) {
        table.fast[first + j] = static_cast<uint16_t>(length << 8 | symbol);
        // The coefficient's extra bits follow the code within the lookahead.
        if (size != 0 && length + size <= lookaheadBits) {
          const int32_t value = extend((j >> (shift - size)) & ((1u << size) - 1), size);
          table.fastAc[first + j] = value * 256 + run * 16 + length + size;
        }
      }
    }
    code = (code + count) << 1;
    index += count;
  }
}

namespace {

enum class Fault : uint8_t {
  None,
  DataEnded,
  BadCode,
  TooManyCoefficients,
  UnexpectedCode,
  ExcessiveDc,
  BadRestart,
};

// Reads entropy-coded bits MSB first, removing stuffed zero bytes. At a marker
// or the end of the data it appends zero bits and counts them as padding: a
// block that consumed padding ran past the coded data.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> data, size_t pos)
      : data_(data.data()), size_(data.size()), pos_(pos) {}

  size_t Position() const { return pos_; }
  bool AtMarker() const { return stop_ == Stop::Marker; }
  bool Overrun() const { return bits_ < padding_; }
  // True when fewer than `n` real bits remain.
  bool Short(int n) const { return bits_ - padding_ < n; }

  // Tops the buffer up to at least 57 bits.
  void Refill() {
    if (stop_ == Stop::None && pos_ + 8 <= size_) {
      const uint64_t word = base::LoadBe64(data_ + pos_);
      // Without a 0xFF byte among the next eight, take whole bytes at once; the
      // bits of a partly taken byte are or-ed in again, unchanged, next time.
      const uint64_t inverted = ~word;
      if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
        acc_ |= word >> bits_;
        pos_ += static_cast<size_t>((63 - bits_) >> 3);
        bits_ |= 56;
        return;
      }
    }
    refillSlowly();
  }
  void RefillIfBelow(int n) {
    if (bits_ < n) Refill();
  }

  uint32_t Peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  void Consume(int n) {
    acc_ <<= n;
    bits_ -= n;
  }
  // 1 to 16 bits; the caller has refilled.
  uint32_t Take(int n) {
    const uint32_t value = Peek(n);
    Consume(n);
    return value;
  }
  uint32_t TakeBit() {
    RefillIfBelow(1);
    return Take(1);
  }

  // Drops the buffered bits and resumes after the restart marker `expected`,
  // skipping any bytes before it.
  Fault Restart(uint8_t expected) {
    acc_ = 0;
    bits_ = padding_ = 0;
    stop_ = Stop::None;
    for (;;) {
      if (pos_ >= size_) return Fault::DataEnded;
      if (data_[pos_] != 0xFF) {
        ++pos_;
        continue;
      }
      size_t next = pos_ + 1;
      while (next < size_ && data_[next] == 0xFF) ++next;
      if (next >= size_) return Fault::DataEnded;
      const uint8_t code = data_[next];
      pos_ = next + 1;
      if (code == expected) return Fault::None;
      if (code != 0x00) return Fault::BadRestart;
    }
  }

 private:
  enum class Stop : uint8_t { None, Marker, End };

  void refillSlowly() {
    while (bits_ <= 56) {
      if (stop_ != Stop::None) {
        bits_ += 8;
        padding_ += 8;
        continue;
      }
      if (pos_ >= size_) {
        stop_ = Stop::End;
        continue;
      }
      const uint8_t byte = data_[pos_];
      if (byte == 0xFF) {
        if (pos_ + 1 >= size_) {
          stop_ = Stop::End;
          continue;
        }
        if (data_[pos_ + 1] != 0x00) {
          stop_ = Stop::Marker;
          continue;
        }
        pos_ += 2;
      } else {
        ++pos_;
      }
      acc_ |= static_cast<uint64_t>(byte) << (56 - bits_);
      bits_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  int padding_ = 0;
  Stop stop_ = Stop::None;
};

// The symbol of the next code, or -1 for a code the table lacks. Needs 16 bits buffered.
inline int decodeSymbol(BitReader& reader, const HuffmanTable& table) {
  const uint16_t entry = table.fast[reader.Peek(lookaheadBits)];
  if (entry != 0) {
    reader.Consume(entry >> 8);
    return entry & 0xFF;
  }
  const uint32_t bits16 = reader.Peek(16);
  for (int length = lookaheadBits + 1; length <= 16; ++length) {
    const int32_t code = static_cast<int32_t>(bits16 >> (16 - length));
    if (code <= table.maxCode[length]) {
      reader.Consume(length);
      return table.symbols[code + table.symbolOffset[length]];
    }
  }
  return -1;
}

// Stores what a scan decodes into the frame's planes or coefficients; or,
// where nothing is to be stored, decodes each block into a scratch block of
// zeros, which is what every block holds before a picture's first scan.
enum class Storing : uint8_t { Frame, Nothing };

class ScanDecoder {
 public:
  ScanDecoder(Frame& frame, const Scan& scan, std::span<const uint8_t> data, size_t pos,
              Storing storing)
      : frame_(frame), scan_(scan), reader_(data, pos), storing_(storing) {}

  Fault Run();
  size_t Position() const { return reader_.Position(); }
  bool StoppedAtMarker() const { return reader_.AtMarker(); }

 private:
  // Records a fault found while decoding, which counts as the data's end when
  // the bits that led to it were padding; false, for the step to return.
  bool fail(const BitReader& reader, Fault fault, int bitsNeeded = 0) {
    fault_ = (reader.Overrun() || reader.Short(bitsNeeded)) ? Fault::DataEnded : fault;
    return false;
  }
  bool blockEnd(const BitReader& reader) {
    if (!reader.Overrun()) return true;
    fault_ = Fault::DataEnded;
    return false;
  }

  // The DC difference of the next block; nothing when decoding failed.
  std::optional<int32_t> decodeDcDifference(BitReader& reader, const HuffmanTable& table);
  // Decodes one block of a sequential scan into `block` (zigzag positions put
  // in natural order) and gives the zigzag position of its last coefficient
  // that was coded (0 when only DC was); nothing when decoding failed.
  std::optional<int> decodeSequential(int scanIndex, int16_t* block);
  std::optional<int> decodeSequentialWith(BitReader& reader, int scanIndex, int16_t* block);
  bool decodeDcFirst(int scanIndex, int16_t* block);
  bool decodeDcRefine(int16_t* block);
  bool decodeAcFirst(Component& c, size_t index);
  bool decodeAcRefine(Component& c, size_t index);
  bool refineRun(Component& c, size_t row, size_t column, size_t count);
  bool refineNonZero(int16_t* block, uint64_t positions);

  template <typename BlockFn, typename RunFn>
  bool walk(BlockFn&& decodeBlock, RunFn&& passRun);

  // The coefficients of block `index` of `c`, or the scratch block cleared.
  int16_t* blockOf(Component& c, size_t index) {
    if (storing_ == Storing::Frame) return c.Block(index);
    std::memset(scratch_, 0, sizeof scratch_);
    return scratch_;
  }
  void markAc(Component& c, size_t index, int k) {
    if (storing_ == Storing::Frame) c.MarkAc(index, k);
  }

  Frame& frame_;
  const Scan& scan_;
  BitReader reader_;
  const Storing storing_;
  alignas(32) int16_t scratch_[blockSize] = {};
  Fault fault_ = Fault::None;
  int16_t predictors_[maxComponents] = {};
  uint32_t endOfBandRun_ = 0;
};

inline std::optional<int32_t> ScanDecoder::decodeDcDifference(BitReader& reader,
                                                              const HuffmanTable& table) {
  reader.RefillIfBelow(32);
  const int size = decodeSymbol(reader, table);
  if (size < 0) {
    fail(reader, Fault::BadCode, 16);
    return std::nullopt;
  }
  if (size > 16) {
    fail(reader, Fault::ExcessiveDc);
    return std::nullopt;
  }
  return size == 0 ? 0 : extend(reader.Take(size), size);
}

std::optional<int> ScanDecoder::decodeSequential(int scanIndex, int16_t* block) {
  // A local copy keeps the reader's state in registers for the block.
  BitReader reader = reader_;
  const std::optional<int> last = decodeSequentialWith(reader, scanIndex, block);
  reader_ = reader;
  return last;
}

inline std::optional<int> ScanDecoder::decodeSequentialWith(BitReader& reader, int scanIndex,
                                                            int16_t* block) {
  const ScanComponent& sc = scan_.components[scanIndex];
  const std::optional<int32_t> difference = decodeDcDifference(reader, frame_.dcTables[sc.dcTable]);
  if (!difference) return std::nullopt;
  predictors_[scanIndex] = static_cast<int16_t>(predictors_[scanIndex] + *difference);
  block[0] = predictors_[scanIndex];
  int last = 0;
  const HuffmanTable& ac = frame_.acTables[sc.acTable];
  for (int k = 1; k < blockSize;) {
    reader.RefillIfBelow(32);
    const int32_t fast = ac.fastAc[reader.Peek(lookaheadBits)];
    if (fast != 0) {
      k += (fast >> 4) & 15;
      if (k >= blockSize) {
        fail(reader, Fault::TooManyCoefficients);
        return std::nullopt;
      }
      reader.Consume(fast & 15);
      block[zigzag.natural[k]] = static_cast<int16_t>(fast >> 8);
      last = k++;
      continue;
    }
    const int symbol = decodeSymbol(reader, ac);
    if (symbol < 0) {
      fail(reader, Fault::BadCode, 16);
      return std::nullopt;
    }
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;
      if (k > blockSize) {
        fail(reader, Fault::TooManyCoefficients);
        return std::nullopt;
      }
      continue;
    }
    k += run;
    if (k >= blockSize) {
      fail(reader, Fault::TooManyCoefficients);
      return std::nullopt;
    }
    block[zigzag.natural[k]] = static_cast<int16_t>(extend(reader.Take(size), size));
    last = k++;
  }
  if (!blockEnd(reader)) return std::nullopt;
  return last;
}

bool ScanDecoder::decodeDcFirst(int scanIndex, int16_t* block) {
  const ScanComponent& sc = scan_.components[scanIndex];
  const std::optional<int32_t> difference =
      decodeDcDifference(reader_, frame_.dcTables[sc.dcTable]);
  if (!difference) return false;
  predictors_[scanIndex] = static_cast<int16_t>(predictors_[scanIndex] + *difference);
  block[0] = static_cast<int16_t>(predictors_[scanIndex] * (1 << scan_.approximationLow));
  return blockEnd(reader_);
}

bool ScanDecoder::decodeDcRefine(int16_t* block) {
  if (reader_.TakeBit() != 0)
    block[0] = static_cast<int16_t>(block[0] | (1 << scan_.approximationLow));
  return blockEnd(reader_);
}

bool ScanDecoder::decodeAcFirst(Component& c, size_t index) {
  if (endOfBandRun_ > 0) {
    --endOfBandRun_;
    return true;
  }
  int16_t* block = blockOf(c, index);
  // Stores a coefficient, recording it when it is non-zero (a value that wraps
  // to zero in 16 bits is not).
  auto store = [&](int k, int32_t value) {
    const int16_t stored = static_cast<int16_t>(value);
    block[zigzag.natural[k]] = stored;
    if (stored != 0) markAc(c, index, k);
  };
  const HuffmanTable& ac = frame_.acTables[scan_.components[0].acTable];
  const int end = scan_.spectralEnd, shift = scan_.approximationLow;
  for (int k = scan_.spectralStart; k <= end;) {
    reader_.RefillIfBelow(32);
    const int32_t fast = ac.fastAc[reader_.Peek(lookaheadBits)];
    if (fast != 0) {
      k += (fast >> 4) & 15;
      if (k > end) return fail(reader_, Fault::TooManyCoefficients);
      reader_.Consume(fast & 15);
      store(k++, (fast >> 8) * (1 << shift));
      continue;
    }
    const int symbol = decodeSymbol(reader_, ac);
    if (symbol < 0) return fail(reader_, Fault::BadCode, 16);
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run != 15) {
        // End of band: this block and (2^run - 1 + extra bits) more end here.
        endOfBandRun_ = (1u << run) - 1;
        if (run > 0) endOfBandRun_ += reader_.Take(run);
        break;
      }
      k += 16;
      if (k > end + 1) return fail(reader_, Fault::TooManyCoefficients);
      continue;
    }
    k += run;
    if (k > end) return fail(reader_, Fault::TooManyCoefficients);
    store(k++, extend(reader_.Take(size), size) * (1 << shift));
  }
  return blockEnd(reader_);
}

bool ScanDecoder::refineNonZero(int16_t* block, uint64_t positions) {
  const int16_t plusOne = static_cast<int16_t>(1 << scan_.approximationLow);
  const int16_t minusOne = static_cast<int16_t>(-plusOne);
  for (; positions != 0; positions &= positions - 1) {
    int16_t& coefficient = block[zigzag.natural[std::countr_zero(positions)]];
    // The mask may hold a position whose coefficient a later first scan set to zero.
    if (coefficient != 0 && reader_.TakeBit() != 0 && (coefficient & plusOne) == 0) {
      coefficient = static_cast<int16_t>(coefficient + (coefficient >= 0 ? plusOne : minusOne));
    }
  }
  return blockEnd(reader_);
}

bool ScanDecoder::decodeAcRefine(Component& c, size_t index) {
  const HuffmanTable& ac = frame_.acTables[scan_.components[0].acTable];
  const int end = scan_.spectralEnd;
  const int16_t plusOne = static_cast<int16_t>(1 << scan_.approximationLow);
  const int16_t minusOne = static_cast<int16_t>(-plusOne);
  int16_t* block = blockOf(c, index);
  // A coefficient that is already non-zero takes one correction bit.
  auto refine = [&](int16_t& coefficient) {
    if (reader_.TakeBit() != 0 && (coefficient & plusOne) == 0) {
      coefficient = static_cast<int16_t>(coefficient + (coefficient >= 0 ? plusOne : minusOne));
    }
  };
  int k = scan_.spectralStart;
  if (endOfBandRun_ == 0) {
    while (k <= end) {
      reader_.RefillIfBelow(32);
      const int symbol = decodeSymbol(reader_, ac);
      if (symbol < 0) return fail(reader_, Fault::BadCode, 16);
      int run = symbol >> 4;
      const int size = symbol & 15;
      int16_t value = 0;
      if (size == 0 && run != 15) {
        endOfBandRun_ = 1u << run;
        if (run > 0) endOfBandRun_ += reader_.Take(run);
        break;
      }
      if (size != 0) {
        if (size != 1) return fail(reader_, Fault::UnexpectedCode);
        value = reader_.Take(1) != 0 ? plusOne : minusOne;
      }
      // Skip `run` coefficients that are still zero (refining the non-zero
      // ones passed on the way); the new coefficient, if any, takes the next zero.
      for (;;) {
        if (k > end) return fail(reader_, Fault::TooManyCoefficients);
        int16_t& coefficient = block[zigzag.natural[k++]];
        if (coefficient != 0) {
          refine(coefficient);
        } else if (run == 0) {
          coefficient = value;
          if (value != 0) markAc(c, index, k - 1);
          break;
        } else {
          --run;
        }
      }
    }
  }
  if (endOfBandRun_ > 0) {
    for (; k <= end; ++k) {
      int16_t& coefficient = block[zigzag.natural[k]];
      if (coefficient != 0) refine(coefficient);
    }
    --endOfBandRun_;
  }
  return blockEnd(reader_);
}

bool ScanDecoder::refineRun(Component& c, size_t row, size_t column, size_t count) {
  if (storing_ == Storing::Nothing) return true;  // no block has AC coefficients yet
  // Positions spectralStart..spectralEnd.
  const uint64_t band =
      (~uint64_t{0} >> (63 - scan_.spectralEnd)) & (~uint64_t{0} << scan_.spectralStart);
  while (count > 0) {
    const size_t inRow = std::min(count, c.usedBlocksPerLine - column);
    // Only blocks with non-zero AC coefficients take correction bits; the
    // others are passed over by whole words and bytes of their bits.
    const size_t first = c.BlockIndex(row, column), last = first + inRow;
    for (size_t index = first; index < last;) {
      if (index % 64 == 0 && base::LoadBe64(c.acBlocks.data() + index / 8) == 0) {
        index += 64;
        continue;
      }
      if (index % 8 == 0 && c.acBlocks[index / 8] == 0) {
        index += 8;
        continue;
      }
      if (c.HasAc(index) && !refineNonZero(c.Block(index), c.AcMask(index) & band)) return false;
      ++index;
    }
    count -= inRow;
    column = 0;
    ++row;
  }
  return true;
}

template <typename BlockFn, typename RunFn>
bool ScanDecoder::walk(BlockFn&& decodeBlock, RunFn&& passRun) {
  uint8_t expectedRestart = 0xD0;
  uint32_t mcusBeforeRestart = frame_.restartInterval;
  auto restartIfDue = [&]() {
    if (frame_.restartInterval == 0) return true;
    if (mcusBeforeRestart == 0) {
      if (const Fault f = reader_.Restart(expectedRestart); f != Fault::None) {
        fault_ = f;
        return false;
      }
      expectedRestart = static_cast<uint8_t>(0xD0 + ((expectedRestart + 1) & 7));
      std::memset(predictors_, 0, sizeof predictors_);
      endOfBandRun_ = 0;
      mcusBeforeRestart = frame_.restartInterval;
    }
    --mcusBeforeRestart;
    return true;
  };

  if (scan_.count == 1) {
    // A non-interleaved scan: one block an MCU, over the blocks that hold
    // samples. The blocks of an end-of-band run that the last block started,
    // up to the restart interval's end, go to `passRun` together: they hold no
    // data of their own, so their cost is that of the bits they take.
    const Component& c = frame_.components[scan_.components[0].component];
    const size_t perLine = c.usedBlocksPerLine, total = perLine * c.usedBlocksPerColumn;
    size_t row = 0, column = 0;
    auto advance = [&](size_t blocks) {
      column += blocks;
      row += column / perLine;
      column %= perLine;
    };
    for (size_t done = 0; done < total;) {
      if (!restartIfDue() || !decodeBlock(0, row, column)) return false;
      ++done;
      advance(1);
      if (endOfBandRun_ == 0 || done == total) continue;
      size_t run = std::min<size_t>(endOfBandRun_, total - done);
      if (frame_.restartInterval != 0) run = std::min<size_t>(run, mcusBeforeRestart);
      if (run == 0) continue;
      if (!passRun(row, column, run)) return false;
      endOfBandRun_ -= static_cast<uint32_t>(run);
      if (frame_.restartInterval != 0) mcusBeforeRestart -= static_cast<uint32_t>(run);
      done += run;
      advance(run);
    }
    return true;
  }
  for (size_t mcuRow = 0; mcuRow < frame_.mcusPerColumn; ++mcuRow) {
    for (size_t mcuColumn = 0; mcuColumn < frame_.mcusPerLine; ++mcuColumn) {
      if (!restartIfDue()) return false;
      for (int i = 0; i < scan_.count; ++i) {
        const Component& c = frame_.components[scan_.components[i].component];
        for (size_t y = 0; y < c.v; ++y) {
          for (size_t x = 0; x < c.h; ++x) {
            if (!decodeBlock(i, mcuRow * c.v + y, mcuColumn * c.h + x)) return false;
          }
        }
      }
    }
  }
  return true;
}

Fault ScanDecoder::Run() {
  // Only AC scans have end-of-band runs, and they are never interleaved.
  auto noRuns = [](size_t, size_t, size_t) { return true; };
  if (frame_.process != Process::Progressive) {
    alignas(32) int16_t block[blockSize] = {};
    const InverseDctToBytesKernel inverseDct = BestInverseDctToBytes();
    const bool ok = walk(
        [&](int i, size_t row, size_t column) {
          const std::optional<int> last = decodeSequential(i, block);
          if (!last) return false;
          if (storing_ == Storing::Nothing) {
            std::memset(block, 0, sizeof block);
            return true;
          }
          Component& c = frame_.components[scan_.components[i].component];
          uint8_t* out = c.plane.data() + row * 8 * c.stride + column * 8;
          const uint16_t* quant = frame_.quant[c.tq];
          if (*last == 0) {
            // A flat block: common, and one sample fills it.
            const uint8_t sample = DcOnlySample(block[0], quant[0]);
            for (int y = 0; y < 8; ++y) std::memset(out + y * c.stride, sample, 8);
            block[0] = 0;
          } else {
            inverseDct(block, quant, out, c.stride);
            std::memset(block, 0, sizeof block);
          }
          return true;
        },
        noRuns);
    return ok ? Fault::None : fault_;
  }
  auto componentOf = [&](int i) -> Component& {
    return frame_.components[scan_.components[i].component];
  };
  auto dcBlockOf = [&](int i, size_t row, size_t column) {
    Component& c = componentOf(i);
    return blockOf(c, c.BlockIndex(row, column));
  };
  bool ok;
  if (scan_.spectralStart == 0) {
    if (scan_.approximationHigh == 0) {
      ok = walk([&](int i, size_t row,
                    size_t column) { return decodeDcFirst(i, dcBlockOf(i, row, column)); },
                noRuns);
    } else {
      ok = walk([&](int i, size_t row,
                    size_t column) { return decodeDcRefine(dcBlockOf(i, row, column)); },
                noRuns);
    }
  } else if (scan_.approximationHigh == 0) {
    Component& c = componentOf(0);
    ok = walk(
        [&](int, size_t row, size_t column) { return decodeAcFirst(c, c.BlockIndex(row, column)); },
        noRuns);  // blocks of a run are left as they are
  } else {
    Component& c = componentOf(0);
    ok = walk(
        [&](int, size_t row, size_t column) {
          return decodeAcRefine(c, c.BlockIndex(row, column));
        },
        [&](size_t row, size_t column, size_t count) { return refineRun(c, row, column, count); });
  }
  return ok ? Fault::None : fault_;
}

base::Result<size_t> decodeScan(Frame& frame, const Scan& scan, std::span<const uint8_t> data,
                                size_t start, Storing storing) {
  // Tables are checked only when the scan has data to decode with them.
  const Component& first = frame.components[scan.components[0].component];
  const bool hasBlocks = scan.count == 1 ? first.usedBlocksPerLine * first.usedBlocksPerColumn > 0
                                         : frame.mcusPerLine * frame.mcusPerColumn > 0;
  if (!hasBlocks) return {start, {}};
  const bool usesDc = scan.spectralStart == 0 && scan.approximationHigh == 0;
  const bool usesAc = scan.spectralEnd > 0;
  for (int i = 0; i < scan.count; ++i) {
    if ((usesDc && !frame.dcTables[scan.components[i].dcTable].defined) ||
        (usesAc && !frame.acTables[scan.components[i].acTable].defined)) {
      return {start, ErrUndefinedHuffmanTable};
    }
  }

  ScanDecoder decoder(frame, scan, data, start, storing);
  const Fault fault = decoder.Run();
  const size_t end = decoder.Position();
  switch (fault) {
    case Fault::None:
      // The coded data runs up to the next marker; without one the data ended inside it.
      for (size_t i = end; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] != 0x00) return {end, {}};
      }
      return {end, ErrShortHuffmanData};
    case Fault::DataEnded:
      return {end, decoder.StoppedAtMarker() ? ErrMissingFf00 : ErrShortHuffmanData};
    case Fault::BadCode:
      return {end, ErrBadHuffmanCode};
    case Fault::TooManyCoefficients:
      return {end, ErrTooManyCoefficients};
    case Fault::UnexpectedCode:
      return {end, ErrUnexpectedHuffmanCode};
    case Fault::ExcessiveDc:
      return {end, ErrExcessiveDc};
    case Fault::BadRestart:
      return {end, ErrBadRestart};
  }
  return {end, {}};
}

}  // namespace

uint64_t BlocksInScan(const Frame& frame, const Scan& scan) {
  if (scan.count == 1) {
    const Component& c = frame.components[scan.components[0].component];
    return uint64_t{c.usedBlocksPerLine} * c.usedBlocksPerColumn;
  }
  uint64_t blocksPerMcu = 0;
  for (int i = 0; i < scan.count; ++i) {
    const Component& c = frame.components[scan.components[i].component];
    blocksPerMcu += uint64_t{c.h} * c.v;
  }
  return blocksPerMcu * frame.mcusPerLine * frame.mcusPerColumn;
}

CodedExtent CodedExtentOf(std::span<const uint8_t> data, size_t pos) {
  for (size_t at = pos; at < data.size();) {
    const auto* found =
        static_cast<const uint8_t*>(std::memchr(data.data() + at, 0xFF, data.size() - at));
    if (found == nullptr || found + 1 >= data.data() + data.size()) break;
    at = static_cast<size_t>(found - data.data());
    const uint8_t code = data[at + 1];
    if (code != 0x00 && code != 0xFF && (code < 0xD0 || code > 0xD7)) return {at - pos, true};
    ++at;
  }
  return {data.size() - pos, false};
}

base::Result<size_t> DecodeScan(Frame& frame, const Scan& scan, std::span<const uint8_t> data,
                                size_t start) {
  return decodeScan(frame, scan, data, start, Storing::Frame);
}

base::Error DecodeFirstScanStoringNothing(Frame& frame, const Scan& scan,
                                          std::span<const uint8_t> data, size_t start) {
  return decodeScan(frame, scan, data, start, Storing::Nothing).err;
}

}  // namespace zip2apng::image::jpeg
