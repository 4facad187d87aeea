// The decoder's error values, internal to the decoder. Each distinguished
// message is one shared value; texts that carry a number or a chunk type are
// made where they arise.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors/error.h"

namespace png_decoder {

extern const errors::Error ErrChunkOrder;
extern const errors::Error ErrInvalidChecksum;
extern const errors::Error ErrBadIhdrLength;
extern const errors::Error ErrInterlaceMethod;
extern const errors::Error ErrNonPositiveDimension;
extern const errors::Error ErrBadPlteLength;
extern const errors::Error ErrPlteColourType;
extern const errors::Error ErrBadTrnsLength;
extern const errors::Error ErrTrnsColourType;
extern const errors::Error ErrBadActlLength;
extern const errors::Error ErrBadFctlLength;
extern const errors::Error ErrBadIendLength;
extern const errors::Error ErrBadFilterType;
extern const errors::Error ErrNotEnoughPixelData;
extern const errors::Error ErrTooMuchPixelData;
extern const errors::Error ErrCompressionMethod;
extern const errors::Error ErrFilterMethod;
extern const errors::Error ErrDimensionOverflow;
extern const errors::Error ErrZlibHeader;
extern const errors::Error ErrZlibDictionary;
extern const errors::Error ErrZlibChecksum;

// "apng: invalid format: " followed by `text`.
errors::Error InvalidFormat(std::string_view text);
// "apng: unsupported feature: " followed by `text`.
errors::Error UnsupportedFeature(std::string_view text);

}  // namespace png_decoder
