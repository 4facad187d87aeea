#include "base/prefault.h"

#include <cstddef>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zip2apng::base {

void PrefaultForWriting(std::span<uint8_t> bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr size_t smallest = 64 * 1024;
  if (bytes.size() < smallest) return;
  static const auto pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t first = (start + pageBytes - 1) & ~(pageBytes - 1);
  const uintptr_t end = (start + bytes.size()) & ~(pageBytes - 1);
  // A kernel older than 5.14 refuses the advice; the pages then fault as they are written.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)bytes;
#endif
}

}  // namespace zip2apng::base
