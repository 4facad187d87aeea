/*
 * Defines the PNG decoder's fixed error texts as constant objects and builds the variable ones on
 * request. Each function turns its arguments into words and hands them, with a prefix, to
 * base::Prefixed, which makes a new error by value. The functions share no mutable state and can
 * be called in any order.
 */
#include "image/png/messages.h"

#include <string>

#include "image/png/format.h"
#include "image/png/refusal_prefixes.h"

namespace zip2apng::image::png {

constexpr std::string_view corruptInputPrefix = "flate: corrupt input before offset ";

// constinit makes the compiler reject an initializer that would have to run at startup, so these
// errors are ready before any dynamic initialization. The texts are spelled out whole: a change to
// invalidFormatPrefix or unsupportedFeaturePrefix does not reach them.
constinit const base::Error ErrNotPng{"apng: invalid format: not a PNG file"};
constinit const base::Error ErrChunkOrder{"apng: invalid format: chunk out of order"};
constinit const base::Error ErrInvalidChecksum{"apng: invalid format: invalid checksum"};
constinit const base::Error ErrBadIhdrLength{"apng: invalid format: bad IHDR length"};
constinit const base::Error ErrInterlaceMethod{"apng: invalid format: invalid interlace method"};
constinit const base::Error ErrNonPositiveDimension{"apng: invalid format: non-positive dimension"};
constinit const base::Error ErrBadPlteLength{"apng: invalid format: bad PLTE length"};
constinit const base::Error ErrPlteColourType{"apng: invalid format: PLTE, color type mismatch"};
constinit const base::Error ErrBadTrnsLength{"apng: invalid format: bad tRNS length"};
constinit const base::Error ErrTrnsColourType{"apng: invalid format: tRNS, color type mismatch"};
constinit const base::Error ErrBadActlLength{"apng: invalid format: bad acTL length"};
constinit const base::Error ErrBadFctlLength{"apng: invalid format: bad fcTL length"};
constinit const base::Error ErrBadIendLength{"apng: invalid format: bad IEND length"};
constinit const base::Error ErrBadFilterType{"apng: invalid format: bad filter type"};
constinit const base::Error ErrNotEnoughPixelData{"apng: invalid format: not enough pixel data"};
constinit const base::Error ErrTooMuchPixelData{"apng: invalid format: too much pixel data"};
constinit const base::Error ErrStreamEndCut{"apng: invalid format: unexpected EOF"};

constinit const base::Error ErrCompressionMethod{"apng: unsupported feature: compression method"};
constinit const base::Error ErrFilterMethod{"apng: unsupported feature: filter method"};
constinit const base::Error ErrDimensionOverflow{"apng: unsupported feature: dimension overflow"};

constinit const base::Error ErrZlibHeader{"zlib: invalid header"};
constinit const base::Error ErrZlibDictionary{"zlib: invalid dictionary"};
constinit const base::Error ErrZlibChecksum{"zlib: invalid checksum"};

// std::to_string promotes the uint8_t values to int, so they print as digits, not characters: 16
// and 3 give "bit depth 16, color type 3".
base::Error UnsupportedDepthAndType(uint8_t bitDepth, uint8_t colourType) {
  return base::Prefixed(unsupportedFeaturePrefix, "bit depth " + std::to_string(bitDepth) +
                                                      ", color type " + std::to_string(colourType));
}

// The length stays unsigned, so 0x80000000 prints as 2147483648 and not as a negative number.
base::Error BadChunkLength(uint32_t length) {
  return base::Prefixed(invalidFormatPrefix, "Bad chunk length: " + std::to_string(length));
}

// Both tags have the same type, so swapped arguments would compile and reverse the message.
base::Error UnexpectedChunk(uint32_t expectedTag, uint32_t foundTag) {
  return base::Prefixed(invalidFormatPrefix,
                        "expected " + TagText(expectedTag) + ", found " + TagText(foundTag));
}

base::Error CorruptInput(uint64_t offset) {
  return base::Prefixed(corruptInputPrefix, std::to_string(offset));
}

// Takes the text of `err` as it stands, so ErrZlibChecksum keeps its "zlib: " wording behind the
// invalid format prefix.
base::Error AtStreamEnd(const base::Error& err) {
  return base::Prefixed(invalidFormatPrefix, err.Text());
}

}  // namespace zip2apng::image::png
