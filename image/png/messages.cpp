#include "image/png/messages.h"

#include <string>

namespace zip2apng::image::png {
namespace {

constexpr std::string_view invalidFormatPrefix = "apng: invalid format: ";
constexpr std::string_view unsupportedPrefix = "apng: unsupported feature: ";

}  // namespace

base::Error UnsupportedFeature(std::string_view text) {
  return base::Error::New(std::string(unsupportedPrefix) + std::string(text));
}

base::Error InvalidFormat(std::string_view text) {
  return base::Error::New(std::string(invalidFormatPrefix) + std::string(text));
}

const base::Error ErrChunkOrder = InvalidFormat("chunk out of order");
const base::Error ErrInvalidChecksum = InvalidFormat("invalid checksum");
const base::Error ErrBadIhdrLength = InvalidFormat("bad IHDR length");
const base::Error ErrInterlaceMethod = InvalidFormat("invalid interlace method");
const base::Error ErrNonPositiveDimension = InvalidFormat("non-positive dimension");
const base::Error ErrBadPlteLength = InvalidFormat("bad PLTE length");
const base::Error ErrPlteColourType = InvalidFormat("PLTE, color type mismatch");
const base::Error ErrBadTrnsLength = InvalidFormat("bad tRNS length");
const base::Error ErrTrnsColourType = InvalidFormat("tRNS, color type mismatch");
const base::Error ErrBadActlLength = InvalidFormat("bad acTL length");
const base::Error ErrBadFctlLength = InvalidFormat("bad fcTL length");
const base::Error ErrBadIendLength = InvalidFormat("bad IEND length");
const base::Error ErrBadFilterType = InvalidFormat("bad filter type");
const base::Error ErrNotEnoughPixelData = InvalidFormat("not enough pixel data");
const base::Error ErrTooMuchPixelData = InvalidFormat("too much pixel data");
const base::Error ErrCompressionMethod = UnsupportedFeature("compression method");
const base::Error ErrFilterMethod = UnsupportedFeature("filter method");
const base::Error ErrDimensionOverflow = UnsupportedFeature("dimension overflow");
const base::Error ErrZlibHeader = base::Error::New("zlib: invalid header");
const base::Error ErrZlibDictionary = base::Error::New("zlib: invalid dictionary");
const base::Error ErrZlibChecksum = base::Error::New("zlib: invalid checksum");

}  // namespace zip2apng::image::png
