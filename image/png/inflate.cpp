// The zlib stream around the block loop, the portable version of the loop
// and the table of the version this processor runs best.
#include "image/png/inflate.h"

#include <libdeflate.h>

#include "base/byte_order.h"
#include "image/png/inflate_blocks.h"

namespace zip2apng::image::png {
namespace {

ZIP2APNG_KEEP_MASK_CONSTANTS bool inflateBlocksPortable(std::span<const uint8_t> deflate,
                                                        std::span<uint8_t> output) {
  return inflateBlocksBody(deflate, output);
}

struct InflateKernels {
  InflateBlocksKernel inflateBlocks;
};

// Filled out of line, so that the lookup inlines into the caller.
[[gnu::noinline]] InflateKernels bestKernels() {
  return {base::BestKernel(InflateBlocksVersions())};
}

const InflateKernels& kernels() {
  static const InflateKernels table = bestKernels();
  return table;
}

}  // namespace

std::span<const base::KernelVersion<InflateBlocksKernel>> InflateBlocksVersions() {
  static constexpr base::KernelVersion<InflateBlocksKernel> all[] = {
    {"portable", base::CpuFeature::Portable, inflateBlocksPortable},
#if ZIP2APNG_X86_KERNELS
    {"bmi2", base::CpuFeature::Bmi2, InflateBlocksBmi2},
#endif
  };
  return all;
}

bool InflateExactly(std::span<const uint8_t> zlibStream, std::span<uint8_t> out) {
  constexpr size_t headerBytes = 2;
  constexpr size_t checksumBytes = 4;
  if (zlibStream.size() < headerBytes + checksumBytes) return false;
  const unsigned method = zlibStream[0];
  const unsigned flags = zlibStream[1];
  // Deflate with a 32 KiB window (with a smaller one, which distances zlib
  // refuses as too far back depends on how it is fed), no preset dictionary,
  // the header's check right.
  constexpr unsigned deflate32K = 0x78;
  constexpr unsigned presetDictionary = 0x20;
  if (method != deflate32K || (flags & presetDictionary) != 0 || (method * 256 + flags) % 31 != 0)
    return false;
  if (!kernels().inflateBlocks(
          zlibStream.subspan(headerBytes, zlibStream.size() - headerBytes - checksumBytes), out))
    return false;
  return libdeflate_adler32(1, out.data(), out.size()) ==
         base::LoadBe32(zlibStream.data() + zlibStream.size() - checksumBytes);
}

}  // namespace zip2apng::image::png
