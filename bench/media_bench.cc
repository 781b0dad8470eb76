// Benchmark program of the media preparation, driven by media_bench.sh.
//
//   media_bench fixture ROOT BYTES PROGRAM_BYTES
//       writes ROOT/ARCHIV with packages of filler bytes (at most 1 GiB
//       each) adding up to BYTES, ROOT/dist with a recovery distribution of
//       128 files adding up to PROGRAM_BYTES (the size of the distributed
//       one), and ROOT/job.json, the job manifest as the pipeline hands it
//       to the media preparation (no disc rows yet);
//   media_bench prepare ROOT OUTPUT
//       prepares the media of that job for two sets of "bd25" discs in
//       OUTPUT, whose ARCHIV must hold the packages (the script links them
//       in, as the preparation moves them away).
//
// The packages are pseudo-random bytes hashed while written; the
// preparation compares sizes and digests only, so no TAR content is needed.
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
#include "base/paths.h"
#include "base/storage.h"
#include "bench/bench_support.h"
#include "package/creation_options.h"
#include "create/media_preparation.h"
#include "format/job_manifest.h"
#include "format/json_strict.h"
#include "package/metadata_io.h"
#include "format/package_format.h"

namespace velloran {
namespace {

constexpr char kArchiveId[] = "6c1d2e3f0123456789abcdef76543210";
constexpr int64_t kPackageBytes = int64_t{1} << 30;
constexpr int kProgramFiles = 128;

// The distribution: both programs, the age tools and licence texts, the
// programs taking most of the bytes as in the distributed build.
Result<std::vector<ProgramAsset>> WriteDistribution(const std::string& dir, int64_t bytes) {
  std::vector<ProgramAsset> assets;
  std::vector<std::pair<std::string, int64_t>> files = {
      {"PROGRAM/VELLORAN-Linux.run", bytes / 2},
      {"PROGRAM/VELLORAN-Windows.exe", bytes / 4},
      {"TOOLS/age-linux", bytes / 16},
  };
  int64_t left = bytes - bytes / 2 - bytes / 4 - bytes / 16;
  for (int i = static_cast<int>(files.size()); i < kProgramFiles; ++i) {
    const int64_t size = std::max<int64_t>(1, left / (kProgramFiles - i));
    left -= size;
    files.emplace_back(Sprintf("LICENSES/runtime/licence-%03d.txt", i), size);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir + "/" + files[i].first;
    VL_TRY(MakeFolders(SystemStorage(), ParentPath(path)));
    VL_TRY(bench::WriteFillerFile(path, files[i].second, 1000 + i));
    assets.push_back(ProgramAsset{files[i].first, path});
  }
  return assets;
}

struct BenchJob {
  JobManifest manifest;
  std::vector<ProgramAsset> programs;
  static constexpr auto kFields = std::tuple{
      Field("manifest", &BenchJob::manifest),
      Field("programs", &BenchJob::programs),
  };
};

Status Fixture(const std::string& root, int64_t total, int64_t programBytes) {
  BenchJob job;
  VL_TRY(MakeFolders(SystemStorage(), root + "/ARCHIV"));
  job.manifest = VL_TRY(bench::WriteFillerJob(root + "/ARCHIV", total, kPackageBytes, kArchiveId, 0));
  job.programs = VL_TRY(WriteDistribution(root + "/dist", programBytes));
  return SaveJSON(root + "/job.json", job);
}

Status Prepare(const std::string& root, const std::string& output) {
  std::string text = VL_TRY(ReadBoundedFile(root + "/job.json", 64 << 20));
  BenchJob job = VL_TRY(JsonStrict<BenchJob>(text));
  CreationOptions options;
  options.medium = "bd25";
  options.sets = 2;
  options.programs = job.programs;
  return PrepareMedia(Context::Background(), SystemStorage(), output, job.manifest, {}, options);
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  velloran::Status st;
  if (mode == "fixture" && argc == 5) {
    st = velloran::Fixture(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
  } else if (mode == "prepare" && argc == 4) {
    st = velloran::Prepare(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: %s fixture ROOT BYTES PROGRAM_BYTES | prepare ROOT OUTPUT\n", argv[0]);
    return 2;
  }
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
