// The in-memory password. OPENSSL_cleanse overwrites the bytes, because a
// plain memset of memory about to be freed may be removed by the compiler.
#include "base/password.h"

#include <openssl/crypto.h>

namespace velloran {

void WipeString(std::string& text) {
  // The whole capacity: a string that shrank keeps older bytes past its end.
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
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
