// SHA-256 on a worker thread; see async_sha256.h.
//
// The two threads hand buffers over under one mutex. A thread that finds
// nothing to do first yields for a short while before it sleeps on the
// condition variable: a sleeping thread is woken onto the waker's core by
// the scheduler and the two then share one core, which on a busy machine
// cost the whole gain; a yielding thread keeps its own core.
#include "format/async_sha256.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace velloran {
namespace {

// Under half the time one buffer takes to hash: enough to bridge the usual
// gap between two hand-overs, little waste when the other side is much
// slower (encryption, a slow source or medium). Measured: longer yielding
// gained nothing and cost system time.
constexpr auto kYieldBeforeSleep = std::chrono::microseconds(300);

}  // namespace

AsyncSha256::AsyncSha256() = default;

AsyncSha256::~AsyncSha256() { Stop(); }

void AsyncSha256::Update(ConstByteSpan data) {
  while (!data.empty()) {
    if (filling_.capacity() < kBufferBytes) filling_.reserve(kBufferBytes);
    const size_t take = std::min(data.size(), kBufferBytes - filling_.size());
    filling_.insert(filling_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    if (filling_.size() == kBufferBytes) Submit();
  }
}

template <class Ready>
void AsyncSha256::Await(std::unique_lock<std::mutex>& lock, bool& sleeping, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kYieldBeforeSleep;
  while (!ready() && std::chrono::steady_clock::now() < until) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  if (ready()) return;
  sleeping = true;
  changed_.wait(lock, ready);
  sleeping = false;
}

void AsyncSha256::Submit() {
  if (!threaded_) {
    {
      std::lock_guard lock(mu_);
      buffers_ = 1;
      closing_ = false;
    }
    try {
      worker_ = std::thread([this] { Work(); });
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the caller hashes.
      digest_.Update(filling_);
      filling_.clear();
      return;
    }
  }
  std::unique_lock lock(mu_);
  full_.push_back(std::move(filling_));
  if (workerSleeps_) changed_.notify_all();
  if (free_.empty() && buffers_ < kBuffers) {
    ++buffers_;
    lock.unlock();
    filling_ = std::vector<uint8_t>();
    filling_.reserve(kBufferBytes);
    return;
  }
  Await(lock, callerSleeps_, [this] { return !free_.empty(); });
  filling_ = std::move(free_.front());
  free_.pop_front();
}

void AsyncSha256::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    Await(lock, workerSleeps_, [this] { return !full_.empty() || closing_; });
    if (full_.empty()) return;
    std::vector<uint8_t> buffer = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    digest_.Update(buffer);
    buffer.clear();
    lock.lock();
    free_.push_back(std::move(buffer));
    if (callerSleeps_) changed_.notify_all();
  }
}

void AsyncSha256::Stop() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mu_);
    full_.clear();
    closing_ = true;
    changed_.notify_all();
  }
  worker_.join();
  threaded_ = false;
}

std::string AsyncSha256::Finish() {
  if (threaded_) {
    {
      std::lock_guard lock(mu_);
      if (!filling_.empty()) full_.push_back(std::move(filling_));
      closing_ = true;
      changed_.notify_all();
    }
    worker_.join();  // the worker has hashed every queued buffer
    threaded_ = false;
    std::lock_guard lock(mu_);
    filling_ = std::vector<uint8_t>();
    free_.clear();
  } else {
    digest_.Update(filling_);
  }
  filling_.clear();
  return digest_.Finish();
}

}  // namespace velloran
