#include "image/png/scanlines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"

namespace zip2apng::image::png::scanlines {
namespace {

// The Paeth predictor without branches: the nearest of left, above and upper
// left to left + above - upper left, ties going to left, then above.
inline int paethPredictor(int left, int above, int upperLeft) {
  const int toLeft = std::abs(above - upperLeft);
  const int toAbove = std::abs(left - upperLeft);
  const int toUpperLeft = std::abs(left + above - 2 * upperLeft);
  int predictor = left;
  int nearest = toLeft;
  predictor = toAbove < nearest ? above : predictor;
  nearest = toAbove < nearest ? toAbove : nearest;
  return toUpperLeft < nearest ? upperLeft : predictor;
}

// The filters with a left neighbour run one pixel of `Bpp` bytes at a time,
// holding the previous pixel in registers, so that the byte lanes of a pixel
// are independent and the compiler can keep them in one vector.
template <size_t Bpp>
void unfilterSub(const uint8_t* filtered, uint8_t* out, size_t rowBytes) {
  uint8_t left[Bpp] = {};
  for (size_t i = 0; i < rowBytes; i += Bpp) {
    for (size_t k = 0; k < Bpp; ++k) {
      left[k] = static_cast<uint8_t>(filtered[i + k] + left[k]);
      out[i + k] = left[k];
    }
  }
}

template <size_t Bpp>
void unfilterAverage(const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                     size_t rowBytes) {
  uint16_t left[Bpp] = {};
  for (size_t i = 0; i < rowBytes; i += Bpp) {
    for (size_t k = 0; k < Bpp; ++k) {
      const uint16_t value =
          static_cast<uint8_t>(filtered[i + k] + ((left[k] + previous[i + k]) >> 1));
      left[k] = value;
      out[i + k] = static_cast<uint8_t>(value);
    }
  }
}

template <size_t Bpp>
void unfilterPaeth(const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                   size_t rowBytes) {
  int left[Bpp] = {};
  int upperLeft[Bpp] = {};
  for (size_t i = 0; i < rowBytes; i += Bpp) {
    for (size_t k = 0; k < Bpp; ++k) {
      const int above = previous[i + k];
      const int value =
          static_cast<uint8_t>(filtered[i + k] + paethPredictor(left[k], above, upperLeft[k]));
      out[i + k] = static_cast<uint8_t>(value);
      left[k] = value;
      upperLeft[k] = above;
    }
  }
}

void unfilterUp(const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                size_t rowBytes) {
  for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(filtered[i] + previous[i]);
}

template <size_t Bpp>
void unfilterFixed(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous,
                   uint8_t* out, size_t rowBytes) {
  switch (filterType) {
    case 1: return unfilterSub<Bpp>(filtered, out, rowBytes);
    case 3: return unfilterAverage<Bpp>(filtered, previous, out, rowBytes);
    default: return unfilterPaeth<Bpp>(filtered, previous, out, rowBytes);
  }
}

}  // namespace

void Unfilter(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
              size_t rowBytes, size_t filterBpp) {
  if (filterType == 0) {
    std::memcpy(out, filtered, rowBytes);
    return;
  }
  if (filterType == 2) {
    unfilterUp(filtered, previous, out, rowBytes);
    return;
  }
  switch (filterBpp) {
    case 1: return unfilterFixed<1>(filterType, filtered, previous, out, rowBytes);
    case 2: return unfilterFixed<2>(filterType, filtered, previous, out, rowBytes);
    case 3: return unfilterFixed<3>(filterType, filtered, previous, out, rowBytes);
    case 4: return unfilterFixed<4>(filterType, filtered, previous, out, rowBytes);
    case 6: return unfilterFixed<6>(filterType, filtered, previous, out, rowBytes);
    default: return unfilterFixed<8>(filterType, filtered, previous, out, rowBytes);
  }
}

namespace {

// Sample `i` of a row packed at `bitDepth` bits (1, 2 or 4), most significant first.
inline uint8_t packedSample(const uint8_t* raw, size_t i, uint8_t bitDepth) {
  const size_t bit = i * bitDepth;
  const unsigned shift = 8u - bitDepth - static_cast<unsigned>(bit & 7);
  return static_cast<uint8_t>((raw[bit >> 3] >> shift) & ((1u << bitDepth) - 1));
}

// 255, 85 or 17: what turns a sample of depth 1, 2 or 4 into 0..255.
inline uint8_t greyScale(uint8_t bitDepth) {
  return static_cast<uint8_t>(255 / ((1u << bitDepth) - 1));
}

}  // namespace

void ConvertRow(RowKind kind, const uint8_t* raw, uint8_t* out, size_t pixelCount,
                uint8_t bitDepth, const ColourKey& key) {
  switch (kind) {
    case RowKind::Copy:
      return;  // the unfiltered row is already in the layout: callers use it as it is
    case RowKind::GreyBits: {
      const uint8_t scale = greyScale(bitDepth);
      for (size_t i = 0; i < pixelCount; ++i)
        out[i] = static_cast<uint8_t>(packedSample(raw, i, bitDepth) * scale);
      return;
    }
    case RowKind::IndexBits:
      for (size_t i = 0; i < pixelCount; ++i) out[i] = packedSample(raw, i, bitDepth);
      return;
    case RowKind::GreyBitsKey: {
      const uint8_t scale = greyScale(bitDepth);
      for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t sample = packedSample(raw, i, bitDepth);
        const uint8_t grey = static_cast<uint8_t>(sample * scale);
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = grey;
        out[4 * i + 3] = sample == key.grey ? 0 : 255;
      }
      return;
    }
    case RowKind::Grey8Key:
      for (size_t i = 0; i < pixelCount; ++i) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = raw[i];
        out[4 * i + 3] = raw[i] == key.grey ? 0 : 255;
      }
      return;
    case RowKind::Grey16Key:
      for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t hi = raw[2 * i], lo = raw[2 * i + 1];
        const uint8_t alpha = base::LoadBe16(raw + 2 * i) == key.grey ? 0 : 255;
        uint8_t* p = out + 8 * i;
        p[0] = p[2] = p[4] = hi;
        p[1] = p[3] = p[5] = lo;
        p[6] = p[7] = alpha;
      }
      return;
    case RowKind::Rgb8:
      for (size_t i = 0; i < pixelCount; ++i) {
        out[4 * i] = raw[3 * i];
        out[4 * i + 1] = raw[3 * i + 1];
        out[4 * i + 2] = raw[3 * i + 2];
        out[4 * i + 3] = 255;
      }
      return;
    case RowKind::Rgb8Key:
      for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t r = raw[3 * i], g = raw[3 * i + 1], b = raw[3 * i + 2];
        out[4 * i] = r;
        out[4 * i + 1] = g;
        out[4 * i + 2] = b;
        out[4 * i + 3] = (r == key.red && g == key.green && b == key.blue) ? 0 : 255;
      }
      return;
    case RowKind::Rgb16:
      for (size_t i = 0; i < pixelCount; ++i) {
        std::memcpy(out + 8 * i, raw + 6 * i, 6);
        out[8 * i + 6] = out[8 * i + 7] = 255;
      }
      return;
    case RowKind::Rgb16Key:
      for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* s = raw + 6 * i;
        const bool keyed =
            base::LoadBe16(s) == key.red && base::LoadBe16(s + 2) == key.green && base::LoadBe16(s + 4) == key.blue;
        std::memcpy(out + 8 * i, s, 6);
        out[8 * i + 6] = out[8 * i + 7] = keyed ? 0 : 255;
      }
      return;
    case RowKind::GreyAlpha8:
      for (size_t i = 0; i < pixelCount; ++i) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = raw[2 * i];
        out[4 * i + 3] = raw[2 * i + 1];
      }
      return;
    case RowKind::GreyAlpha16:
      for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* s = raw + 4 * i;
        uint8_t* p = out + 8 * i;
        p[0] = p[2] = p[4] = s[0];
        p[1] = p[3] = p[5] = s[1];
        p[6] = s[2];
        p[7] = s[3];
      }
      return;
  }
}

uint8_t LargestByte(const uint8_t* bytes, size_t count) {
  uint8_t largest = 0;
  for (size_t i = 0; i < count; ++i) largest = std::max(largest, bytes[i]);
  return largest;
}

}  // namespace zip2apng::image::png::scanlines
