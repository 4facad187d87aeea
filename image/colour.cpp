/*
 * Reads a pixel of any layout as 16-bit premultiplied RGBA and derives grey or straight samples
 * from that form. The per-pixel conversions first check whether the stored sample already has the
 * result's form and return it untouched; otherwise they go through CanonicalColour. Opacity is
 * decided separately, from the layout, the alpha bytes or the palette entries in use. The pixel
 * lookups rely on the caller for coordinates inside the bounds and indices inside the palette.
 */
#include "image/colour.h"

#include <array>

#include "base/byte_order.h"

namespace zip2apng::image {
namespace {

Rgba16 fromPremul8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Times 257 repeats the byte in both halves, so 255 becomes exactly 65535.
  auto widen = [](uint8_t v) { return static_cast<uint16_t>(v * widen8To16); };
  return {widen(r), widen(g), widen(b), widen(a)};
}

Rgba16 fromStraight8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  auto mul = [a](uint8_t c) {
    // Multiplying before dividing keeps precision, and 255 * 257 * 255 still fits 32 bits. With c
    // = 200 and a = 128 this is 51400 * 128 / 255 = 25800.
    return static_cast<uint16_t>(static_cast<uint32_t>(c) * widen8To16 * a / 255u);
  };
  return {mul(r), mul(g), mul(b), static_cast<uint16_t>(a * widen8To16)};
}

// Coordinates are absolute, so the bounds' minimum is subtracted to find the stored row and
// column. Not for YCbCr, whose samples lie in separate planes.
const uint8_t* pixelAt(const DecodedImage& image, int64_t x, int64_t y) {
  const size_t row = static_cast<size_t>(y - image.bounds.min_y);
  const size_t column = static_cast<size_t>(x - image.bounds.min_x);
  return image.pixels.Row(row) + column * BytesPerPixel(image.layout);
}

// Whether every alpha sample in the picture's rows is all ones; `alphaOffset`
// and `alphaBytes` place it in each `bytesPerPixel`-byte pixel.
bool alphaAllOnes(const DecodedImage& image, size_t bytesPerPixel, size_t alphaOffset,
                  size_t alphaBytes) {
  const size_t width = static_cast<size_t>(image.bounds.Width());
  const size_t height = static_cast<size_t>(image.bounds.Height());
  for (size_t r = 0; r < height; ++r) {
    const uint8_t* row = image.pixels.Row(r) + alphaOffset;
    uint8_t all = 0xff;
    for (size_t c = 0; c < width; ++c) {
      // ANDing keeps 0xff only if no alpha byte has a zero bit. A 16-bit alpha is 65535 exactly
      // when both its bytes are 0xff, so byte order does not matter. The test waits for the row's
      // end, which keeps the inner loop free of branches.
      for (size_t k = 0; k < alphaBytes; ++k) all &= row[c * bytesPerPixel + k];
    }
    if (all != 0xff) return false;
  }
  return true;
}

bool palettedOpaque(const DecodedImage& image) {
  // Starts all false, so an index beyond the palette counts as not opaque, while a translucent
  // entry that no pixel uses has no effect.
  std::array<bool, 256> opaqueIndex{};
  for (size_t i = 0; i < std::min(image.palette.size(), opaqueIndex.size()); ++i) {
    opaqueIndex[i] = CanonicalColour(image.palette[i]).a == 0xffff;
  }
  const size_t width = static_cast<size_t>(image.bounds.Width());
  const size_t height = static_cast<size_t>(image.bounds.Height());
  for (size_t r = 0; r < height; ++r) {
    const uint8_t* indices = image.pixels.Row(r);
    for (size_t c = 0; c < width; ++c) {
      if (!opaqueIndex[indices[c]]) return false;
    }
  }
  return true;
}

// Grey in 16.16 fixed point, plus a half for rounding to 16 bits. The weights sum to 65536, so
// white gives 65535 * 65536 + 32768, which still fits 32 bits.
uint32_t greyFixed(Rgba16 c) {
  return rgbToGrey.r * c.r + rgbToGrey.g * c.g + rgbToGrey.b * c.b + 32768u;
}

}  // namespace

Rgba16 CanonicalColour(const PaletteColour& colour) {
  return colour.straight ? fromStraight8(colour.r, colour.g, colour.b, colour.a)
                         : fromPremul8(colour.r, colour.g, colour.b, colour.a);
}

Rgba16 CanonicalColour(const DecodedImage& image, int64_t x, int64_t y) {
  if (image.layout == PixelLayout::YCbCr) {
    const ChromaRatio ratio = RatioOf(image.subsampling);
    const Bounds& b = image.bounds;
    const size_t luma =
        static_cast<size_t>(y - b.min_y) * image.y.stride + static_cast<size_t>(x - b.min_x);
    // Cb and Cr are planes of their own, each with its own stride.
    const size_t chromaRow = static_cast<size_t>(y / ratio.vertical - b.min_y / ratio.vertical);
    // Each coordinate is divided before subtracting, because chroma samples sit on the absolute
    // grid. With min_x = 1 and ratio 2, x = 2 gives 1 - 0 = column 1, where (2 - 1) / 2 would
    // wrongly give 0.
    const size_t chromaColumn =
        static_cast<size_t>(x / ratio.horizontal - b.min_x / ratio.horizontal);
    const Rgb16 rgb = YCbCrToRgb16(image.y.bytes[luma], image.cb.Row(chromaRow)[chromaColumn],
                                   image.cr.Row(chromaRow)[chromaColumn]);
    return {rgb.r, rgb.g, rgb.b, 0xffff};
  }
  const uint8_t* p = pixelAt(image, x, y);
  switch (image.layout) {
    case PixelLayout::Gray8:
      return fromPremul8(p[0], p[0], p[0], 255);
    case PixelLayout::Gray16: {
      const uint16_t v = base::LoadBe16(p);
      return {v, v, v, 0xffff};
    }
    case PixelLayout::Rgba8Premul:
      return fromPremul8(p[0], p[1], p[2], p[3]);
    case PixelLayout::Rgba8Straight:
      return fromStraight8(p[0], p[1], p[2], p[3]);
    case PixelLayout::Rgba16Premul:
      return {base::LoadBe16(p), base::LoadBe16(p + 2), base::LoadBe16(p + 4),
              base::LoadBe16(p + 6)};
    case PixelLayout::Rgba16Straight: {
      // Held in 32 bits so that c * a, at most 65535 * 65535, does not overflow.
      const uint32_t a = base::LoadBe16(p + 6);
      auto mul = [a](uint16_t c) { return static_cast<uint16_t>(c * a / 65535u); };
      return {mul(base::LoadBe16(p)), mul(base::LoadBe16(p + 2)), mul(base::LoadBe16(p + 4)),
              static_cast<uint16_t>(a)};
    }
    case PixelLayout::Paletted:
      return CanonicalColour(image.palette[p[0]]);
    case PixelLayout::Cmyk: {
      const Rgb16 rgb = CmykToRgb16(p[0], p[1], p[2], p[3]);
      return {rgb.r, rgb.g, rgb.b, 0xffff};
    }
    // Already returned above; listed so that the switch names this layout too.
    case PixelLayout::YCbCr:
      break;
  }
  return {};
}

bool IsOpaque(const DecodedImage& image) {
  if (image.bounds.Empty() || image.knownOpaque) return true;
  switch (image.layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16:
    case PixelLayout::YCbCr:
    case PixelLayout::Cmyk:
      return true;
    case PixelLayout::Rgba8Premul:
    case PixelLayout::Rgba8Straight:
      return alphaAllOnes(image, 4, 3, 1);
    case PixelLayout::Rgba16Premul:
    case PixelLayout::Rgba16Straight:
      return alphaAllOnes(image, 8, 6, 2);
    case PixelLayout::Paletted:
      return palettedOpaque(image);
  }
  return true;
}

// Takes the top byte of the 16-bit grey, so the 8-bit result is truncated, not rounded to nearest.
uint8_t ToGrey8(Rgba16 c) { return static_cast<uint8_t>(greyFixed(c) >> 24); }

uint16_t ToGrey16(Rgba16 c) { return static_cast<uint16_t>(greyFixed(c) >> 16); }

Rgba8 ToStraight8(Rgba16 c) {
  if (c.a == 0xffff) {
    return {static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.g >> 8),
            static_cast<uint8_t>(c.b >> 8), 255};
  }
  // A fully transparent colour has nothing to recover, and the division below needs a non-zero
  // alpha.
  if (c.a == 0) return {0, 0, 0, 0};
  auto unmul = [a = static_cast<uint32_t>(c.a)](uint16_t v) {
    // Relies on v <= a, as premultiplied colours have; a larger v would overflow the narrowing
    // cast. With v = 25800 and a = 32896 the quotient is 51398, whose high byte is 200.
    return static_cast<uint8_t>((v * 65535u / a) >> 8);
  };
  return {unmul(c.r), unmul(c.g), unmul(c.b), static_cast<uint8_t>(c.a >> 8)};
}

Rgba16 ToStraight16(Rgba16 c) {
  if (c.a == 0xffff) return c;
  if (c.a == 0) return {0, 0, 0, 0};
  auto unmul = [a = static_cast<uint32_t>(c.a)](uint16_t v) {
    return static_cast<uint16_t>(v * 65535u / a);
  };
  return {unmul(c.r), unmul(c.g), unmul(c.b), c.a};
}

uint8_t ToGrey8(const DecodedImage& image, int64_t x, int64_t y) {
  if (image.layout == PixelLayout::Gray8) return pixelAt(image, x, y)[0];
  return ToGrey8(CanonicalColour(image, x, y));
}

uint16_t ToGrey16(const DecodedImage& image, int64_t x, int64_t y) {
  if (image.layout == PixelLayout::Gray16) return base::LoadBe16(pixelAt(image, x, y));
  return ToGrey16(CanonicalColour(image, x, y));
}

Rgba8 ToStraight8(const PaletteColour& colour) {
  // Returned as stored because premultiplying loses colour: an entry {10, 20, 30, 0} would come
  // back as all zeros.
  if (colour.straight) return {colour.r, colour.g, colour.b, colour.a};
  return ToStraight8(CanonicalColour(colour));
}

Rgba8 ToStraight8(const DecodedImage& image, int64_t x, int64_t y) {
  if (image.layout == PixelLayout::Rgba8Straight) {
    const uint8_t* p = pixelAt(image, x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  if (image.layout == PixelLayout::Paletted) {
    // Goes through the palette entry, not the pixel's canonical colour, so that a straight entry
    // keeps its exact bytes.
    return ToStraight8(image.palette[pixelAt(image, x, y)[0]]);
  }
  return ToStraight8(CanonicalColour(image, x, y));
}

Rgba16 ToStraight16(const DecodedImage& image, int64_t x, int64_t y) {
  if (image.layout == PixelLayout::Rgba16Straight) {
    const uint8_t* p = pixelAt(image, x, y);
    return {base::LoadBe16(p), base::LoadBe16(p + 2), base::LoadBe16(p + 4), base::LoadBe16(p + 6)};
  }
  return ToStraight16(CanonicalColour(image, x, y));
}

}  // namespace zip2apng::image
