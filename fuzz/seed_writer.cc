// Writes the seed inputs of the fuzz targets that only the program's own
// writers make, into the folder given (one subfolder per target):
//   - package_reader_fuzz, tar_reader_fuzz: the packages of a small archive
//     written by the planner and the package writer in mode STANDARD (Slovak
//     names, an empty folder and an empty file, a name beyond the ustar
//     fields, a time before 1970, a file split over two packages);
//   - age_decrypt_fuzz: the first package encrypted with the passphrase and
//     the low work factor the target decrypts with;
//   - metadata_fuzz: the job manifest, a package's inner manifest, the
//     pre-write reference and a medium identity of prepared discs, each
//     behind its reader's selector byte;
//   - par2_fuzz: the recovery volume and the index file of our PAR2
//     encoder for the data file "a.bin" of the target and a file "b.bin" missing
//     beside it.
// Run by fuzz/make_corpus.sh, which adds the inputs made by other tools.
//
//   fuzz_seeds OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "testing/io_testing.h"
#include "create/source_plan.h"
#include "format/age_stream.h"
#include "package/creation_options.h"
#include "format/json_encode.h"
#include "testing/memory_folder_testing.h"
#include "package/metadata_io.h"
#include "format/package_format.h"
#include "package/package_planner.h"
#include "package/package_reader.h"
#include "format/package_testing.h"
#include "package/package_writer.h"
#include "par2/par2_create.h"
#include "verify/disc_testing.h"

namespace velloran {
namespace {

// The passphrase and work factor of age_decrypt_fuzz's raw mode.
constexpr char kFuzzPassphrase[] = "fuzz";
constexpr int kFuzzWorkFactor = 1;
// Small enough that the larger file is split over two packages.
constexpr int64_t kPackageLimit = 16 * 1024;

Status MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(PathErrorFromErrno("mkdir", path));
  return Ok();
}

Status Put(const std::string& path, std::string_view data) {
  ::unlink(path.c_str());
  return WriteSynced(path, data, 0644);
}

// The source tree of the archive, below `root`.
Status MakeSources(const std::string& root) {
  VL_TRY(MakeFolder(root + "/koreň"));
  VL_TRY(MakeFolder(root + "/koreň/prázdny"));
  const std::pair<std::string, std::string> files[] = {
      {"koreň/prázdny.txt", ""},
      {"koreň/žltý kôň.txt", "Príliš žluťoučký kôň úpěl ďábelské ódy\n"},
      {"koreň/" + std::string(110, 'x') + ".txt", "long name\n"},
      {"koreň/starý.txt", "z roku 1969\n"},
      {"koreň/veľký.bin", std::string(18000, 'v')},
      {"samostatný.txt", "vybraný samostatne\n"},
  };
  for (const auto& [name, data] : files) VL_TRY(WriteSynced(root + "/" + name, data, 0600));
  // Fixed times, files before their folders, so that the seeds come out
  // the same every time.
  const std::pair<std::string, int64_t> times[] = {
      {"koreň/starý.txt", -31536000}, {"koreň/prázdny.txt", 1700000000}, {"koreň/žltý kôň.txt", 1700000000},
      {"koreň/" + std::string(110, 'x') + ".txt", 1700000000},     {"koreň/veľký.bin", 1700000000},
      {"samostatný.txt", 1700000000}, {"koreň/prázdny", 1700000000}, {"koreň", 1700000000},
  };
  for (const auto& [name, seconds] : times) {
    const timespec t[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, (root + "/" + name).c_str(), t, 0) != 0) {
      return Fail(PathErrorFromErrno("utimensat", root + "/" + name));
    }
  }
  return Ok();
}

Status WritePackages(const std::string& work, const std::string& out) {
  const Context ctx = Context::Background();
  const std::string src = work + "/src", pkgs = work + "/packages";
  VL_TRY(MakeFolder(src));
  VL_TRY(MakeFolder(pkgs));
  VL_TRY(MakeSources(src));
  SourcePlan sources = VL_TRY(ScanSources(ctx, {src + "/koreň", src + "/samostatný.txt"}, "", nullptr));
  std::vector<PlannedPackage> plan = VL_TRY(PlanPackages(ctx, sources, false, kPackageLimit));
  VL_TRY(HashSplitSources(ctx, sources, plan, nullptr));
  const int64_t count = static_cast<int64_t>(plan.size());
  std::vector<PackageInfo> rows;
  for (int64_t k = 1; k <= count; ++k) {
    const std::string path = pkgs + "/" + PackageFileName(k, false);
    PackageInfo row = VL_TRY(WritePackage(ctx, sources, plan[static_cast<size_t>(k - 1)], kPackageLimit,
                                          testing_support::ManifestFor(k, count, false), path,
                                          CreationOptions{}));
    row.disc = 1;
    rows.push_back(row);
  }
  const JobManifest job = testing_support::JobFor(rows, false);
  for (int64_t k = 1; k <= count; ++k) {
    const std::string path = pkgs + "/" + PackageFileName(k, false);
    const std::string bytes = VL_TRY(ReadBoundedFile(path, kPackageLimit));
    VL_TRY(Put(Sprintf("%s/package_reader_fuzz/writer-%d.tar", out, k), bytes));
    PackageManifest inner = VL_TRY(ReadPackageFile(ctx, path, "", job, rows[static_cast<size_t>(k - 1)], nullptr, {}));
    VL_TRY(Put(Sprintf("%s/metadata_fuzz/1-package-%d.json", out, k), "1" + VL_TRY(EncodePackageManifest(inner))));
    if (k > 1) continue;
    VL_TRY(Put(out + "/tar_reader_fuzz/writer-1.tar", bytes));
    testing_support::StringWriter sealed;
    auto age = VL_TRY(AgeEncryptWriter::Create(sealed, kFuzzPassphrase, kFuzzWorkFactor));
    VL_TRY(age->Write(AsBytes(bytes)));
    VL_TRY(age->Close());
    VL_TRY(Put(out + "/age_decrypt_fuzz/writer-wf1.age", sealed.out));
  }
  std::printf("%lld packages\n", static_cast<long long>(count));
  return Ok();
}

// The records of prepared discs of one set of two discs.
Status WriteRecords(const std::string& work, const std::string& out) {
  const std::string root = work + "/prepared";
  VL_TRY(MakeFolder(root));
  const testing_support::PreparedArchive a = VL_TRY(testing_support::PrepareArchive(root));
  const std::pair<std::string, std::string> records[] = {
      {"0-job.json", a.output + "/manifest.json"},
      {"2-reference.json", a.output + "/predzapisova-referencia.json"},
      {"3-medium.json", a.output + "/disk02/medium.json"},
  };
  for (const auto& [name, path] : records) {
    const std::string bytes = VL_TRY(ReadBoundedFile(path, 1 << 20));
    VL_TRY(Put(out + "/metadata_fuzz/" + name, name.substr(0, 1) + bytes));
  }
  return Ok();
}

// Slices of 4 bytes: "a.bin" (13 bytes) has four, "b.bin" two, and six recovery
// slices rebuild either file.
Status WritePar2(const std::string& out) {
  testing_support::Store store;
  testing_support::MemFolder folder(store, "");
  auto input = [](std::string name, std::string data) {
    const uint64_t size = data.size();
    return Par2Input{std::move(name), size, [data]() -> Result<std::unique_ptr<Reader>> {
                       return std::unique_ptr<Reader>(new testing_support::StringReader(data));
                     }};
  };
  const Par2Created created = VL_TRY(CreatePar2({input("a.bin", "velloran par2"), input("b.bin", "fuzz!")},
                                                {.baseName = "set", .sliceSize = 4, .recoveryBlocks = 6}, folder));
  VL_TRY(Put(out + "/par2_fuzz/ours-index.par2", store.files.at(created.files[0])));
  VL_TRY(Put(out + "/par2_fuzz/ours-volume.par2", store.files.at(created.files[1])));
  return Ok();
}

Status Run(const std::string& out) {
  for (const char* target : {"package_reader_fuzz", "tar_reader_fuzz", "age_decrypt_fuzz", "metadata_fuzz", "par2_fuzz"}) {
    VL_TRY(MakeFolder(out + "/" + target));
  }
  std::string work = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/velloran-seeds-XXXXXX");
  if (::mkdtemp(work.data()) == nullptr) return Fail(PathErrorFromErrno("mkdtemp", work));
  Status st = WritePackages(work, out);
  if (st) st = WriteRecords(work, out);
  if (st) st = WritePar2(out);
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return st;
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  velloran::Status st = velloran::Run(argv[1]);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
