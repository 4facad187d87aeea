// The decoder's error values, internal to the decoder. Each distinguished
// message is one shared value; texts that carry a number or a chunk type are
// made where they arise.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zip2apng::image::png {

extern const base::Error ErrChunkOrder;
extern const base::Error ErrInvalidChecksum;
extern const base::Error ErrBadIhdrLength;
extern const base::Error ErrInterlaceMethod;
extern const base::Error ErrNonPositiveDimension;
extern const base::Error ErrBadPlteLength;
extern const base::Error ErrPlteColourType;
extern const base::Error ErrBadTrnsLength;
extern const base::Error ErrTrnsColourType;
extern const base::Error ErrBadActlLength;
extern const base::Error ErrBadFctlLength;
extern const base::Error ErrBadIendLength;
extern const base::Error ErrBadFilterType;
extern const base::Error ErrNotEnoughPixelData;
extern const base::Error ErrTooMuchPixelData;
extern const base::Error ErrCompressionMethod;
extern const base::Error ErrFilterMethod;
extern const base::Error ErrDimensionOverflow;
extern const base::Error ErrZlibHeader;
extern const base::Error ErrZlibDictionary;
extern const base::Error ErrZlibChecksum;

// "apng: invalid format: " followed by `text`.
base::Error InvalidFormat(std::string_view text);
// "apng: unsupported feature: " followed by `text`.
base::Error UnsupportedFeature(std::string_view text);

}  // namespace zip2apng::image::png
