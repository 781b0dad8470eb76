// A SHA-256 computed on a worker thread, for a pass whose bytes feed two
// digests at once (the whole package file beside its members): the caller
// keeps one core busy with its own work while another hashes.
//
// Update copies the bytes into one of a few fixed buffers and hands full
// buffers to the worker; when every buffer is queued it waits, so memory
// stays at kBuffers * kBufferBytes whatever the input size. Below
// kBufferBytes in total no thread is started: short inputs are hashed on the
// caller's thread when Finish is called. If a thread cannot be started the
// hashing continues on the caller's thread. Not for use by more than one
// caller thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "format/sha256_stream.h"

namespace velloran {

class AsyncSha256 {
 public:
  static constexpr size_t kBufferBytes = 1 << 20;
  static constexpr size_t kBuffers = 8;

  AsyncSha256();
  // Stops and joins the worker; a digest not taken is discarded.
  ~AsyncSha256();
  AsyncSha256(const AsyncSha256&) = delete;
  AsyncSha256& operator=(const AsyncSha256&) = delete;

  void Update(ConstByteSpan data);
  // The digest text of everything given since the start or the last
  // Finish; the worker is joined and the stream starts anew.
  std::string Finish();

 private:
  void Submit();  // hands the filling buffer to the worker
  void Work();
  void Stop();
  // Waits with `lock` held until `ready`, marking `sleeping` while blocked.
  template <class Ready>
  void Await(std::unique_lock<std::mutex>& lock, bool& sleeping, Ready ready);

  Sha256Stream digest_;  // the worker's alone while it runs
  std::vector<uint8_t> filling_;
  std::vector<std::vector<uint8_t>> spare_;  // caller side, taken from free_
  std::thread worker_;
  bool threaded_ = false;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> full_;  // guarded by mu_
  std::deque<std::vector<uint8_t>> free_;  // guarded by mu_
  size_t buffers_ = 0;                     // allocated so far, guarded by mu_
  bool closing_ = false;                   // guarded by mu_
  bool callerSleeps_ = false;              // guarded by mu_
  bool workerSleeps_ = false;              // guarded by mu_
};

}  // namespace velloran
