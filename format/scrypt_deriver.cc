// Derivations ahead of use; see scrypt_deriver.h.
#include "format/scrypt_deriver.h"

#include <system_error>
#include <utility>

namespace velloran {

ScryptDeriver::ScryptDeriver(std::string_view passphrase, size_t threads)
    : passphrase_(AsBytes(passphrase)), threads_(threads) {}

ScryptDeriver::~ScryptDeriver() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joining happens with mu_ released, since a worker needs it to store its result and to see
  // stopping_; a derivation already running is finished first.
  for (std::thread& t : workers_) t.join();
}

Result<AgeScryptDerivation> ScryptDeriver::Derive(const Job& job) const {
  const std::string_view passphrase(reinterpret_cast<const char*>(passphrase_.data()), passphrase_.size());
  if (job.salt) return DeriveAgeScryptKey(passphrase, *job.salt, job.workFactor);
  return DeriveFreshAgeScryptKey(passphrase, job.workFactor);
}

size_t ScryptDeriver::Request(std::optional<Salt> salt, int workFactor) {
  size_t ticket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Tickets count up from 0 and key the ordered map, so map order is request order.
    ticket = next_++;
    Job& job = jobs_[ticket];
    job.salt = salt;
    job.workFactor = workFactor;
    StartWorkers();
  }
  changed_.notify_all();
  return ticket;
}

void ScryptDeriver::StartWorkers() {
  // An idle worker is reused before a thread is added; with threads_ at 0 none ever starts and
  // Take derives everything.
  if (idle_ > 0 || workers_.size() >= threads_) return;
  try {
    workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // The callers derive what no worker takes.
  }
}

void ScryptDeriver::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    auto it = jobs_.begin();
    while (it != jobs_.end() && it->second.state != State::kQueued) ++it;
    // Tested before a job is claimed, so queued jobs are dropped at shutdown.
    if (stopping_) return;
    if (it == jobs_.end()) {
      ++idle_;
      // No predicate is needed: after any wake-up, even a spurious one, the loop scans jobs_
      // again.
      changed_.wait(lock);
      --idle_;
      continue;
    }
    Job& job = it->second;  // map nodes stay where they are
    // Claimed before unlocking, so neither Take nor another worker derives the same job.
    job.state = State::kRunning;
    lock.unlock();
    Result<AgeScryptDerivation> derived = Derive(job);
    lock.lock();
    job.result.emplace(std::move(derived));
    job.state = State::kDone;
    // Workers and Take callers wait on the same condition, so waking just one could miss the
    // caller this result is for.
    changed_.notify_all();
  }
}

Result<AgeScryptDerivation> ScryptDeriver::Take(size_t ticket) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = jobs_.find(ticket);
  if (it == jobs_.end()) return Fail(Error("scrypt: unknown derivation"));
  Job& job = it->second;
  if (job.state == State::kQueued) {
    // Marked running so that workers skip it while mu_ is released.
    job.state = State::kRunning;
    lock.unlock();
    Result<AgeScryptDerivation> derived = Derive(job);
    lock.lock();
    jobs_.erase(ticket);
    return derived;
  }
  changed_.wait(lock, [&] { return job.state == State::kDone; });
  Result<AgeScryptDerivation> derived = std::move(*job.result);
  jobs_.erase(ticket);
  return derived;
}

}  // namespace velloran
