/*
 * Refuses any input with one fixed error, without reading a byte.
 */
#include "platform/png_decoder/png_decoder.h"

namespace png_decoder {

errors::Result<picture::DecodedImage> Decode(std::span<const uint8_t>) {
  return {{}, errors::Error::New("png: not implemented")};
}

}  // namespace png_decoder
