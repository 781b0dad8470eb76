// The in-memory password, overwritten by SecureWipe before its memory is
// released or reused.
#include "base/password.h"

#include "base/secure_wipe.h"

namespace velloran {

void WipeString(std::string& text) {
  // The whole capacity: a string that shrank keeps older bytes past its end.
  if (text.capacity() > 0) SecureWipe(text.data(), text.capacity());
  text.clear();
}

Password::Password(std::string& text) {
  value_.reserve(text.size());
  value_.assign(text);
  WipeString(text);
}

Password::Password(Password&& other) noexcept {
  // Copy, then wipe the source: moving a short string copies its bytes and
  // leaves them in the moved-from object.
  value_.reserve(other.value_.size());
  value_.assign(other.value_);
  other.Wipe();
}

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    Wipe();
    value_.reserve(other.value_.size());
    value_.assign(other.value_);
    other.Wipe();
  }
  return *this;
}

Password::~Password() { Wipe(); }

void Password::Wipe() { WipeString(value_); }

}  // namespace velloran
