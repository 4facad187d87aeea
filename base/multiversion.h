// Function multiversioning for the vector kernels: on x86-64 a function marked
// ZIP2APNG_AVX2_CLONES is also built for AVX2, and the loader picks the version
// the processor runs. Baseline x86-64 lacks the 32-bit multiplies, wide lanes
// and byte shuffles these kernels want. Other targets compile the function once
// for their own baseline (NEON on arm64), where the attribute does not exist.
// ZIP2APNG_HAS_AVX2_CLONES tells code that picks its shuffles by that.
// ZIP2APNG_BMI2_CLONES does the same for BMI2, whose shifts by a register and
// bit-field extracts (shrx, bzhi) shorten bit-at-a-time decoding loops.
//
// Kernels written with SSSE3 or AVX2 intrinsics exist on the same targets
// (ZIP2APNG_HAS_X86_KERNELS): each is built for its instruction set with
// ZIP2APNG_TARGET_SSSE3 or ZIP2APNG_TARGET_AVX2, and its caller runs it only
// where the processor has that set: a kernel offered as portable, SSSE3 and
// AVX2 versions, in that order, runs the first X86KernelVersions() of them.
#pragma once

#include <cstddef>

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define ZIP2APNG_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#define ZIP2APNG_HAS_AVX2_CLONES 1
#define ZIP2APNG_BMI2_CLONES __attribute__((target_clones("bmi2", "default")))
#define ZIP2APNG_HAS_X86_KERNELS 1
#define ZIP2APNG_TARGET_SSSE3 __attribute__((target("ssse3")))
#define ZIP2APNG_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZIP2APNG_AVX2_CLONES
#define ZIP2APNG_HAS_AVX2_CLONES 0
#define ZIP2APNG_BMI2_CLONES
#define ZIP2APNG_HAS_X86_KERNELS 0
#endif

namespace zip2apng::base {

#if ZIP2APNG_HAS_X86_KERNELS
// How many of the versions portable, SSSE3, AVX2 this processor runs: 1 to 3.
// The features are filled in first, in case this runs from a static
// constructor (a benchmark's registration) ahead of the one that does so.
inline size_t X86KernelVersions() {
  static const size_t count = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 3 : __builtin_cpu_supports("ssse3") ? 2 : 1;
  }();
  return count;
}
#endif

}  // namespace zip2apng::base
