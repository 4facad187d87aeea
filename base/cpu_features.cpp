#include "base/cpu_features.h"

namespace zip2apng::base {

bool HasCpuFeature(CpuFeature feature) {
  if (feature == CpuFeature::Portable) return true;
#if ZIP2APNG_WASM_KERNELS
  if (feature == CpuFeature::WasmSimd128) return true;
#endif
#if ZIP2APNG_X86_KERNELS
  // The features are read here rather than trusted to a static constructor,
  // since a table may be filled from another one (a benchmark's registration).
  __builtin_cpu_init();
  switch (feature) {
    case CpuFeature::Sse2:
      return __builtin_cpu_supports("sse2");
    case CpuFeature::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case CpuFeature::Sse41:
      return __builtin_cpu_supports("sse4.1");
    case CpuFeature::Avx2:
      return __builtin_cpu_supports("avx2");
    case CpuFeature::Bmi2:
      return __builtin_cpu_supports("bmi2");
    default:
      return false;
  }
#else
  return false;
#endif
}

}  // namespace zip2apng::base
