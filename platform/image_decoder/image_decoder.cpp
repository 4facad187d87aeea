/*
 * Walks a table of signatures and hands the whole input, signature included, to the first matching
 * decoder, whose image and error come back with the table's format name.
 */
#include "platform/image_decoder/image_decoder.h"

#include <algorithm>
#include <array>

#include "platform/jpeg_decoder/jpeg_decoder.h"
#include "platform/png_decoder/png_decoder.h"

namespace image_decoder {

const errors::Error ErrUnknownFormat = errors::Error::New("image: unknown format");

namespace {

struct Format {
  std::string_view name;
  std::span<const uint8_t> signature;
  errors::Result<picture::DecodedImage> (*decode)(std::span<const uint8_t>);
};

constexpr std::array<uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<uint8_t, 2> jpegSignature = {0xff, 0xd8};

// Tried in order; the first whose signature leads the data decodes it.
const std::array<Format, 2> formats = {{
    {"apng", pngSignature, png_decoder::Decode},
    {"jpeg", jpegSignature, jpeg_decoder::Decode},
}};

}  // namespace

Decoded Decode(std::span<const uint8_t> data) {
  for (const Format& format : formats) {
    // The size check must come first: std::equal reads a full signature's length from the data,
    // which may be shorter or empty.
    if (data.size() >= format.signature.size() &&
        std::equal(format.signature.begin(), format.signature.end(), data.begin())) {
      auto [image, err] = format.decode(data);
      // The name is set even when decoding fails; only unrecognised data leaves it empty.
      return {std::move(image), format.name, std::move(err)};
    }
  }
  return {{}, {}, ErrUnknownFormat};
}

}  // namespace image_decoder
