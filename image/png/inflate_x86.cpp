// The block loop built for BMI2 (inflate_blocks.h).
#include "base/cpu_features.h"

#if ZIP2APNG_X86_KERNELS
#include "image/png/inflate.h"
#include "image/png/inflate_blocks.h"

namespace zip2apng::image::png {

ZIP2APNG_KEEP_MASK_CONSTANTS ZIP2APNG_TARGET_BMI2 bool InflateBlocksBmi2(
    std::span<const uint8_t> deflate, std::span<uint8_t> output) {
  return inflateBlocksBody(deflate, output);
}

}  // namespace zip2apng::image::png
#endif
