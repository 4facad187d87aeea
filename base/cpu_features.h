// The processor features that vector kernels are chosen by, and the one switch
// that forces the portable kernels. Each module that has vector kernels keeps
// one table of them, filled once through BestKernel from candidates that each
// name the feature they need; the portable candidate needs none, comes first
// and is the reference the others are tested against.
//
// Architecture kernels live beside the portable ones in *_x86.cpp (and
// *_neon.cpp) files, each function built for its instruction set with
// ZIP2APNG_TARGET_*, and in *_wasm.cpp files, which the module's -msimd128
// builds; a build with ZIP2APNG_PORTABLE_KERNELS compiles none of them, so
// every table holds its portable versions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if !defined(ZIP2APNG_PORTABLE_KERNELS) && defined(__x86_64__) && defined(__GNUC__)
#define ZIP2APNG_X86_KERNELS 1
#define ZIP2APNG_TARGET_SSE2 __attribute__((target("sse2")))
#define ZIP2APNG_TARGET_SSSE3 __attribute__((target("ssse3")))
#define ZIP2APNG_TARGET_SSE41 __attribute__((target("sse4.1")))
#define ZIP2APNG_TARGET_AVX2 __attribute__((target("avx2")))
#define ZIP2APNG_TARGET_BMI2 __attribute__((target("bmi2")))
#else
#define ZIP2APNG_X86_KERNELS 0
#endif

// WebAssembly's SIMD128 is an instruction set of the whole module (-msimd128):
// a runtime that loads the module runs it, so there is nothing to detect.
#if !defined(ZIP2APNG_PORTABLE_KERNELS) && defined(__wasm_simd128__)
#define ZIP2APNG_WASM_KERNELS 1
#else
#define ZIP2APNG_WASM_KERNELS 0
#endif

namespace zip2apng::base {

// Instruction sets a kernel can be built for. `Portable` is plain C++ that
// every target runs.
enum class CpuFeature : uint8_t { Portable, Sse2, Ssse3, Sse41, Avx2, Bmi2, Neon, WasmSimd128 };

// Whether this processor runs code built for `feature`. False for every
// feature but Portable in a portable-kernels build and on targets that have no
// kernels for it. Not installed, but exported from a shared build: the
// decoders and the writer take it from the shared base library.
#pragma GCC visibility push(default)
bool HasCpuFeature(CpuFeature feature);
#pragma GCC visibility pop

// One candidate of a kernel: a name for tests and benchmarks, the feature its
// code needs, and the function.
template <typename Kernel>
struct KernelVersion {
  const char* name;
  CpuFeature needs;
  Kernel run;
};

// The candidates this processor runs, in the order given: the portable one
// first. Tests and benchmarks run each of them.
template <typename Kernel>
std::vector<KernelVersion<Kernel>> RunnableKernels(std::span<const KernelVersion<Kernel>> all) {
  std::vector<KernelVersion<Kernel>> runnable;
  for (const KernelVersion<Kernel>& version : all)
    if (HasCpuFeature(version.needs)) runnable.push_back(version);
  return runnable;
}

// The last candidate this processor runs: candidates are listed from the
// portable one to the fastest, so this is the one the table takes.
template <typename Kernel>
Kernel BestKernel(std::span<const KernelVersion<Kernel>> all) {
  Kernel best = all.front().run;
  for (const KernelVersion<Kernel>& version : all)
    if (HasCpuFeature(version.needs)) best = version.run;
  return best;
}

}  // namespace zip2apng::base
