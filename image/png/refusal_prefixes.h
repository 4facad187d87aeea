// The prefixes that mark the two kinds of refusal of APNG data, shared by the
// PNG decoder's and the writer's error texts: data the format does not allow
// (invalid format) and data this system does not decode or write (unsupported
// feature). A shared error spells its prefix out in its literal, since an
// error's literal is its identity; an error made at run time is its prefix
// joined to its words (base::Prefixed).
#pragma once

#include <string_view>

namespace zip2apng::image::png {

inline constexpr std::string_view invalidFormatPrefix = "apng: invalid format: ";
inline constexpr std::string_view unsupportedFeaturePrefix = "apng: unsupported feature: ";

}  // namespace zip2apng::image::png
