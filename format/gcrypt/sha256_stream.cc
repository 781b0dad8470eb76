// Incremental SHA-256 on libgcrypt: the Windows backend of
// format/sha256_stream.h.
#include "format/sha256_stream.h"

#include <gcrypt.h>

#include <atomic>
#include <cstdlib>

#include "format/gcrypt/gcrypt_init.h"
#include "format/ids.h"

namespace velloran {
namespace {

std::atomic<int64_t> bytesHashed{0};

}  // namespace

struct Sha256Stream::State {
  gcry_md_hd_t md = nullptr;
  ~State() { gcry_md_close(md); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  // SHA-256 cannot fail to open short of a broken library or exhausted
  // memory, after which nothing can be verified safely.
  if (!EnsureGcrypt() || gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0) std::abort();
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(ConstByteSpan data) {
  if (data.empty()) return;
  gcry_md_write(state_->md, data.data(), data.size());
  bytesHashed.fetch_add(static_cast<int64_t>(data.size()), std::memory_order_relaxed);
}

int64_t Sha256BytesHashed() { return bytesHashed.load(std::memory_order_relaxed); }

std::string Sha256Stream::Finish() {
  const unsigned char* digest = gcry_md_read(state_->md, GCRY_MD_SHA256);
  std::string text = HexLower(ConstByteSpan(digest, 32));
  gcry_md_reset(state_->md);
  return text;
}

}  // namespace velloran
