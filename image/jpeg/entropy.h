// Entropy-coded data: Huffman decoding of one scan's MCUs, sequential or
// progressive, with restart intervals and byte stuffing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "image/jpeg/frame.h"

namespace zip2apng::image::jpeg {

// The blocks `scan` codes: the blocks that hold samples of its component when
// it has one, every block of the MCU grid of its components when interleaved.
uint64_t BlocksInScan(const Frame& frame, const Scan& scan);

// Where a scan's entropy-coded data starting at data[pos] can end at most:
// the bytes up to the next marker other than a restart marker (stuffed zeros
// and restart markers counted), or up to the data's end when none follows.
struct CodedExtent {
  size_t bytes = 0;
  bool endsAtMarker = false;
};
CodedExtent CodedExtentOf(std::span<const uint8_t> data, size_t pos);

// Decodes the entropy-coded data of `scan`, which starts at data[start]. A
// sequential scan writes finished samples into the components' planes; a
// progressive one adds to their coefficients. Gives where the coded data
// stopped: at the marker that follows it.
base::Result<size_t> DecodeScan(Frame& frame, const Scan& scan, std::span<const uint8_t> data,
                                size_t start);

// Decodes `scan` as DecodeScan does at the picture's first scan, when every
// coefficient is still zero, but stores nothing, so it needs no planes: the
// error the scan's decoding gives.
base::Error DecodeFirstScanStoringNothing(Frame& frame, const Scan& scan,
                                          std::span<const uint8_t> data, size_t start);

}  // namespace zip2apng::image::jpeg
