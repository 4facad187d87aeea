// Where the APNG writer writes: any ByteSink, and three ready made, under this
// namespace. Each name below is the type it stands for; the header that
// defines it says more.
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include "../base/buffer_sink.h"
#include "../base/byte_sink.h"
#include "../base/file_sink.h"

namespace zip2apng::apng_writer {

// Takes all of the bytes it is given or fails (base/byte_sink.h); derive from
// it to write anywhere else.
using ByteSink = base::ByteSink;
// A file created or truncated at a path, unbuffered (base/file_sink.h).
using FileSink = base::FileSink;
// A descriptor the caller keeps open, unbuffered (base/file_sink.h).
using DescriptorSink = base::DescriptorSink;
// Memory that grows as bytes come (base/buffer_sink.h).
using BufferSink = base::BufferSink;

}  // namespace zip2apng::apng_writer
