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
  static const auto pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The whole pages inside the span: its start rounded up, its end down.
  const size_t start = reinterpret_cast<uintptr_t>(bytes.data()) % pageBytes;
  const size_t head = start == 0 ? 0 : pageBytes - start;
  const size_t tail = (start + bytes.size()) % pageBytes;
  // A kernel older than 5.14 refuses the advice; the pages then fault as they are written.
  if (bytes.size() > head + tail)
    madvise(bytes.data() + head, bytes.size() - head - tail, MADV_POPULATE_WRITE);
#else
  (void)bytes;
#endif
}

}  // namespace zip2apng::base
