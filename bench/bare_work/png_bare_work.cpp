// The bare work of converting an archive of stored PNG frames into an APNG, the
// PNG yardstick of the whole-run benchmark: walk the local headers; for every
// entry check each chunk's CRC-32, inflate the joined IDAT data with libdeflate
// in one call into a buffer of the exact size the header gives, unfilter it into
// the picture and keep all pictures (as the converter does); then build each
// frame's unfiltered rows as the converter writes them and compress them with
// libdeflate at level 6. Nothing is written to a file.
//
// Takes 8-bit non-interlaced grey, truecolour, indexed (17 colours or more) and
// truecolour-with-alpha pictures without tRNS, which the converter writes as
// Greyscale8, Truecolour8, Indexed8 and TruecolourAlpha8 (or Truecolour8 when
// every frame is opaque), all copies of the pictures' bytes.
//
// Usage: bare_work_png ARCHIVE
// Prints the figures line of bare_work_jpeg, with inflate_s (the part of
// decode_s spent in libdeflate) added.

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_buffer.h"
#include "base/byte_order.h"
#include "base/checked_size.h"
#include "base/error.h"
#include "bench/bare_work/bare_work.h"
#include "tests/support/png_signature.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using test_support::pngSignature;

constinit const base::Error ErrNotPng{"an entry is not a PNG picture"};
constinit const base::Error ErrChunk{"a PNG chunk is cut short or out of order"};
constinit const base::Error ErrCrc{"a PNG chunk's CRC-32 is wrong"};
constinit const base::Error ErrUnsupported{
    "a picture is not 8-bit, non-interlaced grey, RGB, RGBA or indexed without tRNS"};
constinit const base::Error ErrSmallPalette{"an indexed picture has at most 16 colours"};
constinit const base::Error ErrInflate{"the IDAT data does not inflate to the picture's rows"};
constinit const base::Error ErrFilter{"a row has an unknown filter type"};
constinit const base::Error ErrMixedKinds{"the pictures are not all of the first one's kind"};
constinit const base::Error ErrTooLarge{"a picture's byte count overflows"};
constinit const base::Error ErrNoFrames{"the archive holds no entry"};

struct Picture {
  uint32_t width = 0, height = 0;
  uint8_t colourType = 0;
  size_t bytesPerPixel = 0;
  size_t paletteColours = 0;
  base::ByteBuffer pixels;  // height rows of width * bytesPerPixel bytes
};

// ---- Unfiltering: the five PNG filters, SSE2 for the 3- and 4-byte pixels.

uint8_t paethPredictor(int left, int above, int upperLeft) {
  const int toLeft = std::abs(above - upperLeft);
  const int toAbove = std::abs(left - upperLeft);
  const int toUpperLeft = std::abs(left + above - 2 * upperLeft);
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(toAbove <= toUpperLeft ? above : upperLeft);
}

// Any pixel size, one byte at a time: the bytes before the first pixel's end
// have no left neighbour.
void unfilterScalar(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out,
                    size_t bytes, size_t bpp) {
  for (size_t i = 0; i < bytes; ++i) {
    const int left = i >= bpp ? out[i - bpp] : 0;
    const int upperLeft = i >= bpp ? above[i - bpp] : 0;
    switch (type) {
      case 1:
        out[i] = static_cast<uint8_t>(in[i] + left);
        break;
      case 3:
        out[i] = static_cast<uint8_t>(in[i] + ((left + above[i]) >> 1));
        break;
      default:
        out[i] = static_cast<uint8_t>(in[i] + paethPredictor(left, above[i], upperLeft));
        break;
    }
  }
}

#if defined(__SSE2__)
// One pixel of 3 or 4 bytes in the low lanes of a vector, and back.
// Three bytes are put together in a register: copied through memory they would
// stall the 4-byte load that follows.
template <size_t bpp>
__m128i loadPixel(const uint8_t* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  if constexpr (bpp == 4) std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t bpp>
void storePixel(uint8_t* p, __m128i pixel) {
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(pixel));
  std::memcpy(p, &v, bpp);
}

// Sub: four pixels at a time by a prefix sum across the vector, plus the last
// pixel of the step before, repeated in every pixel's place.
template <size_t bpp>
void unfilterSubSse2(const uint8_t* in, uint8_t* out, size_t bytes) {
  const __m128i pixelMask = _mm_cvtsi32_si128(bpp == 4 ? -1 : 0xffffff);
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= bytes; i += 4 * bpp) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, bpp));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * bpp));
    x = _mm_add_epi8(x, carry);
    // Bytes past the fourth pixel are rewritten by the next step.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    carry = _mm_and_si128(_mm_srli_si128(x, 3 * bpp), pixelMask);
    carry = _mm_or_si128(carry, _mm_slli_si128(carry, bpp));
    carry = _mm_or_si128(carry, _mm_slli_si128(carry, 2 * bpp));
  }
  uint8_t left[bpp] = {};
  if (i > 0) std::memcpy(left, out + i - bpp, bpp);
  for (; i < bytes; i += bpp)
    for (size_t k = 0; k < bpp; ++k)
      out[i + k] = left[k] = static_cast<uint8_t>(in[i + k] + left[k]);
}

// Average and Paeth: one pixel at a time in 16-bit lanes.
template <size_t bpp>
void unfilterAverageSse2(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i left = zero;
  for (size_t i = 0; i < bytes; i += bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<bpp>(above + i), zero);
    const __m128i d = _mm_unpacklo_epi8(loadPixel<bpp>(in + i), zero);
    left = _mm_and_si128(_mm_add_epi16(d, _mm_srli_epi16(_mm_add_epi16(left, b), 1)), low);
    storePixel<bpp>(out + i, _mm_packus_epi16(left, left));
  }
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i select16(__m128i mask, __m128i ifSet, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

template <size_t bpp>
void unfilterPaethSse2(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < bytes; i += bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<bpp>(above + i), zero);
    const __m128i d = _mm_unpacklo_epi8(loadPixel<bpp>(in + i), zero);
    const __m128i toA = abs16(_mm_sub_epi16(b, c));
    const __m128i toB = abs16(_mm_sub_epi16(a, c));
    const __m128i toC = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i nearest = _mm_min_epi16(toA, _mm_min_epi16(toB, toC));
    // Ties go to the left neighbour, then to the one above.
    const __m128i predictor =
        select16(_mm_cmpeq_epi16(toA, nearest), a, select16(_mm_cmpeq_epi16(toB, nearest), b, c));
    a = _mm_and_si128(_mm_add_epi16(d, predictor), low);
    c = b;
    storePixel<bpp>(out + i, _mm_packus_epi16(a, a));
  }
}

template <size_t bpp>
void unfilterSse2(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out,
                  size_t bytes) {
  switch (type) {
    case 1:
      return unfilterSubSse2<bpp>(in, out, bytes);
    case 3:
      return unfilterAverageSse2<bpp>(in, above, out, bytes);
    default:
      return unfilterPaethSse2<bpp>(in, above, out, bytes);
  }
}
#endif

// `above` is the previous unfiltered row, all zeros for the first.
base::Error unfilterRow(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out,
                        size_t bytes, size_t bpp) {
  if (type > 4) return ErrFilter;
  if (type == 0) {
    std::memcpy(out, in, bytes);
  } else if (type == 2) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + above[i]);
#if defined(__SSE2__)
  } else if (bpp == 3) {
    unfilterSse2<3>(type, in, above, out, bytes);
  } else if (bpp == 4) {
    unfilterSse2<4>(type, in, above, out, bytes);
#endif
  } else {
    unfilterScalar(type, in, above, out, bytes, bpp);
  }
  return {};
}

// ---- Decoding one entry.

struct Decoder {
  libdeflate_decompressor* inflater;
  base::ByteBuffer idat;      // the joined IDAT data
  base::ByteBuffer filtered;  // the inflated rows, filter bytes included
  base::ByteBuffer zeroRow;
  double inflateSeconds = 0;
};

base::Error grow(base::ByteBuffer& buffer, size_t bytes) {
  if (buffer.size() >= bytes) return {};
  auto [larger, allocationErr] = base::ByteBuffer::Zeroed(std::max(bytes, 2 * buffer.size()));
  if (allocationErr) return allocationErr;
  if (!buffer.empty()) std::memcpy(larger.data(), buffer.data(), buffer.size());
  buffer = std::move(larger);
  return {};
}

base::Error decodePng(std::span<const uint8_t> png, Decoder& decoder, Picture& picture) {
  if (png.size() < pngSignature.size() ||
      std::memcmp(png.data(), pngSignature.data(), pngSignature.size()) != 0)
    return ErrNotPng;
  size_t idatBytes = 0;
  bool sawHeader = false, sawEnd = false;
  for (size_t at = pngSignature.size(); !sawEnd;) {
    if (png.size() - at < 12) return ErrChunk;
    const size_t length = base::LoadBe32(&png[at]);
    if (png.size() - at - 12 < length) return ErrChunk;
    const uint8_t* typeAndData = &png[at + 4];
    const uint8_t* data = typeAndData + 4;
    if (libdeflate_crc32(0, typeAndData, 4 + length) != base::LoadBe32(data + length))
      return ErrCrc;
    const std::string_view type(reinterpret_cast<const char*>(typeAndData), 4);
    if (type == "IHDR") {
      if (length != 13) return ErrChunk;
      picture.width = base::LoadBe32(data);
      picture.height = base::LoadBe32(data + 4);
      picture.colourType = data[9];
      static constexpr uint8_t channels[7] = {1, 0, 3, 1, 0, 0, 4};
      if (data[8] != 8 || data[9] > 6 || channels[data[9]] == 0 || data[12] != 0)
        return ErrUnsupported;
      picture.bytesPerPixel = channels[data[9]];
      sawHeader = true;
    } else if (type == "PLTE") {
      picture.paletteColours = length / 3;
    } else if (type == "tRNS") {
      return ErrUnsupported;
    } else if (type == "IDAT") {
      if (!sawHeader) return ErrChunk;
      if (auto err = grow(decoder.idat, idatBytes + length)) return err;
      std::memcpy(decoder.idat.data() + idatBytes, data, length);
      idatBytes += length;
    } else if (type == "IEND") {
      sawEnd = true;
    }
    at += 12 + length;
  }
  if (!sawHeader) return ErrChunk;
  if (picture.colourType == 3 && picture.paletteColours < 17) return ErrSmallPalette;

  const std::optional<size_t> checkedRowBytes =
      base::CheckedMul(picture.width, picture.bytesPerPixel);
  const std::optional<size_t> checkedPictureBytes =
      checkedRowBytes ? base::CheckedMul(*checkedRowBytes, picture.height) : std::nullopt;
  const std::optional<size_t> checkedFilteredBytes =
      checkedPictureBytes ? base::CheckedAdd(*checkedPictureBytes, picture.height) : std::nullopt;
  if (!checkedFilteredBytes) return ErrTooLarge;
  const size_t rowBytes = *checkedRowBytes, pictureBytes = *checkedPictureBytes;
  const size_t filteredBytes = *checkedFilteredBytes;
  if (auto err = grow(decoder.filtered, filteredBytes)) return err;
  if (auto err = grow(decoder.zeroRow, rowBytes)) return err;
  const auto start = std::chrono::steady_clock::now();
  const libdeflate_result inflated =
      libdeflate_zlib_decompress(decoder.inflater, decoder.idat.data(), idatBytes,
                                 decoder.filtered.data(), filteredBytes, nullptr);
  decoder.inflateSeconds += bare_work::SecondsSince(start);
  if (inflated != LIBDEFLATE_SUCCESS) return ErrInflate;

  auto [pixels, allocationErr] = base::ByteBuffer::Zeroed(pictureBytes);
  if (allocationErr) return allocationErr;
  picture.pixels = std::move(pixels);
  const uint8_t* above = decoder.zeroRow.data();
  for (size_t y = 0; y < picture.height; ++y) {
    const uint8_t* stored = decoder.filtered.data() + y * (rowBytes + 1);
    uint8_t* row = picture.pixels.data() + y * rowBytes;
    if (auto err = unfilterRow(stored[0], stored + 1, above, row, rowBytes, picture.bytesPerPixel))
      return err;
    above = row;
  }
  return {};
}

// ---- The converter's rows.

bool isOpaque(const Picture& picture) {
  if (picture.colourType != 6) return true;
  const size_t pixels = size_t{picture.width} * picture.height;
  for (size_t i = 0; i < pixels; ++i)
    if (picture.pixels[4 * i + 3] != 255) return false;
  return true;
}

// Bytes a pixel takes in the rows: the picture's own, but 3 for RGBA when every frame is opaque.
size_t outputBytesPerPixel(const Picture& first, bool allOpaque) {
  return first.colourType == 6 && allOpaque ? 3 : first.bytesPerPixel;
}

size_t buildRows(const Picture& picture, size_t outputBpp, uint8_t* rows) {
  const size_t pictureRowBytes = size_t{picture.width} * picture.bytesPerPixel;
  const size_t rowBytes = 1 + size_t{picture.width} * outputBpp;
  for (size_t y = 0; y < picture.height; ++y) {
    uint8_t* row = rows + y * rowBytes;
    const uint8_t* pixels = picture.pixels.data() + y * pictureRowBytes;
    row[0] = 0;
    if (outputBpp == picture.bytesPerPixel) {
      std::memcpy(row + 1, pixels, pictureRowBytes);
    } else {
      for (size_t x = 0; x < picture.width; ++x) std::memcpy(row + 1 + 3 * x, pixels + 4 * x, 3);
    }
  }
  return picture.height * rowBytes;
}

struct InflaterDeleter {
  void operator()(libdeflate_decompressor* inflater) const {
    libdeflate_free_decompressor(inflater);
  }
};

base::Error convert(const std::string& path, bare_work::Figures& figures) {
  std::unique_ptr<libdeflate_decompressor, InflaterDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return base::ErrOutOfMemory;
  Decoder decoder{inflater.get(), {}, {}, {}, 0};
  std::vector<Picture> pictures;
  base::Error err =
      bare_work::ForEachStoredEntry(path, [&](std::span<const uint8_t> content) -> base::Error {
        const auto start = std::chrono::steady_clock::now();
        Picture& picture = pictures.emplace_back();
        if (auto decodeErr = decodePng(content, decoder, picture)) return decodeErr;
        figures.decodeSeconds += bare_work::SecondsSince(start);
        if (picture.colourType != pictures[0].colourType) return ErrMixedKinds;
        figures.pictureBytes += picture.pixels.size();
        return {};
      });
  if (err) return err;
  if (pictures.empty()) return ErrNoFrames;
  figures.inflateSeconds = decoder.inflateSeconds;
  figures.frames = pictures.size();
  figures.width = pictures[0].width;
  figures.height = pictures[0].height;

  // The converter looks at the frames' alpha only to choose the kind, stopping
  // at the first frame that is not opaque.
  const auto start = std::chrono::steady_clock::now();
  const bool allOpaque = std::all_of(pictures.begin(), pictures.end(), isOpaque);
  figures.convertSeconds += bare_work::SecondsSince(start);
  const size_t outputBpp = outputBytesPerPixel(pictures[0], allOpaque);
  for (const Picture& picture : pictures)
    figures.maxFrameRowBytes = std::max<uint64_t>(
        figures.maxFrameRowBytes, uint64_t{picture.height} * (1 + picture.width * outputBpp));
  return bare_work::CompressFrames(
      pictures.size(),
      [&](size_t i, uint8_t* rows) { return buildRows(pictures[i], outputBpp, rows); }, figures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_work_png ARCHIVE\n");
    return 2;
  }
  bare_work::Figures figures;
  const base::Error err = convert(argv[1], figures);
  return bare_work::Finish("bare_work_png", err, figures);
}
