// Shared parts of the benchmark programs that write packages: a writer that
// hashes and counts what passes through it, incompressible filler bytes,
// STANDARD jobs of filler packages and the password of PRIVATE packages
// from the environment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/storage.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "format/sha256_stream.h"

namespace velloran::bench {

// Hashes and counts what passes to the file.
class HashingWriter final : public Writer {
 public:
  explicit HashingWriter(Writer& out) : out_(out) {}
  Status Write(ConstByteSpan data) override {
    sha.Update(data);
    size += static_cast<int64_t>(data.size());
    return out_.Write(data);
  }
  Sha256Stream sha;
  int64_t size = 0;

 private:
  Writer& out_;
};

// Incompressible bytes from a xorshift generator.
inline void Fill(std::vector<uint8_t>& buf, uint64_t& state) {
  for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(buf.data() + i, &state, 8);
  }
}

// Writes `size` filler bytes seeded by `seed` to the new file `path` in
// large blocks and returns their SHA-256.
inline Result<std::string> WriteFillerFile(const std::string& path, int64_t size, uint64_t seed) {
  constexpr size_t kBlock = size_t{4} << 20;
  std::unique_ptr<StorageFile> file = VL_TRY(SystemStorage().CreateExclusive(path, 0600));
  HashingWriter out(*file);
  std::vector<uint8_t> block(kBlock);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int64_t done = 0; done < size;) {
    Fill(block, state);
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(kBlock)));
    VL_TRY(out.Write(ConstByteSpan(block.data(), n)));
    done += static_cast<int64_t>(n);
  }
  VL_TRY(file->Close());
  return out.sha.Finish();
}

// A STANDARD job manifest without disc rows whose packages, at most
// `packageBytes` each and `total` bytes together, are written as filler
// into the existing folder `archiveDir`; every package row names `disc`.
inline Result<JobManifest> WriteFillerJob(const std::string& archiveDir, int64_t total, int64_t packageBytes,
                                          std::string_view archiveId, int64_t disc) {
  JobManifest m;
  m.schema = kJobManifestSchema;
  m.format = kJobManifestFormat;
  m.formatVersion = kJobManifestFormatVersion;
  m.archiveId = archiveId;
  m.createdAt = "2026-03-01T14:05:09Z";
  m.encryption = kEncryptionNone;
  m.integrity = kIntegrityVerified;
  const int64_t count = std::max<int64_t>(1, (total + packageBytes - 1) / packageBytes);
  for (int64_t index = 1; index <= count; ++index) {
    const int64_t size = std::max<int64_t>(kMinPackageFileBytes, total / count + (index <= total % count ? 1 : 0));
    const std::string name = PackageFileName(index, false);
    std::string digest = VL_TRY(WriteFillerFile(archiveDir + "/" + name, size, static_cast<uint64_t>(index)));
    m.packages.push_back(PackageInfo{index, name, size, std::move(digest), disc});
    m.sourceBytes += size;
  }
  m.packageCount = count;
  m.originalFileCount = count;
  return m;
}

// The password of PRIVATE packages, from VELLORAN_BENCH_PASSWORD.
inline const char* Password() {
  const char* p = std::getenv("VELLORAN_BENCH_PASSWORD");
  return p ? p : "";
}

}  // namespace velloran::bench
