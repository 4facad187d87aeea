// The PNG decoder's error texts, all in one place. Most are one of two kinds
// of refusal, marked by their prefix: data the format does not allow (invalid
// format) and valid data this decoder does not decode (unsupported feature);
// zlib's faults keep zlib's and flate's own words. A text without a number or
// a chunk type is one shared error; the others are made from their prefix and
// the words they carry.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zip2apng::image::png {

// Invalid format.
extern const base::Error ErrNotPng;  // the data does not open with the signature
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
// The file ends inside the compressed data after the last row.
extern const base::Error ErrStreamEndCut;

// Unsupported feature.
extern const base::Error ErrCompressionMethod;
extern const base::Error ErrFilterMethod;
extern const base::Error ErrDimensionOverflow;

// zlib's refusals of the stream's header and checksum.
extern const base::Error ErrZlibHeader;
extern const base::Error ErrZlibDictionary;
extern const base::Error ErrZlibChecksum;

// Unsupported feature: "bit depth D, color type T", a pair the format does not allow.
base::Error UnsupportedDepthAndType(uint8_t bitDepth, uint8_t colourType);
// Invalid format: "Bad chunk length: N", a chunk passed over whose length does
// not fit in 31 bits.
base::Error BadChunkLength(uint32_t length);
// Invalid format: "expected T, found U", a run of data chunks of type T
// broken by a chunk of type U.
base::Error UnexpectedChunk(uint32_t expectedTag, uint32_t foundTag);
// "flate: corrupt input before offset N", counted from the zlib header's first byte.
base::Error CorruptInput(uint64_t offset);
// Invalid format: a fault met after the last row, while confirming the end of
// the compressed stream, given with `err`'s text.
base::Error AtStreamEnd(const base::Error& err);

}  // namespace zip2apng::image::png
