// The sentinel errors of age encryption and decryption, each created once so
// that identity comparisons work.
#include "format/age_errors.h"

namespace velloran {

const Error& AgeHeaderInvalid() {
  static const Error e("invalid age header");
  return e;
}

const Error& WrongPassword() {
  static const Error e("incorrect passphrase");
  return e;
}

const Error& AgeNoMatch() {
  static const Error e("no identity matched any of the recipients");
  return e;
}

const Error& AgeHeaderMacMismatch() {
  static const Error e("age header MAC mismatch");
  return e;
}

const Error& AgePayloadDamaged() {
  static const Error e("age payload is damaged");
  return e;
}

}  // namespace velloran
