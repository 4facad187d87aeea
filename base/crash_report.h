// Ends the process on an error: "panic: <text>", an empty line, a dump of the
// call stack on standard error, then exit status 2.
#pragma once

#include "base/error.h"

namespace zip2apng::base {

[[noreturn]] void Panic(const base::Error& err);

}  // namespace zip2apng::base
