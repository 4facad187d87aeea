#include "base/prefault.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "base/byte_buffer.h"

namespace zip2apng::base {
namespace {

constexpr size_t bufferBytes = 4 << 20;

TEST(PrefaultForWriting, KeepsTheBytes) {
  auto [buffer, err] = ByteBuffer::Zeroed(bufferBytes);
  ASSERT_FALSE(err);
  // Written at the ends and in between, with an unaligned start and end.
  for (size_t i = 0; i < bufferBytes; i += 4093) buffer[i] = static_cast<uint8_t>(i / 4093 + 1);
  PrefaultForWriting(buffer.span().subspan(3, bufferBytes - 5));
  for (size_t i = 0; i < bufferBytes; ++i)
    ASSERT_EQ(buffer[i], i % 4093 == 0 ? static_cast<uint8_t>(i / 4093 + 1) : 0) << "byte " << i;
  PrefaultForWriting({});  // nothing to back
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Linux 5.14 and later back the pages at once (emulators may ignore the advice,
// so the check runs natively on x86-64 only).
bool kernelBacksPages() {
#if defined(__linux__) && defined(__x86_64__)
  utsname name{};
  unsigned major = 0, minor = 0;
  return uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
         (major > 5 || (major == 5 && minor >= 14));
#else
  return false;
#endif
}

TEST(PrefaultForWriting, WritingBackedPagesTakesNoFaults) {
  if (!kernelBacksPages()) GTEST_SKIP() << "this system does not back pages on advice";
  auto [buffer, err] = ByteBuffer::Zeroed(bufferBytes);
  ASSERT_FALSE(err);
  PrefaultForWriting(buffer.span());
  const long before = minorFaults();
  std::iota(buffer.data(), buffer.data() + bufferBytes, uint8_t{0});
  const long taken = minorFaults() - before;
  // Not none: an address sanitizer's shadow of the buffer, an eighth of its
  // size, is faulted in as it is written.
  const long pages = bufferBytes / 4096;
  EXPECT_LT(taken, pages / 4) << "of " << pages << " pages";
}

}  // namespace
}  // namespace zip2apng::base
