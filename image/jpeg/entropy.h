// Entropy-coded data: Huffman decoding of one scan's MCUs, sequential or
// progressive, with restart intervals and byte stuffing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "image/jpeg/frame.h"

namespace zip2apng::image::jpeg {

// Decodes the entropy-coded data of `scan`, which starts at data[start]. A
// sequential scan writes finished samples into the components' planes; a
// progressive one adds to their coefficients. Gives where the coded data
// stopped: at the marker that follows it.
base::Result<size_t> DecodeScan(Frame& frame, const Scan& scan, std::span<const uint8_t> data,
                                size_t start);

}  // namespace zip2apng::image::jpeg
