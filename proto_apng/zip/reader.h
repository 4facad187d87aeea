// Reads a ZIP archive one local entry at a time, front to back, without the
// central directory and without decompressing anything.
#pragma once

#include "base/byte_source.h"
#include "base/error.h"
#include "proto_apng/zip/struct.h"

namespace zip2apng::zip {

// Consumes exactly one local entry: the 30-byte header, the name, the extra field
// (skipped with one relative seek, even when empty) and `size` data bytes, where
// `size` is the header's uncompressed size. ErrFormat when the 30 bytes read are
// not a local header; base::ErrEOF / base::ErrUnexpectedEOF when the stream
// ends; the stream's own error otherwise.
base::Result<FileContent> ReadFile(base::ByteSource& r);

}  // namespace zip2apng::zip
