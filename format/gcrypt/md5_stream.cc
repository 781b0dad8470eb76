// Incremental MD5 on libgcrypt: the Windows backend of
// format/md5_stream.h.
#include "format/md5_stream.h"

#include <gcrypt.h>

#include <cstdlib>

#include "format/gcrypt/gcrypt_init.h"

namespace velloran {

struct Md5Stream::State {
  gcry_md_hd_t md = nullptr;
  ~State() { gcry_md_close(md); }
};

Md5Stream::Md5Stream() : state_(std::make_unique<State>()) {
  // MD5 cannot fail to open short of a broken library or exhausted memory,
  // after which nothing can be verified safely.
  if (!EnsureGcrypt() || gcry_md_open(&state_->md, GCRY_MD_MD5, 0) != 0) std::abort();
}

Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(ConstByteSpan data) {
  if (!data.empty()) gcry_md_write(state_->md, data.data(), data.size());
}

Md5Digest Md5Stream::Finish() {
  const unsigned char* digest = gcry_md_read(state_->md, GCRY_MD_MD5);
  if (digest == nullptr) std::abort();
  Md5Digest out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  gcry_md_reset(state_->md);
  return out;
}

Md5Digest Md5Of(ConstByteSpan data) {
  Md5Stream md;
  md.Update(data);
  return md.Finish();
}

}  // namespace velloran
