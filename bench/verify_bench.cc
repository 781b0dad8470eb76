// Benchmark fixture for the disc check: prepares an output folder holding
// one disc folder of a given total size (packages of filler bytes under
// ARCHIV, small recovery programs, README.txt, manifest.json, medium.json, SHA256SUMS.txt) and the
// pre-write reference beside it, made with the program's own operations so
// that the folder is what a creation job leaves behind. The check itself is
// timed by verify_bench.sh through the program's command line.
//
//   verify_bench prepare ROOT BYTES   writes ROOT/out/disk01 and
//                                     ROOT/out/predzapisova-referencia.json
//
// The packages are pseudo-random bytes written in large blocks and hashed
// while written, so that preparing gigabytes costs little more than the
// disk writes; the check compares sizes and digests only, so no TAR content
// is needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "bench/bench_support.h"
#include "package/creation_options.h"
#include "format/job_manifest.h"
#include "package/metadata_io.h"
#include "format/package_format.h"
#include "format/sha256_stream.h"
#include "package/verified_copy.h"
#include "verify/medium_identity.h"
#include "verify/prewrite_reference.h"

namespace velloran {
namespace {

constexpr char kArchiveId[] = "5b7e1c9a0123456789abcdef76543210";
constexpr char kReferenceId[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Packages of at most 1 GiB, as a creation with a moderate package size
// would write them.
constexpr int64_t kPackageBytes = int64_t{1} << 30;

Status MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return Fail(PathErrorFromErrno("mkdir", path));
  return Ok();
}

Status Prepare(const std::string& root, int64_t total) {
  const Context ctx = Context::Background();
  const std::string output = root + "/out";
  VL_TRY(MakeFolder(output));

  // One disc of the largest medium kind, so that any benchmark size fits.
  const MediumKind* kind = FindMediumKind("bd100");
  if (kind == nullptr) return Fail(std::string("medium kind bd100 is unknown"));
  const std::string disc = output + "/" + DiscLabel(1);
  VL_TRY(MakeFolder(disc));
  VL_TRY(MakeFolder(disc + "/ARCHIV"));
  JobManifest m = VL_TRY(bench::WriteFillerJob(disc + "/ARCHIV", total, kPackageBytes, kArchiveId, 1));
  m.discs.push_back(DiscInfo{1, DiscLabel(1), "bd100", kind->capacityBytes, kind->reserveBytes,
                             std::string(kDiscStatePrepared)});

  CreationOptions options;
  options.medium = "bd100";
  options.sets = 1;
  // The recovery programs every disc carries (small stand-ins here).
  VL_TRY(MakeFolder(disc + "/PROGRAM"));
  for (const char* program : {"PROGRAM/VELLORAN-Windows.exe", "PROGRAM/VELLORAN-Linux.run"}) {
    VL_TRY(WriteSynced(disc + "/" + program, "recovery program\n", DiscFileMode(program)));
  }
  VL_TRY(WriteSynced(disc + "/README.txt", "VELLORAN\nbenchmark\n", 0600));
  VL_TRY(SaveJSON(disc + "/manifest.json", m));
  MediumIdentity id = VL_TRY(NewMediumIdentity(m, kReferenceId, 1, 1, options));
  VL_TRY(SaveJSON(disc + "/medium.json", id));
  VL_TRY(ChecksumDirectory(ctx, disc));
  VL_TRY(SaveJSON(output + "/manifest.json", m));
  VL_TRY(WriteSynced(output + "/README.txt", "VELLORAN\nbenchmark\n", 0600));
  return FinishPrewriteReference(ctx, output, m, kReferenceId, {}, options);
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "prepare") {
    std::fprintf(stderr, "usage: %s prepare ROOT BYTES\n", argv[0]);
    return 2;
  }
  const long long bytes = std::atoll(argv[3]);
  if (bytes < 1) {
    std::fprintf(stderr, "BYTES must be a positive number\n");
    return 2;
  }
  velloran::Status st = velloran::Prepare(argv[2], bytes);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
