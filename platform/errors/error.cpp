/*
 * Defines three shared error values, each made from its message text.
 */
#include "platform/errors/error.h"

namespace errors {

const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");
const Error ErrOutOfMemory = Error::New("out of memory");

}  // namespace errors
