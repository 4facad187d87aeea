/*
 * Matches the data's leading bytes against a small table of signatures and passes the whole span,
 * signature included, to the matching codec. Decoding and outline reading share this lookup, so
 * both settle on the same format for the same bytes.
 */
#include "image/decode.h"

#include <algorithm>
#include <array>

#include "image/jpeg/decoder.h"
#include "image/png/decoder.h"
#include "image/png/format.h"

namespace zip2apng::image {

constinit const base::Error ErrUnknownFormat{"image: unknown format"};

namespace {

struct Format {
  std::string_view name;
  std::span<const uint8_t> signature;
  base::Result<image::DecodedImage> (*decode)(std::span<const uint8_t>);
  std::optional<OpaqueOutline> (*outline)(std::span<const uint8_t>);
};

constexpr std::array<uint8_t, 2> jpegSignature = {0xff, 0xd8};

// Tried in order; the first whose signature leads the data decodes it.
const std::array<Format, 2> formats = {{
    {"apng", image::png::signature, image::png::Decode, image::png::ReadOpaqueOutline},
    {"jpeg", jpegSignature, image::jpeg::Decode, image::jpeg::ReadOpaqueOutline},
}};

const Format* formatOf(std::span<const uint8_t> data) {
  for (const Format& format : formats) {
    // The size test must come first: std::equal reads as many bytes as the signature has, so a
    // lone FF compared with FF D8 would be read past its end.
    if (data.size() >= format.signature.size() &&
        std::equal(format.signature.begin(), format.signature.end(), data.begin())) {
      return &format;
    }
  }
  return nullptr;
}

}  // namespace

Decoded Decode(std::span<const uint8_t> data) {
  const Format* format = formatOf(data);
  if (!format) return {{}, {}, ErrUnknownFormat};
  auto [image, err] = format->decode(data);
  // The name is returned even when decoding fails, so an error with an empty format means that no
  // signature matched.
  return {std::move(image), format->name, std::move(err)};
}

std::optional<OpaqueOutline> ReadOpaqueOutline(std::span<const uint8_t> data) {
  const Format* format = formatOf(data);
  if (!format) return std::nullopt;
  return format->outline(data);
}

}  // namespace zip2apng::image
