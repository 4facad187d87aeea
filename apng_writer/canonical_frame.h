// A frame in the stream's own samples: what differencing compares and what
// the reduced kinds are written from. Every frame's reference is its straight
// RGBA at the stream's depth (the samples an alpha kind would write); the
// canonical frame holds that reference in the kind's form, one pixel a whole
// number of bytes: Gray8 or Gray16 for a greyscale kind, Rgba8Straight or
// Rgba16Straight for truecolour with or without alpha (alpha at its maximum
// throughout when the kind has none), and one index a byte for an indexed kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apng_writer/encoding_kind.h"
#include "apng_writer/frame_encoder.h"
#include "base/byte_buffer.h"
#include "base/error.h"
#include "image/picture.h"

namespace zip2apng::apng_writer {

// PackedColour (apng_writer/frame_encoder.h) orders colours by alpha first,
// so that the colours a tRNS chunk needs come first in a sorted palette.
constexpr PackedColour PackColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return static_cast<PackedColour>(a) << 24 | static_cast<PackedColour>(r) << 16 |
         static_cast<PackedColour>(g) << 8 | b;
}
inline constexpr PackedColour transparentBlack = 0;

// The depth of a frame's reference in a survey at `depth` (8 or 16): 16 only
// for the layouts that hold more than 8 bits a sample (Gray16, Rgba16, YCbCr,
// Cmyk), so that every frame keeps its own precision up to the depth.
unsigned ReferenceDepth(image::PixelLayout layout, unsigned depth);

// Joins one frame's facts to those of the frames before it.
void JoinColourFacts(ColourFacts& facts, const ColourFacts& frame);

// The side in pixels of the square tiles whose digests tell which parts of a
// frame equal the frame before it.
inline constexpr size_t surveyTileSide = 8;

// Adds the pixels of `image`, its reference at ReferenceDepth(layout, depth),
// to `facts`, and puts its tiles' digests and costs into `tiles`. Holds one
// frame's reference rows while it works.
base::Error AddColourFacts(ColourFacts& facts, FrameTiles& tiles, const image::DecodedImage& image,
                           unsigned depth);

// How a stream's frames become canonical: the kind and, for an indexed kind,
// its palette's colours in straight form: either the animation's own colours
// (sorted), each pixel's colour then looked up, or the first frame's palette
// taken as it is (`copyIndices`), each frame's indices then copied.
// An 8-bit kind reduced from a survey at 16 bits takes the high bytes of
// each frame's reference at that survey's depth (`surveyDepth`).
struct CanonicalForm {
  EncodingKind kind = EncodingKind::Greyscale8;
  std::vector<PackedColour> colours;
  bool copyIndices = false;
  unsigned surveyDepth = 8;
};

// The canonical layout of a kind; its pixels take BytesPerPixel of it.
image::PixelLayout CanonicalLayout(EncodingKind kind);

// A canonical frame, owned, `width` pixels of `pixelBytes` a row, rows packed
// one after the other.
struct CanonicalFrame {
  size_t width = 0;
  size_t height = 0;
  size_t pixelBytes = 0;
  base::ByteBuffer pixels;

  size_t RowBytes() const { return width * pixelBytes; }
  const uint8_t* Row(size_t y) const { return pixels.data() + y * RowBytes(); }
  uint8_t* Row(size_t y) { return pixels.data() + y * RowBytes(); }
};

// A frame that is not the picture its survey saw.
extern const base::Error ErrNotSurveyed;

// `image` in the canonical form; `into` is reused when it is large enough.
// ErrOutOfMemory, or ErrNotSurveyed for a picture the form cannot hold (a
// colour outside the palette, a colour pixel in a greyscale form), which
// the survey would have seen.
base::Error MakeCanonical(const image::DecodedImage& image, const CanonicalForm& form,
                          CanonicalFrame& into);

// The palette an indexed form writes: its colours in straight form.
std::vector<image::PaletteColour> PaletteOf(const std::vector<PackedColour>& colours);
// The straight colours of a picture's palette, in its order.
std::vector<PackedColour> ColoursOf(const std::vector<image::PaletteColour>& palette);

// A borrowed picture of the canonical frame's pixels, for the row builders.
image::DecodedImage PictureOf(const CanonicalFrame& frame, EncodingKind kind);

}  // namespace zip2apng::apng_writer
