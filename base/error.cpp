/*
 * Defines the shared error that failed allocations and overflowing sizes return.
 */
#include "base/error.h"

namespace zip2apng::base {

constinit const Error ErrOutOfMemory{"out of memory"};

}  // namespace zip2apng::base
