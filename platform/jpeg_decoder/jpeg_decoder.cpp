/*
 * Refuses any input with one fixed error, without reading a byte.
 */
#include "platform/jpeg_decoder/jpeg_decoder.h"

namespace jpeg_decoder {

errors::Result<picture::DecodedImage> Decode(std::span<const uint8_t>) {
  return {{}, errors::Error::New("jpeg: not implemented")};
}

}  // namespace jpeg_decoder
