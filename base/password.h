// A password held only in memory.
//
// A password typed by the operator exists only in memory: it is never
// logged, written or shown, and every copy this program makes of it is
// overwritten when it is dropped, on every way out of a flow.
#pragma once

#include <string>
#include <string_view>

namespace velloran {

// A password held only in memory and wiped when dropped. Movable, not
// copyable, so that no stray copy outlives its owner.
class Password {
 public:
  Password() = default;
  // Takes `text` and wipes the caller's copy.
  explicit Password(std::string& text);
  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  ~Password();

  std::string_view view() const { return value_; }
  bool empty() const { return value_.empty(); }
  // Overwrites and forgets the password at once.
  void Wipe();

 private:
  std::string value_;
};

// Overwrites the bytes of `text` and empties it.
void WipeString(std::string& text);

}  // namespace velloran
