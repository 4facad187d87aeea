/*
 * Splits a PNG stream into checked chunks, judges it against the layout the tests demand, and
 * gives back pixel rows. walkChunks does the framing and CRC work behind both ReadChunks and
 * CheckApngStream. For a check, checkApngChunks then makes one pass over the chunks, following
 * order and sequence numbers and passing each finished frame to checkScanlines. UnfilteredFrames
 * instead runs ReadChunks, FrameStreams, Inflate and unfilter in turn and tests neither chunk
 * order nor sequence numbers, so a caller who needs those calls CheckApngStream as well.
 */
#include "tests/support/apng_checker.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "tests/support/png_signature.h"

namespace zip2apng::test_support {

// Reads big-endian, so bytes 0, 0, 1, 2 give 258. Four bytes must be readable at `p`; callers
// check the length first.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

namespace {

struct ChunkWalk {
  std::vector<Chunk> chunks;
  std::string fault;  // why the walk stopped short; empty when it reached the end
};

// A bare signature yields no chunks and no fault: a missing IEND is for checkApngChunks to report.
// After a fault, `chunks` keeps what was read before it.
ChunkWalk walkChunks(std::span<const uint8_t> stream) {
  ChunkWalk walk;
  if (stream.size() < pngSignature.size() ||
      !std::equal(pngSignature.begin(), pngSignature.end(), stream.begin())) {
    walk.fault = "no PNG signature";
    return walk;
  }
  size_t at = pngSignature.size();
  while (at < stream.size()) {
    if (!walk.chunks.empty() && walk.chunks.back().type == "IEND") {
      walk.fault = "bytes after IEND";
      return walk;
    }
    // 12 bytes is the smallest chunk: length, type and CRC, four each, around empty data.
    if (stream.size() - at < 12) {
      walk.fault = "a chunk is cut short";
      return walk;
    }
    const uint32_t length = Load32(&stream[at]);
    // Subtracting from what is left, which the test above keeps from going below zero, avoids the
    // overflow that adding a huge `length` to `at` could cause.
    if (stream.size() - at - 12 < length) {
      walk.fault = "a chunk's data is cut short";
      return walk;
    }
    const uint8_t* typeAndData = &stream[at + 4];
    // The CRC covers type and data but not the length field, hence 4 + length bytes.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), typeAndData, 4 + length);
    if (crc != Load32(typeAndData + 4 + length)) {
      walk.fault = "wrong chunk CRC";
      return walk;
    }
    walk.chunks.push_back({std::string(reinterpret_cast<const char*>(typeAndData), 4),
                           std::vector<uint8_t>(typeAndData + 4, typeAndData + 4 + length)});
    at += 12 + size_t{length};
  }
  return walk;
}

// Bits a pixel takes for a PNG colour type and depth; 0 for a combination the
// writer never makes.
unsigned bitsPerPixel(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case 0:
      return depth;
    case 2:
      return 3u * depth;
    case 3:
      return depth;
    case 6:
      return 4u * depth;
    default:
      return 0;
  }
}

// Inflates a frame's zlib stream a block at a time, so that a picture of any
// size costs no more memory than a block: the first rule it breaks, or empty
// when it holds exactly `rows` scanlines of `rowBytes` (filter byte included),
// each of a filter type PNG defines (0 to 4), and nothing follows the stream's
// end.
std::string checkScanlines(std::span<const uint8_t> zlibStream, uint64_t rowBytes, uint64_t rows) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "zlib's inflateInit failed";
  std::array<uint8_t, 65536> block;
  // zlib declares next_in non-const by default, but inflate only reads through it.
  z.next_in = const_cast<Bytef*>(zlibStream.data());
  z.avail_in = static_cast<uInt>(zlibStream.size());
  uint64_t inflated = 0;
  std::string fault;
  int status = Z_OK;
  // A truncated stream also ends this loop: with no input left and nothing more to write, inflate
  // returns Z_BUF_ERROR rather than Z_OK.
  while (status == Z_OK && fault.empty()) {
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    status = inflate(&z, Z_NO_FLUSH);
    const size_t produced = block.size() - z.avail_out;
    for (size_t i = 0; i < produced && fault.empty(); ++i) {
      // The position counts from the frame's start, not the block's, because rows straddle blocks.
      // With 161-byte rows, row 407 starts at 65527, near the end of the first block, and the next
      // filter byte is at index 152 of the second.
      if ((inflated + i) % rowBytes == 0 && block[i] > 4)
        fault = "a scanline's filter type is beyond 4";
    }
    inflated += produced;
  }
  inflateEnd(&z);
  // Comes before the status test, since a filter fault stops the loop early, often with status
  // still Z_OK, and would be misreported as an incomplete stream.
  if (!fault.empty()) return fault;
  if (status != Z_STREAM_END) return "a frame's data is not a complete zlib stream";
  if (z.avail_in != 0) return "bytes follow a frame's zlib stream";
  if (inflated != rowBytes * rows) return "a frame inflates to the wrong size";
  return "";
}

// The frame being read: its size from its fcTL and its zlib stream so far.
struct FrameInProgress {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> zlibStream;
};

// `frames` must be 0 on entry; it counts the fcTL chunks met so far and so also tells which frame
// is being read. Even a single picture needs an fcTL, though no acTL.
std::string checkApngChunks(const std::vector<Chunk>& chunks, size_t& frames) {
  bool seenIhdr = false, seenIend = false, seenData = false, haveActl = false;
  uint8_t colourType = 0, depth = 0;
  uint32_t nextSequence = 0, declaredFrames = 0;
  FrameInProgress frame;
  auto finishFrame = [&]() {
    // One filter byte plus the pixels rounded up to whole bytes: 40 pixels of 32 bits give 161, 3
    // pixels of 1 bit give 2.
    const uint64_t rowBytes = 1 + (uint64_t{frame.width} * bitsPerPixel(colourType, depth) + 7) / 8;
    return checkScanlines(frame.zlibStream, rowBytes, frame.height);
  };
  for (const Chunk& chunk : chunks) {
    const std::string_view type = chunk.type;
    const std::span<const uint8_t> data = chunk.data;
    // One comparison catches both faults: another type while no IHDR has been seen, and an IHDR
    // once one has.
    if (seenIhdr == (type == "IHDR")) return "IHDR is not the first chunk, or repeated";
    if (type == "IHDR") {
      if (data.size() != 13) return "bad IHDR length";
      depth = data[8];
      colourType = data[9];
      if (bitsPerPixel(colourType, depth) == 0)
        return "IHDR colour type and depth the writer never makes";
      if (data[10] != 0 || data[11] != 0 || data[12] != 0) return "IHDR methods are not 0";
      seenIhdr = true;
    } else if (type == "acTL") {
      if (data.size() != 8 || frames != 0 || haveActl) return "bad, late or repeated acTL";
      declaredFrames = Load32(data.data());
      haveActl = true;
    } else if (type == "fcTL") {
      if (data.size() != 26) return "bad fcTL length";
      // fcTL and fdAT chunks share this counter, which starts at 0 and must rise by one across
      // both kinds in stream order.
      if (Load32(data.data()) != nextSequence++) return "sequence numbers out of step";
      // Nothing marks a frame's end, so the next fcTL closes the frame before it, and the last one
      // is closed after the loop. This must run before `frame` is overwritten.
      if (frames++ > 0) {
        if (std::string fault = finishFrame(); !fault.empty()) return fault;
      }
      frame =
          FrameInProgress{.width = Load32(&data[4]), .height = Load32(&data[8]), .zlibStream = {}};
    } else if (type == "IDAT" || type == "fdAT") {
      if (frames == 0) return "frame data before any fcTL";
      if ((type == "IDAT") != (frames == 1)) return "IDAT and fdAT on the wrong frames";
      std::span<const uint8_t> piece = data;
      if (type == "fdAT") {
        if (data.size() < 4) return "an fdAT without a sequence number";
        if (Load32(data.data()) != nextSequence++) return "sequence numbers out of step";
        piece = data.subspan(4);
      }
      if (piece.empty()) return "an empty data chunk";
      frame.zlibStream.insert(frame.zlibStream.end(), piece.begin(), piece.end());
      seenData = true;
    } else if (type == "IEND") {
      if (!data.empty()) return "bad IEND length";
      seenIend = true;
    } else if (type == "PLTE" || type == "tRNS") {
      if (colourType != 3 || frames != 0) return "a palette chunk where none belongs";
    } else {
      return "a chunk type the writer never writes";
    }
  }
  // Seen data implies an earlier fcTL and IHDR, so finishFrame below has a size and pixel format
  // to work with.
  if (!seenIend || !seenData) return "the stream ends without IEND or frame data";
  if (std::string fault = finishFrame(); !fault.empty()) return fault;
  if (haveActl != (frames > 1)) return "acTL present exactly when there is more than one frame";
  if (haveActl && declaredFrames != frames) return "acTL frame count differs from the frames";
  return "";
}

}  // namespace

std::optional<std::vector<Chunk>> ReadChunks(std::span<const uint8_t> stream) {
  ChunkWalk walk = walkChunks(stream);
  if (!walk.fault.empty()) return std::nullopt;
  // A member of a local is not moved implicitly on return; without std::move the chunks would be
  // copied.
  return std::move(walk.chunks);
}

// Fits fcTL and fdAT, which both begin with the number; the chunk must hold at least four bytes.
uint32_t SequenceNumberOf(const Chunk& chunk) { return Load32(chunk.data.data()); }

// Each fcTL opens a new stream, left empty if no data follows. IDAT data ahead of the first fcTL
// belongs to no frame and is dropped.
std::vector<std::vector<uint8_t>> FrameStreams(const std::vector<Chunk>& chunks) {
  std::vector<std::vector<uint8_t>> frames;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "fcTL") frames.emplace_back();
    if (frames.empty()) continue;
    if (chunk.type == "IDAT")
      frames.back().insert(frames.back().end(), chunk.data.begin(), chunk.data.end());
    // Skips the sequence number, which is not part of the zlib stream; an fdAT must therefore hold
    // at least four bytes.
    if (chunk.type == "fdAT")
      frames.back().insert(frames.back().end(), chunk.data.begin() + 4, chunk.data.end());
  }
  return frames;
}

std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> zlibStream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  std::vector<uint8_t> block(1 << 16);
  z.next_in = const_cast<Bytef*>(zlibStream.data());
  z.avail_in = static_cast<uInt>(zlibStream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), block.data(), block.data() + (block.size() - z.avail_out));
  }
  // Output counts only if the stream reached its end and used up the input; a truncated stream or
  // trailing bytes give nullopt.
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

ApngCheck CheckApngStream(std::span<const uint8_t> stream) {
  const ChunkWalk walk = walkChunks(stream);
  if (!walk.fault.empty()) return {.fault = walk.fault};
  ApngCheck check;
  check.fault = checkApngChunks(walk.chunks, check.frames);
  // The count has already advanced when a fault turns up midway, so it is reset rather than
  // reported as a partial number.
  if (!check.fault.empty()) check.frames = 0;
  return check;
}

namespace {

// Picks the neighbour nearest the estimate, ties going to left, then above. For left 10, above 20,
// upper left 12 the estimate is 18, the distances 8, 2 and 6, and the result 20.
uint8_t paeth(int left, int above, int upperLeft) {
  const int estimate = left + above - upperLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toUpperLeft = std::abs(estimate - upperLeft);
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(toAbove <= toUpperLeft ? above : upperLeft);
}

// Undoes each scanline's filter in place, as PNG defines the reconstruction,
// and sets its type to 0; false for a type beyond 4.
bool unfilter(std::vector<uint8_t>& rows, size_t rowBytes, size_t distance) {
  // Rows go top to bottom and bytes left to right because predictors need neighbours that are
  // already restored.
  for (size_t start = 0; start + rowBytes <= rows.size(); start += rowBytes) {
    uint8_t* row = &rows[start + 1];
    const uint8_t* above = start == 0 ? nullptr : row - rowBytes;
    const uint8_t type = rows[start];
    for (size_t i = 0; i + 1 < rowBytes; ++i) {
      const int left = i >= distance ? row[i - distance] : 0;
      const int up = above != nullptr ? above[i] : 0;
      const int upperLeft = above != nullptr && i >= distance ? above[i - distance] : 0;
      int predictor = 0;
      switch (type) {
        case 0:
          break;
        case 1:
          predictor = left;
          break;
        case 2:
          predictor = up;
          break;
        case 3:
          predictor = (left + up) / 2;
          break;
        case 4:
          predictor = paeth(left, up, upperLeft);
          break;
        default:
          return false;
      }
      // The sum wraps modulo 256, as the filters require: 200 + 100 becomes 44.
      row[i] = static_cast<uint8_t>(row[i] + predictor);
    }
    rows[start] = 0;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::vector<uint8_t>>> UnfilteredFrames(std::span<const uint8_t> stream) {
  const auto chunks = ReadChunks(stream);
  if (!chunks || chunks->empty() || chunks->front().type != "IHDR") return std::nullopt;
  const std::vector<uint8_t>& header = chunks->front().data;
  if (header.size() != 13) return std::nullopt;
  const unsigned bits = bitsPerPixel(header[9], header[8]);
  if (bits == 0) return std::nullopt;
  std::vector<uint32_t> widths;
  for (const Chunk& chunk : *chunks) {
    if (chunk.type == "fcTL" && chunk.data.size() == 26) widths.push_back(Load32(&chunk.data[4]));
  }
  std::vector<std::vector<uint8_t>> frames = FrameStreams(*chunks);
  // An fcTL of the wrong length adds a stream but no width, so it shows up here as unequal counts.
  if (frames.size() != widths.size()) return std::nullopt;
  for (size_t f = 0; f < frames.size(); ++f) {
    auto rows = Inflate(frames[f]);
    const size_t rowBytes = 1 + (size_t{widths[f]} * bits + 7) / 8;
    if (!rows || rows->size() % rowBytes != 0) return std::nullopt;
    // Filters work on whole bytes, so the left neighbour is 3 bytes back for 24-bit pixels but 1
    // for pixels under 8 bits.
    if (!unfilter(*rows, rowBytes, std::max(1u, bits / 8))) return std::nullopt;
    frames[f] = std::move(*rows);
  }
  return frames;
}

}  // namespace zip2apng::test_support
