// Blocked and threaded sums of region products.
#include "par2/par2_sums.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "par2/par2_galois.h"

namespace velloran {
namespace {

// Bytes of a chunk: a destination chunk stays in the first-level cache
// while the sources' chunks are added into it.
constexpr size_t kChunkBytes = 4096;
// Destinations of one work item and sources added per round: the product
// tables of a round's item (kGroup × kSources × 128 bytes) and its source
// chunks stay in the second-level cache.
constexpr size_t kGroup = 32;
constexpr size_t kSources = 32;

struct Round {
  const uint8_t* const* src;
  size_t sources;
  const std::vector<uint8_t*>& dst;
  size_t size;
  const std::function<uint16_t(size_t, size_t)>& factor;
  size_t first;  // index of src[0] among all sources
  std::vector<GfNibbleTables> tables;  // [j * sources + s]
  std::vector<uint8_t> zero;           // [j * sources + s]: factor 0
  std::atomic<size_t> nextRow{0};
  std::atomic<size_t> nextItem{0};

  void BuildTables() {
    for (size_t j; (j = nextRow.fetch_add(1)) < dst.size();) {
      for (size_t s = 0; s < sources; ++s) {
        const uint16_t f = factor(j, first + s);
        zero[j * sources + s] = f == 0;
        GfNibbleTablesFor(f, tables[j * sources + s]);
      }
    }
  }

  // Each source chunk is copied into the vector layout once per item, each
  // destination chunk turned into it and back, so that every product in
  // between is only lookups.
  void AddItems() {
    const size_t chunks = (size + kChunkBytes - 1) / kChunkBytes;
    const size_t groups = (dst.size() + kGroup - 1) / kGroup;
    std::vector<uint8_t> split(sources * kChunkBytes);
    for (size_t item; (item = nextItem.fetch_add(1)) < chunks * groups;) {
      const size_t group = item / chunks, chunk = item % chunks;
      const size_t at = chunk * kChunkBytes;
      const size_t len = std::min(kChunkBytes, size - at);
      const size_t end = std::min(dst.size(), (group + 1) * kGroup);
      for (size_t s = 0; s < sources; ++s) GfSplitBlocks(src[s] + at, split.data() + s * kChunkBytes, len);
      for (size_t j = group * kGroup; j < end; ++j) {
        uint8_t* d = dst[j] + at;
        GfSplitBlocks(d, d, len);
        for (size_t s = 0; s < sources; ++s) {
          if (zero[j * sources + s]) continue;
          GfMulAddSplit(tables[j * sources + s], split.data() + s * kChunkBytes, d, len);
        }
        GfJoinBlocks(d, len);
      }
    }
  }
};

}  // namespace

void Par2StepBarrier::ArriveAndWait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t step = step_;
  if (++arrived_ == threads_) {
    arrived_ = 0;
    ++step_;
    done_.notify_all();
    return;
  }
  done_.wait(lock, [&] { return step_ != step; });
}

void Par2AddProducts(const std::vector<const uint8_t*>& src, const std::vector<uint8_t*>& dst, size_t size,
                     const std::function<uint16_t(size_t j, size_t s)>& factor, unsigned threads) {
  if (src.empty() || dst.empty() || size == 0) return;
  threads = std::max(threads, 1u);
  for (size_t first = 0; first < src.size(); first += kSources) {
    const size_t sources = std::min(kSources, src.size() - first);
    Round round{src.data() + first, sources, dst, size, factor, first, {}, {}};
    round.tables.resize(dst.size() * sources);
    round.zero.resize(dst.size() * sources);
    if (threads == 1) {
      round.BuildTables();
      round.AddItems();
      continue;
    }
    Par2StepBarrier tablesBuilt(threads);
    auto work = [&] {
      round.BuildTables();
      tablesBuilt.ArriveAndWait();
      round.AddItems();
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& th : pool) th.join();
  }
}

}  // namespace velloran
