// Ends the process on an error: "panic: <text>", an empty line, a dump of the
// call stack on standard error, then exit status 2.
#pragma once

#include "base/error.h"

// Not installed, but exported from a shared build: the converter takes it from
// the shared base library.
#pragma GCC visibility push(default)
namespace zip2apng::base {

[[noreturn]] void Panic(const base::Error& err);

}  // namespace zip2apng::base
#pragma GCC visibility pop
