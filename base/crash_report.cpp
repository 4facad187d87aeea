#include "base/crash_report.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zip2apng::base {
namespace {

void writeAll(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(STDERR_FILENO, p, left);
    if (put <= 0) return;  // nowhere left to report to
    p += put;
    left -= static_cast<size_t>(put);
  }
}

// One line per frame: the function's name where the symbols allow, its
// address and the object it lives in.
std::string callStack() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::string out;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    Dl_info info{};
    std::string name = "??";
    std::string object = "??";
    if (::dladdr(frames[i], &info) != 0) {
      if (info.dli_fname != nullptr) object = info.dli_fname;
      if (info.dli_sname != nullptr) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
        name = status == 0 && demangled ? demangled.get() : info.dli_sname;
      }
    }
    char address[32];
    std::snprintf(address, sizeof address, " [%p]\n", frames[i]);
    out.append(name).append("\n\t").append(object).append(address);
  }
  return out;
}

}  // namespace

void Panic(const base::Error& err) {
  writeAll("panic: " + std::string(err.Text()) + "\n\n" + callStack());
  std::_Exit(2);
}

}  // namespace zip2apng::base
