// SHA-256 on a worker thread; see async_sha256.h.
#include "format/async_sha256.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velloran {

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
  changed_.notify_all();
  if (free_.empty() && buffers_ < kBuffers) {
    ++buffers_;
    lock.unlock();
    filling_ = std::vector<uint8_t>();
    filling_.reserve(kBufferBytes);
    return;
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = std::move(free_.front());
  free_.pop_front();
}

void AsyncSha256::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || closing_; });
    if (full_.empty()) return;
    std::vector<uint8_t> buffer = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    digest_.Update(buffer);
    buffer.clear();
    lock.lock();
    free_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

void AsyncSha256::Stop() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mu_);
    full_.clear();
    closing_ = true;
  }
  changed_.notify_all();
  worker_.join();
  threaded_ = false;
}

std::string AsyncSha256::Finish() {
  if (threaded_) {
    {
      std::lock_guard lock(mu_);
      if (!filling_.empty()) full_.push_back(std::move(filling_));
      closing_ = true;
    }
    changed_.notify_all();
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
