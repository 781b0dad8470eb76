// The progress report every long operation gives, and its optional callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velloran {

struct ProgressEvent {
  std::string activity;  // Slovak description of the current step
  std::string path;      // item being worked on, may be empty
  int64_t done = 0;      // bytes done in this step
  int64_t total = 0;     // bytes of this step; 0 or less when unknown
};

// May be empty; engines call it only when present.
using ProgressFunc = std::function<void(const ProgressEvent&)>;

inline void Report(const ProgressFunc& fn, const ProgressEvent& ev) {
  if (fn) fn(ev);
}

}  // namespace velloran
