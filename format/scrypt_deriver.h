// scrypt derivations of one passphrase made ahead of their use on worker
// threads, so that the seconds each costs at the real work factor overlap
// other work (the source digest, the writing and reading of the previous
// package) instead of adding up.
//
// A derivation is requested for a known salt (a file to be read) or for a
// fresh random salt (a file to be written; every request draws its own, so
// no salt ever serves two files) and taken once by its ticket. At most
// `threads` derivations run at once on workers, the oldest request first:
// each holds 2^workFactor KiB of memory while it runs. Taking one that no
// worker has started runs it on the caller's thread; a worker that cannot
// be started leaves its requests to the callers. The passphrase and every
// key are wiped when the deriver goes; requests not started by then are
// dropped, and running ones are waited for.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "format/age_crypto.h"

namespace velloran {

class ScryptDeriver {
 public:
  using Salt = std::array<uint8_t, kAgeSaltSize>;

  ScryptDeriver(std::string_view passphrase, size_t threads);
  ~ScryptDeriver();
  ScryptDeriver(const ScryptDeriver&) = delete;
  ScryptDeriver& operator=(const ScryptDeriver&) = delete;

  // Queues a derivation for `salt`, or for a fresh salt without one.
  size_t Request(std::optional<Salt> salt, int workFactor);
  // The derivation of `ticket`, once; waits for a running one.
  Result<AgeScryptDerivation> Take(size_t ticket);

 private:
  enum class State { kQueued, kRunning, kDone };
  struct Job {
    std::optional<Salt> salt;
    int workFactor = 0;
    State state = State::kQueued;
    std::optional<Result<AgeScryptDerivation>> result;
  };

  Result<AgeScryptDerivation> Derive(const Job& job) const;
  void StartWorkers();  // with mu_ held
  void Work();

  SecretBytes passphrase_;
  const size_t threads_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<size_t, Job> jobs_;  // guarded by mu_
  size_t next_ = 0;             // guarded by mu_
  size_t idle_ = 0;             // workers waiting for a request, guarded by mu_
  bool stopping_ = false;       // guarded by mu_
  std::vector<std::thread> workers_;
};

}  // namespace velloran
