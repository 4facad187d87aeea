// Entropy-coded data: Huffman decoding of one scan's MCUs, sequential or
// progressive, with restart intervals and byte stuffing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/errors/error.h"
#include "platform/jpeg_decoder/frame.h"

namespace jpeg_decoder {

// Decodes the entropy-coded data of `scan`, which starts at data[pos]. A
// sequential scan writes finished samples into the components' planes; a
// progressive one adds to their coefficients. On success `pos` is where the
// coded data stopped: at the marker that follows it.
errors::Error DecodeScan(Frame& frame, const Scan& scan, std::span<const uint8_t> data, size_t& pos);

}  // namespace jpeg_decoder
