// The Reed-Solomon sums of PAR2 over whole slices, shared out over threads
// and cut to the processor's caches: dst[j] ^= sum over s of
// factor(j, s) * src[s]. The encoder adds input slices into recovery
// slices with it, the repair adds intact slices into the sums of the
// recovery slices and the sums into the rebuilt slices.
//
// The regions are cut into chunks of a few KiB; one work item is one chunk
// of a group of destinations, to which every source chunk is added while
// the destination chunk stays in the first-level cache and the sources in
// the second. Threads take the items one after another, so even one
// destination keeps every thread busy. The product tables of all factor
// pairs are built first, by the same threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace velloran {

// `size` is even; every src and dst region holds `size` bytes, and no dst
// region overlaps another region. `threads` 0 counts as 1.
void Par2AddProducts(const std::vector<const uint8_t*>& src, const std::vector<uint8_t*>& dst, size_t size,
                     const std::function<uint16_t(size_t j, size_t s)>& factor, unsigned threads);

// The threads of one computation meet here between its steps: each call
// returns once all `threads` have called it; it can be used again at once.
// Made of a mutex and a condition variable, which every build of ours
// has working (std::barrier hangs in the Windows build).
class Par2StepBarrier {
 public:
  explicit Par2StepBarrier(unsigned threads) : threads_(threads) {}
  void ArriveAndWait();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  unsigned threads_;
  unsigned arrived_ = 0;
  uint64_t step_ = 0;
};

}  // namespace velloran
