// Benchmark program for the job restore engine.
//
//   restore_bench make DIR BYTES standard|private
//     writes a disc folder DIR (manifest.json and ARCHIV/) holding an
//     archive of four packages of about BYTES/4 bytes each of
//     incompressible content in files of at most 64 MiB, streaming (no
//     package ever sits in memory);
//   restore_bench restore DIR DEST
//     restores the archive into a new folder of DEST, printing the elapsed
//     time and throughput.
// The password of a PRIVATE archive comes from VELLORAN_BENCH_PASSWORD.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/format.h"
#include "base/rfc3339.h"
#include "bench/bench_support.h"
#include "format/age_stream.h"
#include "format/job_manifest.h"
#include "package/metadata_io.h"
#include "format/package_format.h"
#include "format/sha256_stream.h"
#include "format/tar_writer.h"
#include "restore/job_restore.h"
#include "package/job_location.h"

namespace velloran {
namespace {

using bench::Fill;
using bench::HashingWriter;
using bench::Password;

// Builds a synthetic archive of tar packages and times the restoring of one. Make opens ARCHIV,
// has MakePackage write one package after another, collects the returned rows in the job manifest
// and saves that manifest last, once it validates. Inside a package the bytes run from the tar
// writer, through age encryption when the archive is private, into the hashing writer over the
// file. The fill state and the file and byte counts are passed by reference, so they carry on from
// package to package. Restore needs only the finished folder and the password.
constexpr int64_t kPackages = 4;
constexpr int64_t kMaxFileBytes = 64 << 20;
constexpr size_t kBlock = 1 << 20;
// The job manifest and the package manifests carry this same id, which ties the packages to their
// job.
constexpr char kArchiveId[] = "0123456789abcdef0123456789abcdef";

// One package of about `bytes` bytes; returns its row and counts its files.
Result<PackageInfo> MakePackage(const ConfinedDir& archiv, int64_t index, int64_t bytes, bool encrypted,
                                uint64_t& state, int64_t& files, int64_t& sourceBytes) {
  std::string name = PackageFileName(index, encrypted);
  File file = VL_TRY(archiv.CreateExclusive(name));
  HashingWriter hashed(file);
  std::unique_ptr<AgeEncryptWriter> age;
  if (encrypted) age = VL_TRY(AgeEncryptWriter::Create(hashed, Password()));
  // With encryption the tar stream enters age first and the hashing writer sees its output, so the
  // recorded size and digest are those of the encrypted file, not of the tar inside.
  Writer& tarOut = encrypted ? static_cast<Writer&>(*age) : static_cast<Writer&>(hashed);
  TarWriter tw(tarOut);

  PackageManifest m;
  m.schema = std::string(kPackageSchema);
  m.formatVersion = kPackageFormatVersion;
  m.archiveId = kArchiveId;
  m.packageIndex = index;
  m.packageCount = kPackages;
  m.encryption = std::string(encrypted ? kEncryptionAgeScrypt : kEncryptionNone);
  std::vector<uint8_t> buf(kBlock);
  // Splits the package into files of 64 MiB and a shorter last one: 100 MiB gives subor-0000 with
  // 64 MiB and subor-0001 with 36 MiB.
  for (int64_t i = 0, left = bytes; left > 0; ++i) {
    const int64_t size = std::min(left, kMaxFileBytes);
    left -= size;
    // The package index is part of the path because the file numbers start again at 0 in each
    // package, and all packages are restored into one folder.
    std::string path = Sprintf("balik-%d/subor-%04d.bin", index, i);
    // A tar header states the size ahead of the data, so the loop below must write exactly this
    // many bytes.
    VL_TRY(tw.WriteHeader(TarHeader{path, false, size, 1700000000}));
    Sha256Stream sha;
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(kBlock)) {
      Fill(buf, state);
      // The buffer is filled whole, but the last chunk is cut to what is left: a file of 1 MiB and
      // 10 bytes writes 1048576 bytes, then 10.
      ConstByteSpan chunk(buf.data(), static_cast<size_t>(std::min<int64_t>(size - done, kBlock)));
      sha.Update(chunk);
      VL_TRY(tw.Write(chunk));
    }
    ContentEntry e;
    e.kind = std::string(kKindFile);
    e.storedPath = path;
    e.path = path;
    e.sizeBytes = size;
    e.sha256 = sha.Finish();
    m.entries.push_back(std::move(e));
    ++files;
    sourceBytes += size;
  }
  // The manifest follows the contents because it lists their digests, which are known only after
  // the files have been streamed. It is encoded before its header, which needs the length.
  std::string json = VL_TRY(EncodePackageManifest(m));
  VL_TRY(tw.WriteHeader(PackageManifestHeader(static_cast<int64_t>(json.size()))));
  VL_TRY(tw.Write(AsBytes(json)));
  // Closing goes from the innermost writer outwards, so that whatever the tar writer still emits
  // passes through age, and whatever age still emits reaches the file before the sync. The row
  // below is taken last for the same reason: its size and digest must cover these final bytes.
  VL_TRY(tw.Close());
  if (age) VL_TRY(age->Close());
  VL_TRY(file.Sync());
  VL_TRY(file.Close());
  return PackageInfo{index, name, hashed.size, hashed.sha.Finish(), 1};
}

Status Make(const std::string& dir, int64_t bytes, bool encrypted) {
  std::string archiv = dir + "/ARCHIV";
  // Creates one level only: DIR must already exist, and an ARCHIV left from an earlier run makes
  // this fail instead of being mixed with new packages.
  if (::mkdir(archiv.c_str(), 0700) != 0) return Fail(PathErrorFromErrno("mkdir", archiv));
  auto folder = VL_TRY(ConfinedDir::Open(archiv));

  JobManifest job;
  job.schema = std::string(kJobManifestSchema);
  job.format = std::string(kJobManifestFormat);
  job.formatVersion = kJobManifestFormatVersion;
  job.archiveId = kArchiveId;
  job.createdAt = FormatRfc3339Utc(1772373909);
  job.encryption = std::string(encrypted ? kEncryptionAgeScrypt : kEncryptionNone);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int64_t i = 1; i <= kPackages; ++i) {
    // Integer division drops the remainder, so BYTES of 10 gives four packages of 2 bytes. The
    // minimum of 1 keeps at least one file in a package when BYTES is below 4 or is not a number.
    PackageInfo row = VL_TRY(MakePackage(folder, i, std::max<int64_t>(bytes / kPackages, 1), encrypted, state,
                                         job.originalFileCount, job.sourceBytes));
    job.packages.push_back(std::move(row));
  }
  job.packageCount = kPackages;
  job.discs.push_back(DiscInfo{1, "disk01", "bd25", 25'000'000'000, 250'000'000, std::string(kDiscStatePrepared)});
  job.integrity = std::string(kIntegrityVerified);
  VL_TRY(ValidateJob(job));
  return SaveJSON(dir + "/manifest.json", job);
}

Status Restore(const std::string& dir, const std::string& dest) {
  auto start = std::chrono::steady_clock::now();
  JobRestoreResult r = VL_TRY(RestoreJob(Context::Background(), dir, dest, Password(), {}, {}));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A restore with failed files counts as an error, so no throughput is printed for incomplete
  // work.
  if (r.partial) return Fail(Sprintf("restore partial: %d files failed", r.failed));
  LoadedJob loaded = VL_TRY(LoadJob(dir));
  int64_t total = 0;
  // The sum is of package file sizes, tar and encryption overhead included. The manifest is loaded
  // after the clock has stopped; 1 GiB of packages in 4 s prints 256 MiB/s.
  for (const PackageInfo& p : loaded.manifest.packages) total += p.sizeBytes;
  std::printf("restored %d files: %.2f s, %.0f MiB/s over the packages\n", static_cast<int>(r.files), seconds,
              static_cast<double>(total) / seconds / (1 << 20));
  return Ok();
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  using namespace velloran;
  Status s;
  if (argc == 5 && std::string(argv[1]) == "make") {
    // Only the exact word "private" turns encryption on; another word gives a standard archive.
    s = Make(argv[2], std::strtoll(argv[3], nullptr, 10), std::string(argv[4]) == "private");
  } else if (argc == 4 && std::string(argv[1]) == "restore") {
    s = Restore(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: %s make DIR BYTES standard|private | restore DIR DEST\n", argv[0]);
    return 2;
  }
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  return 0;
}
