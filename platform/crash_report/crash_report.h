// Ends the process on an error: "panic: <text>", an empty line, a dump of the
// call stack on standard error, then exit status 2.
#pragma once

#include "platform/errors/error.h"

namespace crash_report {

[[noreturn]] void Panic(const errors::Error& err);

}  // namespace crash_report
