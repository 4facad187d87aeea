// PNG's row filters for the writer: the scanlines a frame's rows give under a
// filter strategy (apng_writer/levels.h), and the vector kernels that filter
// one row, with every version of each (the portable reference in
// row_filters.cpp, the x86 ones in row_filters_x86.cpp, the WebAssembly
// ones in row_filters_wasm.cpp) and the one table of
// those that run, filled once from the processor's features.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "apng_writer/frame_data.h"
#include "apng_writer/levels.h"
#include "base/cpu_features.h"

namespace zip2apng::apng_writer {

// PNG's filter types, the byte that leads each scanline.
enum class FilterType : uint8_t { None, Sub, Up, Average, Paeth };
inline constexpr size_t filterTypes = 5;

// Filters the `bytes` bytes of one scanline (those after its filter byte) into
// `out`: each byte less its predictor from the byte `distance` before it in
// `row` (the bytes of a pixel, at least 1; zero before the row's start), the
// byte above it in `above` (the previous row's unfiltered bytes, zeros for the
// first row) and the one `distance` before that. Returns the sum of the
// output bytes' magnitudes, each read as signed (MinimumSum's cost).
using FilterKernel = uint64_t (*)(const uint8_t* row, const uint8_t* above, size_t bytes,
                                  size_t distance, uint8_t* out);

// Every version this build holds of the kernel for `type`, the portable
// reference first and the fastest last; base::RunnableKernels gives those the
// processor runs.
std::span<const base::KernelVersion<FilterKernel>> FilterVersions(FilterType type);

// The version of each filter type's kernel that runs, indexed by FilterType.
struct FilterKernels {
  std::array<FilterKernel, filterTypes> byType;
};

// The table, filled on first use with the best version of each kernel
// (base::BestKernel).
const FilterKernels& ChosenFilterKernels();

// The bytes between a byte and the one it is predicted from: a pixel's, or 1
// for pixels of fewer than 8 bits.
size_t FilterDistanceOf(EncodingKind kind);

// Room for FilterScanlines' work on rows of `rowBytes`: a candidate row for
// each filter type and a row of zeros above the first.
size_t FilterScratchBytes(size_t rowBytes);

// Writes `raw` (geometry's unfiltered scanlines, filter bytes 0) into
// `filtered` (as long) under `filter`, every row led by the type it was
// filtered with. `scratch` holds FilterScratchBytes(geometry.rowBytes).
void FilterScanlines(std::span<const uint8_t> raw, const FrameGeometry& geometry, size_t distance,
                     RowFilter filter, std::span<uint8_t> scratch, std::span<uint8_t> filtered);

#if ZIP2APNG_X86_KERNELS
// The x86 versions (row_filters_x86.cpp), by FilterType.
template <FilterType type>
ZIP2APNG_TARGET_AVX2 uint64_t FilterAvx2(const uint8_t* row, const uint8_t* above, size_t bytes,
                                         size_t distance, uint8_t* out);
#endif

#if ZIP2APNG_WASM_KERNELS
// The WebAssembly SIMD128 versions (row_filters_wasm.cpp), by FilterType.
template <FilterType type>
uint64_t FilterWasmSimd128(const uint8_t* row, const uint8_t* above, size_t bytes, size_t distance,
                           uint8_t* out);
#endif

}  // namespace zip2apng::apng_writer
