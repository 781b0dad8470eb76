// Benchmark program for the package reader.
//
//   package_reader_bench make DIR BYTES standard|private
//     writes DIR/ARCHIV/archive-000000001.tar[.age] of about BYTES bytes of
//     incompressible content in 64 MiB files, streaming (the package never
//     sits in memory), and DIR/manifest.json describing it;
//   package_reader_bench read DIR
//     loads the job manifest and verifies the package (verify only) as the
//     creation pipeline does, printing the elapsed time and throughput.
// The password of a PRIVATE package comes from VELLORAN_BENCH_PASSWORD.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "package/package_reader.h"
#include "format/sha256_stream.h"
#include "format/tar_writer.h"
#include "package/job_location.h"

namespace velloran {
namespace {

using bench::Fill;
using bench::HashingWriter;
using bench::Password;

// Has to stay a multiple of kBlock: the content loop in Make writes whole blocks only, 64 of them
// per file, and their sum must equal the size already given in the TAR header.
constexpr int64_t kFileBytes = 64 << 20;
constexpr size_t kBlock = 1 << 20;

// Bytes pass from the TAR writer through the optional age layer into the hashing writer and on to
// the file, so the package is produced and digested in one pass. DIR must exist and ARCHIV must
// not, because mkdir fails on an existing folder.
Status Make(const std::string& dir, int64_t bytes, bool encrypted) {
  std::string archiv = dir + "/ARCHIV";
  if (::mkdir(archiv.c_str(), 0700) != 0) return Fail(PathErrorFromErrno("mkdir", archiv));
  auto folder = VL_TRY(ConfinedDir::Open(archiv));
  std::string name = PackageFileName(1, encrypted);
  File file = VL_TRY(folder.CreateExclusive(name));
  HashingWriter hashed(file);
  // Stays null for a standard package; the closing steps test it to know whether there is an
  // encryption layer to finish.
  std::unique_ptr<AgeEncryptWriter> age;
  if (encrypted) age = VL_TRY(AgeEncryptWriter::Create(hashed, Password()));
  Writer& tarOut = encrypted ? static_cast<Writer&>(*age) : static_cast<Writer&>(hashed);
  TarWriter tw(tarOut);

  PackageManifest m;
  m.schema = std::string(kPackageSchema);
  m.formatVersion = kPackageFormatVersion;
  m.archiveId = "0123456789abcdef0123456789abcdef";
  m.packageIndex = 1;
  m.packageCount = 1;
  m.encryption = std::string(encrypted ? kEncryptionAgeScrypt : kEncryptionNone);
  std::vector<uint8_t> buf(kBlock);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // Rounds up to whole files: 100,000,000 bytes give two files (0 and 67,108,864 are below the
  // limit, 134,217,728 is not), so the package holds 128 MiB of content.
  for (int64_t i = 0; i * kFileBytes < bytes; ++i) {
    std::string path = Sprintf("data/file-%04d.bin", i);
    VL_TRY(tw.WriteHeader(TarHeader{path, false, kFileBytes, 1700000000}));
    Sha256Stream sha;
    for (int64_t done = 0; done < kFileBytes; done += kBlock) {
      Fill(buf, state);
      sha.Update(buf);
      VL_TRY(tw.Write(buf));
    }
    ContentEntry e;
    e.kind = std::string(kKindFile);
    e.storedPath = path;
    e.path = path;
    e.sizeBytes = kFileBytes;
    e.sha256 = sha.Finish();
    m.entries.push_back(std::move(e));
  }
  // The manifest comes last in the TAR because it lists the digest of every file, known only once
  // the contents have been streamed.
  std::string json = VL_TRY(EncodePackageManifest(m));
  VL_TRY(tw.WriteHeader(PackageManifestHeader(static_cast<int64_t>(json.size()))));
  VL_TRY(tw.Write(AsBytes(json)));
  // The layers close from the inside out: the end of the TAR still has to pass through age, and
  // the end of the age stream through the hashing writer, before the file is synced.
  VL_TRY(tw.Close());
  if (age) VL_TRY(age->Close());
  VL_TRY(file.Sync());
  VL_TRY(file.Close());

  JobManifest job;
  job.schema = std::string(kJobManifestSchema);
  job.format = std::string(kJobManifestFormat);
  job.formatVersion = kJobManifestFormatVersion;
  job.archiveId = m.archiveId;
  job.createdAt = FormatRfc3339Utc(1772373909);
  job.encryption = m.encryption;
  job.originalFileCount = static_cast<int64_t>(m.entries.size());
  job.sourceBytes = static_cast<int64_t>(m.entries.size()) * kFileBytes;
  job.packageCount = 1;
  // Size and digest describe the stored file, encryption included, so they may be taken only after
  // the layers above have closed.
  job.packages.push_back(PackageInfo{1, name, hashed.size, hashed.sha.Finish(), 1});
  job.discs.push_back(DiscInfo{1, "disk01", "bd25", 25'000'000'000, 250'000'000, std::string(kDiscStatePrepared)});
  job.integrity = std::string(kIntegrityVerified);
  VL_TRY(ValidateJob(job));
  return SaveJSON(dir + "/manifest.json", job);
}

// Takes the first package row, the only one Make writes. The clock starts after the manifest is
// loaded, so only the package's verification is timed.
Status Read(const std::string& dir) {
  LoadedJob loaded = VL_TRY(LoadJob(dir));
  const PackageInfo& row = loaded.manifest.packages.front();
  auto start = std::chrono::steady_clock::now();
  VL_TRY(ReadPackageFile(Context::Background(), loaded.folder + "/ARCHIV/" + row.name, Password(), loaded.manifest,
                         row, nullptr, {}));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The rate counts stored bytes, TAR headers and encryption included: 134,217,728 bytes in 0.5 s
  // print as 256 MiB/s.
  std::printf("verified %s: %.2f s, %.0f MiB/s over the file\n", row.name.c_str(), seconds,
              static_cast<double>(row.sizeBytes) / seconds / (1 << 20));
  return Ok();
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  using namespace velloran;
  Status s;
  if (argc == 5 && std::string(argv[1]) == "make") {
    // Only the exact word "private" selects encryption; any other gives a standard package.
    s = Make(argv[2], std::strtoll(argv[3], nullptr, 10), std::string(argv[4]) == "private");
  } else if (argc == 3 && std::string(argv[1]) == "read") {
    s = Read(argv[2]);
  } else {
    std::fprintf(stderr, "usage: %s make DIR BYTES standard|private | read DIR\n", argv[0]);
    // Status 2 marks a wrong call, 1 a failed run.
    return 2;
  }
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  return 0;
}
