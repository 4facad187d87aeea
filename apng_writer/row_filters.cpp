// The row filters' strategies and the portable versions of their kernels; the
// table of the kernels that run.
#include "apng_writer/row_filters.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "apng_writer/row_filter_steps.h"

namespace zip2apng::apng_writer {
namespace {

template <FilterType type>
uint64_t filterPortable(const uint8_t* row, const uint8_t* above, size_t bytes, size_t distance,
                        uint8_t* out) {
  return filter_steps::FilterSpan<type>(row, above, 0, bytes, distance, out);
}

template <FilterType type>
constexpr base::KernelVersion<FilterKernel> filterVersions[] = {
    {"portable", base::CpuFeature::Portable, filterPortable<type>},
#if ZIP2APNG_X86_KERNELS
    {"avx2", base::CpuFeature::Avx2, FilterAvx2<type>},
#endif
#if ZIP2APNG_WASM_KERNELS
    {"wasm_simd128", base::CpuFeature::WasmSimd128, FilterWasmSimd128<type>},
#endif
};

// The filter type of a strategy that has one for every row.
std::optional<FilterType> fixedTypeOf(RowFilter filter) {
  switch (filter) {
    case RowFilter::None:
      return FilterType::None;
    case RowFilter::Sub:
      return FilterType::Sub;
    case RowFilter::Up:
      return FilterType::Up;
    case RowFilter::Average:
      return FilterType::Average;
    case RowFilter::Paeth:
      return FilterType::Paeth;
    case RowFilter::MinimumSum:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::span<const base::KernelVersion<FilterKernel>> FilterVersions(FilterType type) {
  using enum FilterType;
  static constexpr std::array<std::span<const base::KernelVersion<FilterKernel>>, filterTypes>
      byType = {filterVersions<None>, filterVersions<Sub>, filterVersions<Up>,
                filterVersions<Average>, filterVersions<Paeth>};
  return byType[static_cast<size_t>(type)];
}

const FilterKernels& ChosenFilterKernels() {
  static const FilterKernels chosen = [] {
    FilterKernels best{};
    for (size_t t = 0; t < filterTypes; ++t) {
      best.byType[t] = base::BestKernel(FilterVersions(static_cast<FilterType>(t)));
    }
    return best;
  }();
  return chosen;
}

size_t FilterDistanceOf(EncodingKind kind) { return std::max<size_t>(1, BitsPerPixelOf(kind) / 8); }

size_t FilterScratchBytes(size_t rowBytes) { return (filterTypes + 1) * rowBytes; }

void FilterScanlines(std::span<const uint8_t> raw, const FrameGeometry& geometry, size_t distance,
                     RowFilter filter, std::span<uint8_t> scratch, std::span<uint8_t> filtered) {
  const size_t rowBytes = geometry.rowBytes;
  const size_t bytes = rowBytes - 1;
  const FilterKernels& kernels = ChosenFilterKernels();
  uint8_t* zeros = scratch.data() + filterTypes * rowBytes;
  std::memset(zeros, 0, rowBytes);
  const std::optional<FilterType> fixed = fixedTypeOf(filter);
  for (size_t r = 0; r < geometry.height; ++r) {
    const uint8_t* row = raw.data() + r * rowBytes + 1;
    const uint8_t* above = r == 0 ? zeros : row - rowBytes;
    uint8_t* out = filtered.data() + r * rowBytes;
    if (fixed) {
      out[0] = static_cast<uint8_t>(*fixed);
      kernels.byType[static_cast<size_t>(*fixed)](row, above, bytes, distance, out + 1);
      continue;
    }
    // The first type of the smallest cost. Average is left out: where it
    // has the smallest sum its bytes still compress worse than the next
    // type's, by a few tenths of a per cent on photographs and drawings alike
    // (as Pillow leaves it out), and it is the dearest kernel but Paeth.
    size_t best = 0;
    uint64_t bestCost = UINT64_MAX;
    for (size_t t = 0; t < filterTypes; ++t) {
      if (static_cast<FilterType>(t) == FilterType::Average) continue;
      const uint64_t cost =
          kernels.byType[t](row, above, bytes, distance, scratch.data() + t * rowBytes);
      if (cost < bestCost) {
        best = t;
        bestCost = cost;
      }
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, scratch.data() + best * rowBytes, bytes);
  }
}

}  // namespace zip2apng::apng_writer
