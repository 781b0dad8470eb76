// Incremental MD5 on OpenSSL's EVP interface: the Linux backend of
// format/md5_stream.h.
#include "format/md5_stream.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace velloran {

struct Md5Stream::State {
  EVP_MD_CTX* md = nullptr;
  ~State() { EVP_MD_CTX_free(md); }
  void Init() {
    // MD5 from the default provider cannot fail to initialise short of
    // memory exhaustion, after which nothing can be verified safely.
    if (EVP_DigestInit_ex(md, EVP_md5(), nullptr) != 1) std::abort();
  }
};

Md5Stream::Md5Stream() : state_(std::make_unique<State>()) {
  state_->md = EVP_MD_CTX_new();
  if (state_->md == nullptr) std::abort();
  state_->Init();
}

Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(ConstByteSpan data) {
  if (!data.empty()) EVP_DigestUpdate(state_->md, data.data(), data.size());
}

Md5Digest Md5Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->md, digest, &len) != 1 || len != 16) std::abort();
  state_->Init();
  Md5Digest out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  return out;
}

Md5Digest Md5Of(ConstByteSpan data) {
  Md5Stream md;
  md.Update(data);
  return md.Finish();
}

}  // namespace velloran
