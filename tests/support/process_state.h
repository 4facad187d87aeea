// Guards for the process-wide state a test must change in code, having no
// environment form that CTest could set instead: each sets the state for its
// life and puts back what was there before.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

namespace zip2apng::test_support {

// The file mode creation mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The disposition of one signal (SIG_IGN, SIG_DFL or a handler).
class ScopedSignalDisposition {
 public:
  ScopedSignalDisposition(int signal, void (*disposition)(int)) : signal_(signal) {
    struct sigaction wanted {};
    wanted.sa_handler = disposition;
    ::sigemptyset(&wanted.sa_mask);
    if (::sigaction(signal_, &wanted, &previous_) != 0) std::abort();
  }
  ~ScopedSignalDisposition() { ::sigaction(signal_, &previous_, nullptr); }
  ScopedSignalDisposition(const ScopedSignalDisposition&) = delete;
  ScopedSignalDisposition& operator=(const ScopedSignalDisposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

}  // namespace zip2apng::test_support
