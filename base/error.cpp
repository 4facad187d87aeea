#include "base/error.h"

namespace zip2apng::base {

constinit const Error ErrEOF{"EOF"};
constinit const Error ErrUnexpectedEOF{"unexpected EOF"};
constinit const Error ErrOutOfMemory{"out of memory"};

}  // namespace zip2apng::base
