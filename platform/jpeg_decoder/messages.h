// The decoder's two kinds of refusal: malformed data and valid features it
// does not decode.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace jpeg_decoder {

inline errors::Error invalidFormat(std::string_view text) {
  return errors::Error::New("invalid JPEG format: " + std::string(text));
}

inline errors::Error unsupportedFeature(std::string_view text) {
  return errors::Error::New("unsupported JPEG feature: " + std::string(text));
}

}  // namespace jpeg_decoder
