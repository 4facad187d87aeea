/*
 * Turns broken invariants into aborts for the fuzz targets, and supplies the input side they need:
 * a filter for archives that are slow to run and a file that exists only in memory. Every check
 * ends in Require, which returns only when its condition holds, so later steps can build on
 * earlier ones. That makes order matter: signs are tested before casts, plane sizes before pixels
 * are read, and lengths before bytes are compared.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "image/colour.h"
#include "proto_apng/zip/struct.h"
#include "tests/support/apng_checker.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::fuzz_support {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

void RequireProperUse(const test_support::MemorySource& source) {
  Require(source.EmptyReads() == 0, "a read of no bytes reached the stream");
  Require(source.CallsAfterFailure() == 0, "the stream was used again after it failed");
}

void RequireProperUse(const test_support::MemorySink& sink) {
  Require(sink.WritesAfterFailure() == 0, "a write reached the sink after it had failed");
}

bool DeclaresHugeEntry(std::span<const uint8_t> archive) {
  constexpr uint64_t hugeBytes = uint64_t{64} << 20;
  // Reads a little-endian number with no bounds check of its own; the loop's test for 30 remaining
  // bytes covers every offset used below.
  auto le = [archive](uint64_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{archive[at + i]} << (8 * i);
    return v;
  };
  uint64_t at = 0;
  while (at + 30 <= archive.size() && le(at, 4) == zip::fileHeaderSignature) {
    const uint64_t size = le(at + 22, 4);
    if (size > hugeBytes) return true;
    // Steps over the fixed header, the name, the extra field and the data: a 5-byte name, no extra
    // field and 10 bytes of data put the next header 45 bytes on. The size is at most 64 MiB here,
    // so the 64-bit sum cannot wrap in one step.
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
  // A width above 16384 makes the quotient 0; the floor of 2 keeps the next division valid. For
  // 100 by 1000 pixels, wanted is 163 and step 6, giving rows 0, 6 and so on to 996, then 999.
  const size_t wanted = std::max<size_t>(2, pixelBudget / std::max<size_t>(width, 1));
  const size_t step = std::max<size_t>(1, height / wanted);
  for (size_t r = 0; r < height; r += step) rows.push_back(r);
  if (rows.back() != height - 1) rows.push_back(height - 1);
  return rows;
}

void checkPlane(const image::Plane& plane, size_t rowBytes, size_t rows, const char* what) {
  // Also keeps rows - 1 from wrapping below zero.
  if (rows == 0 || rowBytes == 0) return;
  Require(plane.stride >= rowBytes, what);
  // The last row needs no padding: stride 10, 8 bytes a row and 3 rows need 28 bytes, not 30.
  Require(plane.bytes.size() >= plane.stride * (rows - 1) + rowBytes, what);
}

// Rounds up so that an odd edge keeps its chroma sample: width 5 at ratio 2 needs 3.
size_t ceilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

void CheckDecodedPicture(const image::DecodedImage& image) {
  const image::Bounds& b = image.bounds;
  Require(b.min_x == 0 && b.min_y == 0, "decoded bounds do not start at (0, 0)");
  // Must precede the casts to size_t, which would turn a negative bound into a huge one.
  Require(b.max_x >= 0 && b.max_y >= 0, "decoded bounds are negative");
  Require(static_cast<size_t>(image.layout) <= static_cast<size_t>(PixelLayout::Cmyk),
          "unknown pixel layout");
  const size_t width = static_cast<size_t>(b.max_x);
  const size_t height = static_cast<size_t>(b.max_y);
  // An empty picture passes without its planes or palette being looked at.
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
    if (image.layout == PixelLayout::Paletted) {
      const uint8_t* row = image.pixels.Row(r);
      for (size_t x = 0; x < width; ++x) {
        // Tested before this row's colours are computed, so a bad index is reported as such.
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

size_t RequireValidApng(std::span<const uint8_t> stream) {
  const test_support::ApngCheck check = test_support::CheckApngStream(stream);
  Require(check.fault.empty(), check.fault.c_str());
  return check.frames;
}

void CheckPrefix(std::span<const uint8_t> cut, std::span<const uint8_t> whole) {
  // The three-iterator std::equal below reads cut.size() bytes from whole, so this must come
  // first. Equal lengths fail too.
  Require(cut.size() < whole.size(),
          "a stream cut by a failed write is not shorter than the whole");
  Require(std::equal(cut.begin(), cut.end(), whole.begin()),
          "a cut stream differs from the whole stream");
}

MemoryFile::MemoryFile(std::span<const uint8_t> bytes) : fd_(::memfd_create("input", 0)) {
  Require(fd_ >= 0, "memfd_create failed");
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the bytes, so the loop resumes after those already written.
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    Require(n > 0, "cannot fill the memory file");
    written += static_cast<size_t>(n);
  }
}

MemoryFile::~MemoryFile() { ::close(fd_); }

// Usable only in this process and while the object lives, since the descriptor is closed with it.
std::string MemoryFile::Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace zip2apng::fuzz_support
