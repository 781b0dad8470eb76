// The error identities of the TAR facility.
#include "format/tar_header.h"

namespace velloran {

const Error& TarInvalidHeader() {
  static const Error e("archive/tar: invalid tar header");
  return e;
}

const Error& TarUnexpectedEof() {
  static const Error e("unexpected EOF");
  return e;
}

}  // namespace velloran
