#include "base/error.h"

namespace zip2apng::base {

const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");
const Error ErrOutOfMemory = Error::New("out of memory");

}  // namespace zip2apng::base
