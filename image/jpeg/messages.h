// The decoder's two kinds of refusal: malformed data and valid features it
// does not decode.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zip2apng::image::jpeg {

inline base::Error invalidFormat(std::string_view text) {
  return base::Error::New("invalid JPEG format: " + std::string(text));
}

inline base::Error unsupportedFeature(std::string_view text) {
  return base::Error::New("unsupported JPEG feature: " + std::string(text));
}

}  // namespace zip2apng::image::jpeg
