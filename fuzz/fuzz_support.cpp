/*
 * Turns broken promises into aborts: each check ends in Require, so a caller that gets control
 * back knows the data passed. CheckDecodedPicture proves the planes and palette large enough
 * before it reads pixels through them. CheckApngStream walks a stream chunk by chunk and carries
 * one FrameCheck along, which inflatePiece feeds with each data chunk and finishFrame closes when
 * the next frame or the end arrives. DeclaresHugeEntry is the exception: it answers a question
 * about an archive and aborts on nothing.
 */
#include "fuzz/fuzz_support.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "image/colour.h"
#include "proto_apng/zip/struct.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::fuzz_support {

// Being a plain function, not assert, it evaluates its condition in builds with NDEBUG too.
// CheckApngStream depends on that, since it advances nextSequence inside a condition.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// The fake stream keeps the counts, so call this after the code under test has finished with it.
void RequireProperUse(const test_support::MemorySource& source) {
  Require(source.EmptyReads() == 0, "a read of no bytes reached the stream");
  Require(source.CallsAfterFailure() == 0, "the stream was used again after it failed");
}

void RequireProperUse(const test_support::MemorySink& sink) {
  Require(sink.WritesAfterFailure() == 0, "a write reached the sink after it had failed");
}

// Hops from header to header without looking at the data. An entry with a 5-byte name, no extra
// field and 100 bytes of data puts the next header 135 bytes further on. The walk ends quietly at
// a wrong signature or when fewer than 30 bytes remain.
bool DeclaresHugeEntry(std::span<const uint8_t> archive) {
  constexpr uint64_t hugeBytes = uint64_t{64} << 20;
  // Reads little-endian and does no bounds check of its own: the loop condition guarantees 30
  // bytes from `at`, and the furthest read, two bytes at offset 28, ends exactly there.
  auto le = [archive](uint64_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{archive[at + i]} << (8 * i);
    return v;
  };
  uint64_t at = 0;
  while (at + 30 <= archive.size() && le(at, 4) == zip::fileHeaderSignature) {
    const uint64_t size = le(at + 22, 4);
    // Tested before the hop, so `at` grows by little more than 64 MiB a step and cannot wrap. A
    // size of exactly 64 MiB is still accepted.
    if (size > hugeBytes) return true;
    at += 30 + le(at + 26, 2) + le(at + 28, 2) + size;
  }
  return false;
}

namespace {

using image::PixelLayout;

// Rows to read: all of them in small pictures; in large ones the first, the last
// and an even spread between, so that a decode of millions of pixels stays fast.
std::vector<size_t> rowsToRead(size_t width, size_t height) {
  constexpr size_t pixelBudget = size_t{1} << 14;
  std::vector<size_t> rows;
  if (height == 0) return rows;
  // A 1000 by 1000 picture wants 16384 / 1000 = 16 rows, so the step is 1000 / 16 = 62: rows 0, 62
  // and so on to 992, then 999. The floor of 2 keeps the division below valid when a row alone
  // exceeds the budget.
  const size_t wanted = std::max<size_t>(2, pixelBudget / std::max<size_t>(width, 1));
  const size_t step = std::max<size_t>(1, height / wanted);
  for (size_t r = 0; r < height; r += step) rows.push_back(r);
  // The last row is where a plane that is too short would be overrun, so it is read even when the
  // step misses it.
  if (rows.back() != height - 1) rows.push_back(height - 1);
  return rows;
}

void checkPlane(const image::Plane& plane, size_t rowBytes, size_t rows, const char* what) {
  if (rows == 0 || rowBytes == 0) return;
  Require(plane.stride >= rowBytes, what);
  // The last row needs no padding after it: 3 rows of 5 bytes at stride 8 need 21 bytes, not 24.
  Require(plane.bytes.size() >= plane.stride * (rows - 1) + rowBytes, what);
}

// Rounds up so that a partly covered chroma sample counts: 5 pixels at a ratio of 2 need 3
// samples.
size_t ceilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

void CheckDecodedPicture(const image::DecodedImage& image) {
  const image::Bounds& b = image.bounds;
  Require(b.min_x == 0 && b.min_y == 0, "decoded bounds do not start at (0, 0)");
  Require(b.max_x >= 0 && b.max_y >= 0, "decoded bounds are negative");
  Require(static_cast<size_t>(image.layout) <= static_cast<size_t>(PixelLayout::Cmyk),
          "unknown pixel layout");
  const size_t width = static_cast<size_t>(b.max_x);
  const size_t height = static_cast<size_t>(b.max_y);
  // An empty picture passes here, before the palette check, so an empty Paletted one may lack a
  // palette.
  if (width == 0 || height == 0) return;

  if (image.layout == PixelLayout::YCbCr) {
    const image::ChromaRatio ratio = image::RatioOf(image.subsampling);
    checkPlane(image.y, width, height, "Y plane smaller than the bounds");
    checkPlane(image.cb, ceilDiv(width, ratio.horizontal), ceilDiv(height, ratio.vertical),
               "Cb plane smaller than the bounds");
    checkPlane(image.cr, ceilDiv(width, ratio.horizontal), ceilDiv(height, ratio.vertical),
               "Cr plane smaller than the bounds");
  } else {
    checkPlane(image.pixels, width * image::BytesPerPixel(image.layout), height,
               "pixel plane smaller than the bounds");
  }
  if (image.layout == PixelLayout::Paletted) {
    Require(!image.palette.empty() && image.palette.size() <= 256,
            "palette of 0 or over 256 colours");
  }

  for (size_t r : rowsToRead(width, height)) {
    // The whole row's indices are checked before any colour of that row is looked up.
    if (image.layout == PixelLayout::Paletted) {
      const uint8_t* row = image.pixels.Row(r);
      for (size_t x = 0; x < width; ++x) {
        Require(row[x] < image.palette.size(), "a pixel index lies outside the palette");
      }
    }
    for (size_t x = 0; x < width; ++x) {
      const image::Rgba16 c =
          image::CanonicalColour(image, static_cast<int64_t>(x), static_cast<int64_t>(r));
      Require(c.r <= c.a && c.g <= c.a && c.b <= c.a, "canonical colour exceeds its alpha");
      if (image.layout == PixelLayout::Rgba8Premul || image.layout == PixelLayout::Rgba16Premul) {
        Require(c.a == 65535, "a premultiplied picture from a decoder is not opaque");
      }
    }
  }
}

namespace {

// The casts come before the shifts because a uint8_t promotes to signed int, where a top byte of
// 0x80 or more would not fit.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Progress through one frame, kept across its data chunks because a zlib stream may be split
// anywhere. `started` marks that the inflater holds memory, which finishFrame releases.
struct FrameCheck {
  uint32_t width = 0, height = 0;
  z_stream inflater{};
  bool started = false, ended = false;
  uint64_t inflatedBytes = 0;
};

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

// Inflates one piece of a frame's stream, checking that every scanline begins
// with filter type 0 and that nothing follows the stream's end.
void inflatePiece(FrameCheck& frame, std::span<const uint8_t> piece, uint64_t rowBytes) {
  Require(!frame.ended, "frame data continues after its zlib stream ended");
  if (!frame.started) {
    Require(inflateInit(&frame.inflater) == Z_OK, "zlib inflateInit failed");
    frame.started = true;
  }
  std::array<uint8_t, 65536> out;
  frame.inflater.next_in = const_cast<Bytef*>(piece.data());
  frame.inflater.avail_in = static_cast<uInt>(piece.size());
  while (frame.inflater.avail_in > 0 && !frame.ended) {
    frame.inflater.next_out = out.data();
    frame.inflater.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&frame.inflater, Z_NO_FLUSH);
    Require(status == Z_OK || status == Z_STREAM_END, "frame data is not a valid zlib stream");
    const size_t produced = out.size() - frame.inflater.avail_out;
    for (size_t i = 0; i < produced; ++i) {
      // Scanlines straddle chunks and output buffers, so the position counts from the frame's
      // start. With 9-byte rows (2 RGBA pixels of 8 bits), bytes 0, 9 and 18 must be 0.
      if ((frame.inflatedBytes + i) % rowBytes == 0) Require(out[i] == 0, "a scanline is filtered");
    }
    frame.inflatedBytes += produced;
    if (status == Z_STREAM_END) frame.ended = true;
  }
  Require(frame.inflater.avail_in == 0, "bytes follow a frame's zlib stream");
}

void finishFrame(FrameCheck& frame, unsigned bits) {
  // One filter byte plus the pixels rounded up to whole bytes: 5 pixels of 2 bits give 1 + 17 / 8
  // = 3.
  const uint64_t rowBytes = 1 + (uint64_t{frame.width} * bits + 7) / 8;
  Require(frame.ended, "a frame's zlib stream is incomplete");
  Require(frame.inflatedBytes == rowBytes * frame.height, "a frame inflates to the wrong size");
  inflateEnd(&frame.inflater);
}

}  // namespace

size_t CheckApngStream(std::span<const uint8_t> bytes) {
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Require(bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0, "no PNG signature");
  size_t at = 8;
  bool seenIhdr = false, seenIend = false, seenData = false;
  uint8_t colourType = 0, depth = 0;
  uint32_t nextSequence = 0, declaredFrames = 0;
  bool haveActl = false;
  // Only the frame being read is kept: its inflater must not move once started.
  FrameCheck frame;
  size_t frameCount = 0;
  while (at < bytes.size()) {
    Require(!seenIend, "bytes after IEND");
    Require(bytes.size() - at >= 12, "a chunk is cut short");
    const uint32_t length = be32(&bytes[at]);
    // Subtracting from the size, after the check for 12 bytes above, avoids an underflow and keeps
    // a huge length from wrapping a sum.
    Require(bytes.size() - at - 12 >= length, "a chunk's data is cut short");
    const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const std::span<const uint8_t> data = bytes.subspan(at + 8, length);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], length + 4));
    Require(crc == be32(&bytes[at + 8 + length]), "wrong chunk CRC");
    at += 12 + size_t{length};

    // One comparison covers both faults: until IHDR is seen the type must be IHDR, and afterwards
    // it must not be.
    Require(seenIhdr == (type != "IHDR"), "IHDR is not the first chunk, or repeated");
    if (type == "IHDR") {
      Require(length == 13, "bad IHDR length");
      colourType = data[9];
      depth = data[8];
      Require(bitsPerPixel(colourType, depth) != 0,
              "IHDR colour type and depth the writer never makes");
      Require(data[10] == 0 && data[11] == 0 && data[12] == 0, "IHDR methods are not 0");
      seenIhdr = true;
    } else if (type == "acTL") {
      Require(length == 8 && frameCount == 0, "bad or late acTL");
      declaredFrames = be32(data.data());
      haveActl = true;
    } else if (type == "fcTL") {
      Require(length == 26, "bad fcTL length");
      // fcTL and fdAT share one counter, while IDAT has no number: two frames run fcTL 0, IDAT,
      // fcTL 1, fdAT 2.
      Require(be32(data.data()) == nextSequence++, "sequence numbers out of step");
      // Must precede the assignment below, which would overwrite the previous inflater before its
      // memory is released.
      if (frameCount++ > 0) finishFrame(frame, bitsPerPixel(colourType, depth));
      frame = FrameCheck{.width = be32(&data[4]), .height = be32(&data[8])};
      seenData = false;
    } else if (type == "IDAT" || type == "fdAT") {
      Require(frameCount > 0, "frame data before any fcTL");
      Require((type == "IDAT") == (frameCount == 1), "IDAT and fdAT on the wrong frames");
      std::span<const uint8_t> piece = data;
      if (type == "fdAT") {
        Require(length >= 5, "an fdAT carries no data");
        Require(be32(data.data()) == nextSequence++, "sequence numbers out of step");
        piece = data.subspan(4);
      }
      Require(!piece.empty(), "an empty data chunk");
      const uint64_t rowBytes =
          1 + (uint64_t{frame.width} * bitsPerPixel(colourType, depth) + 7) / 8;
      inflatePiece(frame, piece, rowBytes);
      seenData = true;
    } else if (type == "IEND") {
      Require(length == 0, "bad IEND length");
      seenIend = true;
    } else {
      Require(type == "PLTE" || type == "tRNS", "a chunk type the writer never writes");
      Require(colourType == 3 && frameCount == 0, "a palette chunk where none belongs");
    }
  }
  Require(seenIend && seenData, "the stream ends without IEND or frame data");
  Require(frameCount > 0, "a stream without frames");
  // No fcTL follows the last frame, so it is closed here.
  finishFrame(frame, bitsPerPixel(colourType, depth));
  Require(haveActl == (frameCount > 1), "acTL present exactly when there is more than one frame");
  if (haveActl) Require(declaredFrames == frameCount, "acTL frame count differs from the frames");
  return frameCount;
}

void CheckPrefix(std::span<const uint8_t> cut, std::span<const uint8_t> whole) {
  // Also guards the comparison below, which reads as many bytes from `whole` as `cut` holds.
  Require(cut.size() < whole.size(),
          "a stream cut by a failed write is not shorter than the whole");
  Require(std::equal(cut.begin(), cut.end(), whole.begin()),
          "a cut stream differs from the whole stream");
}

}  // namespace zip2apng::fuzz_support
