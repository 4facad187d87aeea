// The row logic and the portable row kernels, the reference the SSE2, SSSE3
// and AVX2 versions in scanlines_x86.cpp are tested against; the table of
// kernels this processor runs, filled once from the candidates below.
#include "image/png/scanlines.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "image/png/scanlines_kernels.h"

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

// The filters with a left neighbour run one pixel of `bpp` bytes at a time,
// holding the previous pixel in registers, so that the byte lanes of a pixel
// are independent and the compiler can keep them in one vector.
template <size_t bpp>
void unfilterSub(const uint8_t* filtered, uint8_t* out, size_t rowBytes) {
  uint8_t left[bpp] = {};
  for (size_t i = 0; i < rowBytes; i += bpp) {
    for (size_t k = 0; k < bpp; ++k) {
      left[k] = static_cast<uint8_t>(filtered[i + k] + left[k]);
      out[i + k] = left[k];
    }
  }
}

template <size_t bpp>
void unfilterAverage(const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                     size_t rowBytes) {
  uint16_t left[bpp] = {};
  for (size_t i = 0; i < rowBytes; i += bpp) {
    for (size_t k = 0; k < bpp; ++k) {
      const uint16_t value =
          static_cast<uint8_t>(filtered[i + k] + ((left[k] + previous[i + k]) >> 1));
      left[k] = value;
      out[i + k] = static_cast<uint8_t>(value);
    }
  }
}

template <size_t bpp>
void unfilterPaeth(const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                   size_t rowBytes) {
  int left[bpp] = {};
  int upperLeft[bpp] = {};
  for (size_t i = 0; i < rowBytes; i += bpp) {
    for (size_t k = 0; k < bpp; ++k) {
      const int above = previous[i + k];
      const int value =
          static_cast<uint8_t>(filtered[i + k] + paethPredictor(left[k], above, upperLeft[k]));
      out[i + k] = static_cast<uint8_t>(value);
      left[k] = value;
      upperLeft[k] = above;
    }
  }
}

void unfilterUp(const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t rowBytes) {
  for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(filtered[i] + previous[i]);
}

template <size_t bpp>
void unfilterFixed(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous,
                   uint8_t* out, size_t rowBytes) {
  switch (filterType) {
    case 1:
      return unfilterSub<bpp>(filtered, out, rowBytes);
    case 3:
      return unfilterAverage<bpp>(filtered, previous, out, rowBytes);
    default:
      return unfilterPaeth<bpp>(filtered, previous, out, rowBytes);
  }
}

// The filters with a left or upper neighbour over RGB 8 pixels, the row above
// in Rgba8: each colour byte as Unfilter computes it, the alpha byte 255.
template <uint8_t filterType>
void unfilterRgb8Lanes(const uint8_t* filtered, const uint8_t* above, uint8_t* rgba,
                       size_t pixels) {
  int left[3] = {}, upperLeft[3] = {};
  for (size_t i = 0; i < pixels; ++i) {
    for (size_t k = 0; k < 3; ++k) {
      const int up = above[4 * i + k];
      int predictor;
      if constexpr (filterType == 1) predictor = left[k];
      if constexpr (filterType == 2) predictor = up;
      if constexpr (filterType == 3) predictor = (left[k] + up) >> 1;
      if constexpr (filterType == 4) predictor = paethPredictor(left[k], up, upperLeft[k]);
      left[k] = static_cast<uint8_t>(filtered[3 * i + k] + predictor);
      rgba[4 * i + k] = static_cast<uint8_t>(left[k]);
      upperLeft[k] = up;
    }
    rgba[4 * i + 3] = 255;
  }
}

}  // namespace

void UnfilterRgbPortable(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous,
                         uint8_t* out, size_t rowBytes) {
  unfilterFixed<3>(filterType, filtered, previous, out, rowBytes);
}

// A pixel's three bytes and the next pixel's first loaded as one word, the
// fourth byte then made opaque; the last pixel, whose fourth byte lies beyond
// the row, byte by byte.
void AddAlphaPortable(const uint8_t* rgb, size_t pixels, uint8_t* rgba) {
  constexpr uint32_t opaque =
      std::endian::native == std::endian::little ? 0xff000000u : 0x000000ffu;
  size_t i = 0;
  for (; i + 1 < pixels; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, rgb + 3 * i, 4);
    pixel |= opaque;
    std::memcpy(rgba + 4 * i, &pixel, 4);
  }
  for (; i < pixels; ++i) {
    rgba[4 * i] = rgb[3 * i];
    rgba[4 * i + 1] = rgb[3 * i + 1];
    rgba[4 * i + 2] = rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
}

void UnfilterRgb8Portable(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                          uint8_t* rgba, size_t pixels) {
  switch (filterType) {
    case 0:
      return AddAlphaPortable(filtered, pixels, rgba);
    case 1:
      return unfilterRgb8Lanes<1>(filtered, above, rgba, pixels);
    case 2:
      return unfilterRgb8Lanes<2>(filtered, above, rgba, pixels);
    case 3:
      return unfilterRgb8Lanes<3>(filtered, above, rgba, pixels);
    default:
      return unfilterRgb8Lanes<4>(filtered, above, rgba, pixels);
  }
}

void UnfilterRgba8Portable(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                           uint8_t* out, size_t pixels) {
  switch (filterType) {
    case 0:
      std::memcpy(out, filtered, 4 * pixels);
      return;
    case 2:
      return unfilterUp(filtered, above, out, 4 * pixels);
    default:
      return unfilterFixed<4>(filterType, filtered, above, out, 4 * pixels);
  }
}

namespace {

// The kernels this processor runs best, filled once from the candidates.
struct RowKernels {
  AddAlphaKernel addAlpha;
  UnfilterPixelsKernel unfilterRgb8;
  UnfilterPixelsKernel unfilterRgba8;
  UnfilterRowKernel unfilterRgb;
};

// Filled out of line, so that the lookup inlines into each kernel's caller.
[[gnu::noinline]] RowKernels bestKernels() {
  return {base::BestKernel(AddAlphaVersions()), base::BestKernel(UnfilterRgb8Versions()),
          base::BestKernel(UnfilterRgba8Versions()), base::BestKernel(UnfilterRgbVersions())};
}

const RowKernels& kernels() {
  static const RowKernels table = bestKernels();
  return table;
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
    case 1:
      return unfilterFixed<1>(filterType, filtered, previous, out, rowBytes);
    case 2:
      return unfilterFixed<2>(filterType, filtered, previous, out, rowBytes);
    case 3:
      return kernels().unfilterRgb(filterType, filtered, previous, out, rowBytes);
    case 4:
      return kernels().unfilterRgba8(filterType, filtered, previous, out, rowBytes / 4);
    case 6:
      return unfilterFixed<6>(filterType, filtered, previous, out, rowBytes);
    default:
      return unfilterFixed<8>(filterType, filtered, previous, out, rowBytes);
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

namespace {

// A pixel's three bytes and the next pixel's first loaded as one word, the
// fourth byte then made opaque; the last pixel, whose fourth byte lies beyond
// the row, byte by byte.

}  // namespace

// Each kernel's candidates, from the portable one to the fastest.
std::span<const base::KernelVersion<AddAlphaKernel>> AddAlphaVersions() {
  static constexpr base::KernelVersion<AddAlphaKernel> all[] = {
    {"portable", base::CpuFeature::Portable, AddAlphaPortable},
#if ZIP2APNG_X86_KERNELS
    {"ssse3", base::CpuFeature::Ssse3, AddAlphaSsse3},
    {"avx2", base::CpuFeature::Avx2, AddAlphaAvx2},
#endif
  };
  return all;
}

std::span<const base::KernelVersion<UnfilterPixelsKernel>> UnfilterRgb8Versions() {
  static constexpr base::KernelVersion<UnfilterPixelsKernel> all[] = {
    {"portable", base::CpuFeature::Portable, UnfilterRgb8Portable},
#if ZIP2APNG_X86_KERNELS
    {"ssse3", base::CpuFeature::Ssse3, UnfilterRgb8Ssse3},
    {"avx2", base::CpuFeature::Avx2, UnfilterRgb8Avx2},
#endif
  };
  return all;
}

std::span<const base::KernelVersion<UnfilterPixelsKernel>> UnfilterRgba8Versions() {
  static constexpr base::KernelVersion<UnfilterPixelsKernel> all[] = {
    {"portable", base::CpuFeature::Portable, UnfilterRgba8Portable},
#if ZIP2APNG_X86_KERNELS
    {"ssse3", base::CpuFeature::Ssse3, UnfilterRgba8Ssse3},
    {"avx2", base::CpuFeature::Avx2, UnfilterRgba8Avx2},
#endif
  };
  return all;
}

std::span<const base::KernelVersion<UnfilterRowKernel>> UnfilterRgbVersions() {
  static constexpr base::KernelVersion<UnfilterRowKernel> all[] = {
    {"portable", base::CpuFeature::Portable, UnfilterRgbPortable},
#if ZIP2APNG_X86_KERNELS
    {"sse2", base::CpuFeature::Sse2, UnfilterRgbSse2},
#endif
  };
  return all;
}

void UnfilterRgb8(uint8_t filterType, const uint8_t* filtered, const uint8_t* aboveRgba,
                  uint8_t* rgba, size_t pixels) {
  kernels().unfilterRgb8(filterType, filtered, aboveRgba, rgba, pixels);
}

void ConvertRow(RowKind kind, const uint8_t* raw, uint8_t* out, size_t pixelCount, uint8_t bitDepth,
                const ColourKey& key) {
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
      return kernels().addAlpha(raw, pixelCount, out);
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
        const bool keyed = base::LoadBe16(s) == key.red && base::LoadBe16(s + 2) == key.green &&
                           base::LoadBe16(s + 4) == key.blue;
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