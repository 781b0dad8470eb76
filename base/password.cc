// The in-memory password. OPENSSL_cleanse (SecureZeroMemory in the Windows
// build, which has no OpenSSL) overwrites the bytes, because a plain memset
// of memory about to be freed may be removed by the compiler.
#include "base/password.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <openssl/crypto.h>
#endif

namespace velloran {
namespace {

void Overwrite(char* bytes, size_t size) {
#ifdef _WIN32
  SecureZeroMemory(bytes, size);
#else
  OPENSSL_cleanse(bytes, size);
#endif
}

}  // namespace

void WipeString(std::string& text) {
  // The whole capacity: a string that shrank keeps older bytes past its end.
  if (text.capacity() > 0) Overwrite(text.data(), text.capacity());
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
