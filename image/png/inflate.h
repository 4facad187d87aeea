// A one-call inflater for a picture's whole zlib stream, about twice as fast
// as zlib's streaming inflate, and strict: it takes a stream only where zlib's
// inflate (windowBits 15) would inflate it to the same bytes, end it at the
// same byte and find its checksum right. Everything else, including streams
// zlib takes that this inflater leaves to it (a window declared below 32 KiB),
// is declined, and the caller inflates the stream with zlib, which then
// reports exactly what it always does.
//
// It is the project's own, beside the libdeflate the writer compresses with,
// because libdeflate's one-call inflate is more lenient than zlib: it takes
// streams zlib refuses, such as the reserved length symbols 286 and 287, which
// it reads as length 258, so a picture it inflated could be one the streaming
// path refuses (PngInflation.ReservedLengthSymbolIsRefusedAlike pins that such
// a picture gets zlib's "flate: corrupt input before offset 17" either way).
#pragma once

#include <cstdint>
#include <span>

#include "base/cpu_features.h"

namespace zip2apng::image::png {

// Inflates `zlibStream`, one whole zlib stream with nothing after it, into
// `out`, which the stream must fill exactly. False when declined, with `out`
// holding anything.
[[nodiscard]] bool InflateExactly(std::span<const uint8_t> zlibStream, std::span<uint8_t> out);

// The block loop, which inflates raw deflate data `deflate` into `output`,
// which they must fill exactly, ending at their last byte; false when zlib
// would refuse them or they do not. InflateExactly runs the best version this
// processor runs; the portable one comes first and is the reference.
using InflateBlocksKernel = bool (*)(std::span<const uint8_t> deflate, std::span<uint8_t> output);

std::span<const base::KernelVersion<InflateBlocksKernel>> InflateBlocksVersions();

#if ZIP2APNG_X86_KERNELS
bool InflateBlocksBmi2(std::span<const uint8_t> deflate, std::span<uint8_t> output);
#endif

}  // namespace zip2apng::image::png
