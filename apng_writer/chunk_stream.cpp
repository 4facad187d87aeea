#include "apng_writer/apng_writer.h"

namespace apng_writer {

errors::Error EncodeAnimation(streams::ByteSink&, const Animation&) {
  return errors::Error::New("apng: not implemented");
}

}  // namespace apng_writer
