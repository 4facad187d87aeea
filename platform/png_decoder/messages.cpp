/*
 * Builds error values by putting one of two fixed prefixes before a given text, and defines the
 * decoder's shared errors. Most of the shared errors are made at program start by calling the two
 * functions here, so both the functions and the prefixes have to work before main runs.
 */
#include "platform/png_decoder/messages.h"

#include <string>

namespace png_decoder {
namespace {

// Being constexpr, the prefixes exist before any run-time initialisation, so the constants below
// can be built from them at start-up.
constexpr std::string_view invalidFormatPrefix = "apng: invalid format: ";
constexpr std::string_view unsupportedPrefix = "apng: unsupported feature: ";

}  // namespace

errors::Error UnsupportedFeature(std::string_view text) {
  // Both views are copied into strings first, because + does not join a std::string and a
  // string_view before C++26.
  return errors::Error::New(std::string(unsupportedPrefix) + std::string(text));
}

errors::Error InvalidFormat(std::string_view text) {
  return errors::Error::New(std::string(invalidFormatPrefix) + std::string(text));
}

// Initialised at run time, from here down in the order written; a static initialiser in another
// source file may run before these hold their texts.
const errors::Error ErrChunkOrder = InvalidFormat("chunk out of order");
const errors::Error ErrInvalidChecksum = InvalidFormat("invalid checksum");
const errors::Error ErrBadIhdrLength = InvalidFormat("bad IHDR length");
const errors::Error ErrInterlaceMethod = InvalidFormat("invalid interlace method");
const errors::Error ErrNonPositiveDimension = InvalidFormat("non-positive dimension");
const errors::Error ErrBadPlteLength = InvalidFormat("bad PLTE length");
const errors::Error ErrPlteColourType = InvalidFormat("PLTE, color type mismatch");
const errors::Error ErrBadTrnsLength = InvalidFormat("bad tRNS length");
const errors::Error ErrTrnsColourType = InvalidFormat("tRNS, color type mismatch");
const errors::Error ErrBadActlLength = InvalidFormat("bad acTL length");
const errors::Error ErrBadFctlLength = InvalidFormat("bad fcTL length");
const errors::Error ErrBadIendLength = InvalidFormat("bad IEND length");
const errors::Error ErrBadFilterType = InvalidFormat("bad filter type");
const errors::Error ErrNotEnoughPixelData = InvalidFormat("not enough pixel data");
const errors::Error ErrTooMuchPixelData = InvalidFormat("too much pixel data");
const errors::Error ErrCompressionMethod = UnsupportedFeature("compression method");
const errors::Error ErrFilterMethod = UnsupportedFeature("filter method");
const errors::Error ErrDimensionOverflow = UnsupportedFeature("dimension overflow");
// The zlib errors are made directly, so their texts do not carry the "apng: " prefix.
const errors::Error ErrZlibHeader = errors::Error::New("zlib: invalid header");
const errors::Error ErrZlibDictionary = errors::Error::New("zlib: invalid dictionary");
const errors::Error ErrZlibChecksum = errors::Error::New("zlib: invalid checksum");

}  // namespace png_decoder
