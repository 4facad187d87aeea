// The APNG writer: writes an Animation to a byte sink as one animated PNG stream.
#pragma once

#include "apng_writer/animation.h"
#include "platform/errors/error.h"
#include "platform/streams/byte_sink.h"

namespace apng_writer {

// Writes the whole stream. The colour type and depth are chosen once from the
// first frame (and the opacity of all frames); each frame is one zlib stream of
// unfiltered scanlines at level 6. After the first failure nothing more reaches
// the sink and that failure is returned.
errors::Error EncodeAnimation(streams::ByteSink& sink, const Animation& animation);

}  // namespace apng_writer
