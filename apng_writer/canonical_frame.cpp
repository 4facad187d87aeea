#include "apng_writer/canonical_frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "apng_writer/frame_data.h"
#include "apng_writer/row_builders.h"
#include "apng_writer/row_filter_steps.h"
#include "base/byte_order.h"
#include "image/colour.h"

namespace zip2apng::apng_writer {

constinit const base::Error ErrNotSurveyed{
    "apng: invalid format: a frame is not the picture that was surveyed"};

namespace {

using image::DecodedImage;
using image::PixelLayout;

bool isDeepKind(EncodingKind kind) {
  return kind == EncodingKind::Greyscale16 || kind == EncodingKind::Truecolour16 ||
         kind == EncodingKind::TruecolourAlpha16;
}

// The reference's kind at a depth: straight RGBA, as an alpha kind writes it.
EncodingKind referenceKind(unsigned depth) {
  return depth == 16 ? EncodingKind::TruecolourAlpha16 : EncodingKind::TruecolourAlpha8;
}

// Whether a picture's stored pixels already are its reference at `depth`:
// straight RGBA of that depth.
bool isOwnReference(PixelLayout layout, unsigned depth) {
  return (depth == 8 && layout == PixelLayout::Rgba8Straight) ||
         (depth == 16 && layout == PixelLayout::Rgba16Straight);
}

base::Error ensureRoom(base::ByteBuffer& buffer, size_t bytes) {
  if (buffer.size() >= bytes) return {};
  buffer = {};
  auto [larger, err] = base::ByteBuffer::ForOverwrite(bytes);
  buffer = std::move(larger);
  return err;
}

// An 8-bit straight sample at 16 bits: the same fraction of full scale.
void storeWidened(uint8_t sample, uint8_t* out) {
  out[0] = sample;
  out[1] = sample;
}

// The 16-bit reference of a palette entry: a straight one widened sample by
// sample, a premultiplied one made straight from its 16-bit colour.
void storeEntry16(const image::PaletteColour& entry, uint8_t* out) {
  if (entry.straight) {
    for (const uint8_t sample : {entry.r, entry.g, entry.b, entry.a}) {
      storeWidened(sample, out);
      out += 2;
    }
    return;
  }
  const image::Rgba16 colour = image::ToStraight16(image::CanonicalColour(entry));
  for (const uint16_t sample : {colour.r, colour.g, colour.b, colour.a}) {
    base::StoreBe16(out, sample);
    out += 2;
  }
}

// The reference scanlines of `image` (a filter byte before each row) into
// `rows`, and their geometry. At 16 bits, 8-bit straight pixels are widened
// here: the 16-bit alpha row builders pass through premultiplied colour,
// which keeps an 8-bit sample exact only where the pixel is opaque.
base::Result<FrameGeometry> buildReference(const DecodedImage& image, unsigned depth,
                                           base::ByteBuffer& rows) {
  const EncodingKind kind = referenceKind(depth);
  auto [geometry, err] = GeometryOf(image, kind);
  if (err) return {{}, err};
  if (auto roomErr = ensureRoom(rows, geometry.totalBytes)) return {{}, roomErr};
  const bool widenRgba = depth == 16 && image.layout == PixelLayout::Rgba8Straight;
  const bool widenEntries = depth == 16 && image.layout == PixelLayout::Paletted;
  if (!widenRgba && !widenEntries) {
    BuildScanlines(image, kind, geometry, RowBuilders::SpecialisedWhereAvailable,
                   rows.span().first(geometry.totalBytes));
    return {geometry, {}};
  }
  for (size_t y = 0; y < geometry.height; ++y) {
    uint8_t* scanline = rows.data() + y * geometry.rowBytes;
    scanline[0] = 0;  // filter type None
    const uint8_t* in = image.pixels.Row(y);
    if (widenRgba) {
      for (size_t i = 0; i < 4 * geometry.width; ++i) storeWidened(in[i], scanline + 1 + 2 * i);
    } else {
      for (size_t x = 0; x < geometry.width; ++x)
        storeEntry16(image.palette[in[x]], scanline + 1 + 8 * x);
    }
  }
  return {geometry, {}};
}

// The reference colours of a palette's entries: one row of its indices in
// order, built as any frame's rows are.
base::Result<base::ByteBuffer> paletteReference(const std::vector<image::PaletteColour>& palette,
                                                unsigned depth) {
  DecodedImage row;
  row.layout = PixelLayout::Paletted;
  row.palette = palette;
  row.bounds = {0, 0, static_cast<int64_t>(palette.size()), 1};
  std::array<uint8_t, 256> indices{};
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i);
  row.pixels = {base::ByteBuffer::Borrowed(indices), indices.size()};
  base::ByteBuffer rows;
  auto [geometry, err] = buildReference(row, depth, rows);
  if (err) return {{}, err};
  return {std::move(rows), {}};
}

// The colours one frame adds, gathered in an open table before they join the
// sorted list.
class ColourSet {
 public:
  // False once more than 256 colours have been seen.
  bool Add(PackedColour colour) {
    if (count_ > 256) return false;
    size_t slot = (colour * 0x9E3779B1u) >> (32 - slotBits);
    const uint64_t stored = uint64_t{1} << 32 | colour;
    while (slots_[slot] != 0) {
      if (slots_[slot] == stored) return true;
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = stored;
    return ++count_ <= 256;
  }
  std::vector<PackedColour> Sorted() const {
    std::vector<PackedColour> colours;
    for (const uint64_t stored : slots_) {
      if (stored != 0) colours.push_back(static_cast<PackedColour>(stored));
    }
    std::sort(colours.begin(), colours.end());
    return colours;
  }

 private:
  static constexpr unsigned slotBits = 10;
  std::array<uint64_t, size_t{1} << slotBits> slots_{};
  size_t count_ = 0;
};

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Adds one reference pixel's facts.
void addPixel(const uint8_t* pixel, unsigned depth, ColourFacts& facts, ColourSet& set) {
  if (depth == 8) {
    facts.everyPixelGrey = facts.everyPixelGrey && pixel[0] == pixel[1] && pixel[1] == pixel[2];
    if (facts.fitsPalette)
      facts.fitsPalette = set.Add(PackColour(pixel[0], pixel[1], pixel[2], pixel[3]));
    return;
  }
  const uint16_t r = load16(pixel), g = load16(pixel + 2), b = load16(pixel + 4);
  facts.everyPixelGrey = facts.everyPixelGrey && r == g && g == b;
  bool repeated = true;
  for (size_t s = 0; s < 8; s += 2) repeated = repeated && pixel[s] == pixel[s + 1];
  facts.lowBytesEqual = facts.lowBytesEqual && repeated;
  facts.fitsPalette =
      facts.fitsPalette && repeated && set.Add(PackColour(pixel[0], pixel[2], pixel[4], pixel[6]));
}

// Adds the facts of one row of reference pixels of `pixelBytes` bytes (4 at
// 8 bits a sample, 8 at 16). A pixel that repeats the one before it adds
// nothing, and 16 bytes that repeat the 16 one pixel earlier are passed over
// at once. Once nothing is left to learn (the colours overflow a palette, a
// pixel is not grey, and at 16 bits a low byte differs from its high byte)
// the rest of the row is not looked at.
template <size_t pixelBytes>
void addRow(const uint8_t* row, size_t width, ColourFacts& facts, ColourSet& set) {
  constexpr unsigned depth = 2 * pixelBytes;
  constexpr size_t repeatsAtOnce = 16 / pixelBytes;
  for (size_t x = 0; x < width;) {
    if (!facts.fitsPalette && !facts.everyPixelGrey && (depth == 8 || !facts.lowBytesEqual)) return;
    const uint8_t* pixel = row + pixelBytes * x;
    if (x != 0 && x + repeatsAtOnce <= width && std::memcmp(pixel, pixel - pixelBytes, 16) == 0) {
      x += repeatsAtOnce;
      continue;
    }
    if (x == 0 || std::memcmp(pixel, pixel - pixelBytes, pixelBytes) != 0) {
      addPixel(pixel, depth, facts, set);
    }
    ++x;
  }
}

void joinColours(ColourFacts& facts, const ColourSet& set) {
  if (!facts.fitsPalette) {
    facts.colours.clear();
    return;
  }
  std::vector<PackedColour> joined;
  const std::vector<PackedColour> added = set.Sorted();
  std::set_union(facts.colours.begin(), facts.colours.end(), added.begin(), added.end(),
                 std::back_inserter(joined));
  facts.fitsPalette = joined.size() <= 256;
  if (facts.fitsPalette) {
    facts.colours = std::move(joined);
  } else {
    facts.colours.clear();
  }
}

// Where `colour` lies among the sorted `colours`, or nothing when it is not
// among them.
std::optional<uint8_t> paletteIndex(const std::vector<PackedColour>& colours, PackedColour colour) {
  const auto found = std::lower_bound(colours.begin(), colours.end(), colour);
  if (found == colours.end() || *found != colour) return std::nullopt;
  return static_cast<uint8_t>(found - colours.begin());
}

// The canonical bytes of one reference pixel.
class CanonicalPixel {
 public:
  explicit CanonicalPixel(const CanonicalForm& form) : form_(form) {}

  // A 16-bit reference pixel in an 8-bit form: its high bytes.
  void WriteNarrowed(const uint8_t* reference, uint8_t* out) {
    const uint8_t high[8] = {reference[0], reference[2], reference[4], reference[6]};
    Write(high, out);
  }

  // False once a pixel the form cannot hold has been written.
  bool Held() const { return held_; }

  void Write(const uint8_t* reference, uint8_t* out) {
    using enum EncodingKind;
    switch (form_.kind) {
      case Greyscale8:
        held_ = held_ && reference[0] == reference[1] && reference[1] == reference[2];
        out[0] = reference[0];
        return;
      case Greyscale16:
        held_ = held_ && std::memcmp(reference, reference + 2, 2) == 0 &&
                std::memcmp(reference + 2, reference + 4, 2) == 0;
        out[0] = reference[0];
        out[1] = reference[1];
        return;
      case Truecolour8:
      case TruecolourAlpha8:
        std::memcpy(out, reference, 4);
        return;
      case Truecolour16:
      case TruecolourAlpha16:
        std::memcpy(out, reference, 8);
        return;
      default:
        out[0] = indexOf(PackColour(reference[0], reference[1], reference[2], reference[3]));
        return;
    }
  }

 private:
  uint8_t indexOf(PackedColour colour) {
    if (colour != lastColour_ || !haveLast_) {
      const std::optional<uint8_t> found = paletteIndex(form_.colours, colour);
      held_ = held_ && found.has_value();
      lastIndex_ = found.value_or(0);
      lastColour_ = colour;
      haveLast_ = true;
    }
    return lastIndex_;
  }

  const CanonicalForm& form_;
  PackedColour lastColour_ = 0;
  uint8_t lastIndex_ = 0;
  bool haveLast_ = false;
  bool held_ = true;
};

// The palette indices of one row of 8-bit reference pixels, written over the
// row from its start (an index never lies beyond the pixel it comes from); a
// run of one colour is looked up once. False for a colour not in `colours`.
bool indexRow8(const uint8_t* reference, size_t width, const std::vector<PackedColour>& colours,
               uint8_t* out) {
  uint32_t last = 0;
  uint8_t index = 0;
  for (size_t x = 0; x < width; ++x) {
    const uint8_t* pixel = reference + 4 * x;
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    if (x == 0 || word != last) {
      const std::optional<uint8_t> found =
          paletteIndex(colours, PackColour(pixel[0], pixel[1], pixel[2], pixel[3]));
      if (!found) return false;
      index = *found;
      last = word;
    }
    out[x] = index;
  }
  return true;
}

// The digests and costs of a frame's tiles, fed one row of reference pixels
// at a time.
class TileSurvey {
 public:
  TileSurvey(FrameTiles& tiles, size_t width, size_t height, size_t pixelBytes)
      : tiles_(tiles), width_(width), pixelBytes_(pixelBytes) {
    tilesAcross_ = (width + surveyTileSide - 1) / surveyTileSide;
    const size_t count = tilesAcross_ * ((height + surveyTileSide - 1) / surveyTileSide);
    tiles_.digests.assign(count, 0);
    tiles_.costs.assign(count, 0);
  }

  void AddRow(size_t y, const uint8_t* pixels) {
    const size_t rowBytes = width_ * pixelBytes_;
    // Each byte's difference from the byte one pixel to its left (from zero
    // at the row's start), read as signed, by magnitude.
    magnitudes_.resize(rowBytes);
    uint8_t* magnitude = magnitudes_.data();
    const size_t rowStart = std::min(pixelBytes_, rowBytes);
    for (size_t i = 0; i < rowStart; ++i) {
      magnitude[i] = static_cast<uint8_t>(filter_steps::Magnitude(pixels[i]));
    }
    for (size_t i = rowStart; i < rowBytes; ++i) {
      const auto difference = static_cast<uint8_t>(pixels[i] - pixels[i - pixelBytes_]);
      magnitude[i] = static_cast<uint8_t>(filter_steps::Magnitude(difference));
    }
    const size_t first = y / surveyTileSide * tilesAcross_;
    uint64_t* digest = tiles_.digests.data() + first;
    uint32_t* cost = tiles_.costs.data() + first;
    for (size_t x = 0; x < width_; x += surveyTileSide, ++digest, ++cost) {
      const size_t start = x * pixelBytes_;
      const size_t count = (std::min(width_, x + surveyTileSide) - x) * pixelBytes_;
      const uint8_t* bytes = pixels + start;
      uint64_t h = *digest;
      size_t i = 0;
      for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = mix(h, word);
      }
      uint64_t tail = 0;
      std::memcpy(&tail, bytes + i, count - i);
      *digest = mix(h, tail);
      uint32_t sum = 0;
      for (size_t k = start; k < start + count; ++k) sum += magnitudes_[k];
      *cost += sum;
    }
  }

 private:
  static uint64_t mix(uint64_t h, uint64_t word) {
    return std::rotl((h ^ word) * 0x9E3779B97F4A7C15u, 31) + 0x2545F4914F6CDD1Du;
  }

  FrameTiles& tiles_;
  size_t width_;
  size_t pixelBytes_;
  size_t tilesAcross_;
  std::vector<uint8_t> magnitudes_;
};

}  // namespace

void JoinColourFacts(ColourFacts& facts, const ColourFacts& frame) {
  facts.everyPixelGrey = facts.everyPixelGrey && frame.everyPixelGrey;
  facts.lowBytesEqual = facts.lowBytesEqual && frame.lowBytesEqual;
  facts.fitsPalette = facts.fitsPalette && frame.fitsPalette;
  std::vector<PackedColour> joined;
  if (facts.fitsPalette) {
    std::set_union(facts.colours.begin(), facts.colours.end(), frame.colours.begin(),
                   frame.colours.end(), std::back_inserter(joined));
    facts.fitsPalette = joined.size() <= 256;
  }
  if (!facts.fitsPalette) joined.clear();
  facts.colours = std::move(joined);
}

unsigned ReferenceDepth(PixelLayout layout, unsigned depth) {
  const bool deep = layout == PixelLayout::Gray16 || layout == PixelLayout::Rgba16Premul ||
                    layout == PixelLayout::Rgba16Straight || layout == PixelLayout::YCbCr ||
                    layout == PixelLayout::Cmyk;
  return depth == 16 && deep ? 16 : 8;
}

base::Error AddColourFacts(ColourFacts& facts, FrameTiles& tiles, const DecodedImage& image,
                           unsigned surveyDepth) {
  const unsigned depth = ReferenceDepth(image.layout, surveyDepth);
  const size_t pixelBytes = depth / 2;
  const size_t width = static_cast<size_t>(std::max<int64_t>(0, image.bounds.Width()));
  const size_t height = static_cast<size_t>(std::max<int64_t>(0, image.bounds.Height()));
  TileSurvey tileSurvey(tiles, width, height, pixelBytes);
  ColourSet set;
  if (image.layout == PixelLayout::Paletted) {
    // The colours of the entries the pixels use; an index beyond the palette
    // is refused when the frame is written, and reads as transparent black
    // in the tiles' reference.
    auto [reference, err] = paletteReference(image.palette, depth);
    if (err) return err;
    std::array<bool, 256> used{};
    std::vector<uint8_t> entries(256 * pixelBytes, 0);
    std::memcpy(entries.data(), reference.data() + 1, image.palette.size() * pixelBytes);
    std::vector<uint8_t> row(width * pixelBytes);
    // Each row's reference pixels from their entries, 4 or 8 bytes each.
    auto expandRows = [&]<size_t bytes>() {
      for (size_t y = 0; y < height; ++y) {
        const uint8_t* indices = image.pixels.Row(y);
        for (size_t x = 0; x < width; ++x) {
          used[indices[x]] = true;
          std::memcpy(row.data() + x * bytes, entries.data() + indices[x] * bytes, bytes);
        }
        tileSurvey.AddRow(y, row.data());
      }
    };
    if (pixelBytes == 4) {
      expandRows.operator()<4>();
    } else {
      expandRows.operator()<8>();
    }
    for (size_t i = 0; i < image.palette.size(); ++i) {
      if (used[i]) addPixel(reference.data() + 1 + i * pixelBytes, depth, facts, set);
    }
    joinColours(facts, set);
    return {};
  }
  const bool ownReference = isOwnReference(image.layout, depth);
  base::ByteBuffer rows;
  FrameGeometry geometry{.width = width, .height = height};
  if (!ownReference) {
    auto [built, err] = buildReference(image, depth, rows);
    if (err) return err;
    geometry = built;
  }
  for (size_t y = 0; y < geometry.height; ++y) {
    const uint8_t* row =
        ownReference ? image.pixels.Row(y) : rows.data() + y * geometry.rowBytes + 1;
    tileSurvey.AddRow(y, row);
    if (depth == 8) {
      addRow<4>(row, geometry.width, facts, set);
    } else {
      addRow<8>(row, geometry.width, facts, set);
    }
  }
  joinColours(facts, set);
  return {};
}

PixelLayout CanonicalLayout(EncodingKind kind) {
  using enum EncodingKind;
  switch (kind) {
    case Greyscale8:
      return PixelLayout::Gray8;
    case Greyscale16:
      return PixelLayout::Gray16;
    case Truecolour8:
    case TruecolourAlpha8:
      return PixelLayout::Rgba8Straight;
    case Truecolour16:
    case TruecolourAlpha16:
      return PixelLayout::Rgba16Straight;
    default:
      return PixelLayout::Paletted;
  }
}

base::Error MakeCanonical(const DecodedImage& image, const CanonicalForm& form,
                          CanonicalFrame& into) {
  const size_t width = static_cast<size_t>(std::max<int64_t>(0, image.bounds.Width()));
  const size_t height = static_cast<size_t>(std::max<int64_t>(0, image.bounds.Height()));
  into.width = width;
  into.height = height;
  into.pixelBytes = image::BytesPerPixel(CanonicalLayout(form.kind));
  const unsigned depth =
      isDeepKind(form.kind) ? 16 : ReferenceDepth(image.layout, form.surveyDepth);
  const size_t referenceBytes = depth / 2;
  const bool narrowed = depth == 16 && !isDeepKind(form.kind);

  if (image.layout == PixelLayout::Paletted) {
    if (auto err = ensureRoom(into.pixels, height * into.RowBytes())) return err;
    const bool copyIndices = form.copyIndices;
    std::array<std::array<uint8_t, 8>, 256> byIndex{};
    std::array<bool, 256> entryHeld{};
    if (!copyIndices) {
      auto [reference, err] = paletteReference(image.palette, depth);
      if (err) return err;
      for (size_t i = 0; i < image.palette.size(); ++i) {
        CanonicalPixel entry(form);
        const uint8_t* colour = reference.data() + 1 + i * referenceBytes;
        if (narrowed) {
          entry.WriteNarrowed(colour, byIndex[i].data());
        } else {
          entry.Write(colour, byIndex[i].data());
        }
        entryHeld[i] = entry.Held();
      }
    }
    // Each pixel takes its entry's canonical bytes; whether the form holds an
    // entry is asked once, for the entries the pixels use.
    std::array<bool, 256> used{};
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* in = image.pixels.Row(y);
      uint8_t* out = into.Row(y);
      if (copyIndices) {
        std::memcpy(out, in, width);
        continue;
      }
      if (into.pixelBytes == 1) {
        for (size_t x = 0; x < width; ++x) {
          used[in[x]] = true;
          out[x] = byIndex[in[x]][0];
        }
        continue;
      }
      for (size_t x = 0; x < width; ++x) {
        used[in[x]] = true;
        std::memcpy(out + x * into.pixelBytes, byIndex[in[x]].data(), into.pixelBytes);
      }
    }
    bool held = true;
    for (size_t i = 0; i < used.size(); ++i) held = held && (!used[i] || entryHeld[i]);
    return held ? base::Error{} : ErrNotSurveyed;
  }

  // A reference already in the form's own layout is copied as it is; an
  // indexed form's indices are looked up straight from such pixels.
  if (isOwnReference(image.layout, depth) && image.layout == CanonicalLayout(form.kind)) {
    if (auto err = ensureRoom(into.pixels, height * into.RowBytes())) return err;
    for (size_t y = 0; y < height; ++y)
      std::memcpy(into.Row(y), image.pixels.Row(y), into.RowBytes());
    return {};
  }
  if (isOwnReference(image.layout, depth) && IsIndexed(form.kind) && !narrowed) {
    if (auto err = ensureRoom(into.pixels, height * into.RowBytes())) return err;
    for (size_t y = 0; y < height; ++y) {
      if (!indexRow8(image.pixels.Row(y), width, form.colours, into.Row(y))) return ErrNotSurveyed;
    }
    return {};
  }
  // The reference rows are built in place and each pixel moved down to its
  // canonical place, which never lies beyond the pixel it comes from.
  auto [geometry, err] = buildReference(image, depth, into.pixels);
  if (err) return err;
  if (IsIndexed(form.kind) && !narrowed) {
    for (size_t y = 0; y < height; ++y) {
      if (!indexRow8(into.pixels.data() + y * geometry.rowBytes + 1, width, form.colours,
                     into.Row(y))) {
        return ErrNotSurveyed;
      }
    }
    return {};
  }
  CanonicalPixel canonical(form);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* in = into.pixels.data() + y * geometry.rowBytes + 1;
    uint8_t* out = into.Row(y);
    if (into.pixelBytes == referenceBytes) {
      std::memmove(out, in, into.RowBytes());
      continue;
    }
    for (size_t x = 0; x < width; ++x) {
      if (narrowed) {
        canonical.WriteNarrowed(in + x * referenceBytes, out + x * into.pixelBytes);
      } else {
        canonical.Write(in + x * referenceBytes, out + x * into.pixelBytes);
      }
    }
  }
  return canonical.Held() ? base::Error{} : ErrNotSurveyed;
}

std::vector<image::PaletteColour> PaletteOf(const std::vector<PackedColour>& colours) {
  std::vector<image::PaletteColour> palette;
  palette.reserve(colours.size());
  for (const PackedColour c : colours) {
    palette.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                       static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24), true});
  }
  return palette;
}

std::vector<PackedColour> ColoursOf(const std::vector<image::PaletteColour>& palette) {
  std::vector<PackedColour> colours;
  colours.reserve(palette.size());
  for (const image::PaletteColour& entry : palette) {
    const image::Rgba8 c = image::ToStraight8(entry);
    colours.push_back(PackColour(c.r, c.g, c.b, c.a));
  }
  return colours;
}

DecodedImage PictureOf(const CanonicalFrame& frame, EncodingKind kind) {
  DecodedImage picture;
  picture.layout = CanonicalLayout(kind);
  picture.bounds = {0, 0, static_cast<int64_t>(frame.width), static_cast<int64_t>(frame.height)};
  const size_t bytes = frame.RowBytes() * frame.height;
  // The row builders only read; the buffer's bytes are not changed through it.
  picture.pixels = {base::ByteBuffer::Borrowed({const_cast<uint8_t*>(frame.pixels.data()), bytes}),
                    frame.RowBytes()};
  return picture;
}

}  // namespace zip2apng::apng_writer
