// Incremental SHA-256 on OpenSSL's EVP interface: the Linux backend of
// format/sha256_stream.h.
#include "format/sha256_stream.h"

#include <atomic>

#include <openssl/evp.h>

#include <cstdlib>

#include "format/ids.h"

namespace velloran {
namespace {

std::atomic<int64_t> bytesHashed{0};

}  // namespace

struct Sha256Stream::State {
  EVP_MD_CTX* md = nullptr;
  ~State() { EVP_MD_CTX_free(md); }
  void Init() {
    // SHA-256 from the default provider cannot fail to initialise short of
    // memory exhaustion, after which nothing can be verified safely.
    if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) std::abort();
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->md = EVP_MD_CTX_new();
  if (state_->md == nullptr) std::abort();
  state_->Init();
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(ConstByteSpan data) {
  if (data.empty()) return;
  EVP_DigestUpdate(state_->md, data.data(), data.size());
  bytesHashed.fetch_add(static_cast<int64_t>(data.size()), std::memory_order_relaxed);
}

int64_t Sha256BytesHashed() { return bytesHashed.load(std::memory_order_relaxed); }

std::string Sha256Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->md, digest, &len);
  state_->Init();
  return HexLower(ConstByteSpan(digest, len));
}

}  // namespace velloran
