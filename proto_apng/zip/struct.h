// The stored-entry reader's record and constants.
#pragma once

#include <cstdint>

#include "base/byte_buffer.h"
#include "base/error.h"

namespace zip2apng::zip {

// One archive entry as stored: its name bytes (no decoding, no terminator) and
// its data bytes. Either may be empty.
struct FileContent {
  base::ByteBuffer Filename;
  base::ByteBuffer Content;
};

// Returned when the next record is not a local entry; recognised by identity.
extern const base::Error ErrFormat;

inline constexpr uint32_t fileHeaderSignature = 0x04034b50;
inline constexpr size_t fileHeaderLen = 30;

}  // namespace zip2apng::zip
