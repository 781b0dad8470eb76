// Test-only fixture of the creation job tests: a small selection (a folder
// with a few files, an empty folder and a name with diacritics, and one
// file large enough to be split), a stand-in recovery distribution, the
// job's options, and the proof that a finished job is what it must be:
// published, every disc folder accepted by `sha256sum --strict -c` and by
// `velloran --check-archive` against the pre-write reference, every medium
// passing the verification session, and a restore giving back the exact
// sources.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "base/posix/process.h"
#include "base/storage.h"
#include "create/creation_job.h"
#include "create/portable_names.h"
#include "create/work_folder.h"
#include "testing/file_test_support.h"
#include "format/json_strict.h"
#include "package/metadata_io.h"
#include "restore/job_restore.h"
#include "verify/prewrite_reference.h"
#include "verify/verification_result.h"
#include "verify/verification_session.h"

namespace velloran::creationtest {

using testing_support::EntryNames;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The smallest package limit the planner accepts: the selection below then
// gives three packages, two of them the parts of big.bin.
inline constexpr int64_t kSmallLimit = 16384;
inline constexpr char kPassword[] = "správne heslo";

// A password holding `text`.
inline Password Secret(std::string text) { return Password(text); }

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Deterministic bytes, different for every seed.
inline std::string Bytes(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

// Expects the trees `want` and `got` to hold the same folders and files
// with the same bytes.
inline void ExpectSameTree(const std::string& want, const std::string& got) {
  struct stat a, b;
  ASSERT_EQ(::lstat(want.c_str(), &a), 0) << want;
  ASSERT_EQ(::lstat(got.c_str(), &b), 0) << got;
  ASSERT_EQ(S_ISDIR(a.st_mode), S_ISDIR(b.st_mode)) << got;
  if (!S_ISDIR(a.st_mode)) {
    EXPECT_TRUE(ReadFile(want) == ReadFile(got)) << got;
    return;
  }
  ASSERT_EQ(EntryNames(want), EntryNames(got)) << got;
  for (const std::string& name : EntryNames(want)) ExpectSameTree(want + "/" + name, got + "/" + name);
}

// Runs argv and returns its exit code (-1 when it could not run or was
// signalled), with its outputs for messages.
inline int Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  auto run = RunCapture(argv, "");
  if (!run) {
    if (output) *output = run.error().text();
    return -1;
  }
  if (output) *output = run->out + run->err;
  return run->status.signal == 0 ? run->status.code : -1;
}

class JobFixture {
 public:
  // `place`, when given, is the folder (on another file system) that holds
  // the output location and the restores; the sources stay in a temporary
  // folder.
  explicit JobFixture(bool isPrivate, std::string place = "")
      : isPrivate_(isPrivate), place_(place.empty() ? root_.path() : std::move(place)) {
    src_ = root_ / "zdroje";
    out_ = place_ + "/vystup";
    dist_ = root_ / "distribucia";
    ::mkdir(src_.c_str(), 0700);
    ::mkdir(out_.c_str(), 0700);
    ::mkdir(dist_.c_str(), 0700);
    BuildSources();
    BuildDistribution();
  }

  bool isPrivate() const { return isPrivate_; }
  const std::string& out() const { return out_; }
  const std::string& src() const { return src_; }
  std::string published() const { return out_ + "/" + kResultFolder; }
  std::string password() const { return isPrivate_ ? kPassword : ""; }
  Password secret() const { return Secret(password()); }
  const std::vector<std::string>& selection() const { return selection_; }
  const std::vector<ProgramAsset>& programs() const { return programs_; }

  CreationOptions Options() const {
    CreationOptions o;
    o.isPrivate = isPrivate_;
    o.password = secret();
    o.acknowledged = isPrivate_;
    o.approvedNames = true;
    o.medium = "dvd";
    o.sets = 2;
    o.programs = programs_;
    o.packageLimit = kSmallLimit;
    o.repairPercent = 5;  // as the medium screen proposes
    return o;
  }

  Result<SourcePlan> Plan() const { return PreparePortableSources(Context::Background(), selection_, out_, {}); }

  // Plans the selection and runs a new job through `storage`.
  Result<JobResult> Start(Storage& storage, const ProgressFunc& progress = {}) const {
    SourcePlan plan = VL_TRY(Plan());
    auto result = CreateResumableJob(Context::Background(), storage, plan, progress, 1'767'225'600, Options());
    plan.Close();
    return result;
  }

  // The work folders in the output location.
  std::vector<std::string> WorkFolders() const {
    std::vector<std::string> folders;
    for (const std::string& name : EntryNames(out_)) {
      if (name.starts_with(kWorkFolderPrefix)) folders.push_back(out_ + "/" + name);
    }
    return folders;
  }

  // What an operator does after an interruption: resume the job whose
  // checkpoint can be read; with none, the job had either finished (its
  // result is published) or not saved its first checkpoint yet, and is
  // started anew.
  enum class Recovery { kResumed, kFinished, kStartedAnew };
  Result<Recovery> ResumeOrStart(Storage& storage) const {
    for (const std::string& folder : WorkFolders()) {
      if (ReadCheckpoint(folder)) {
        VL_TRY(ResumeCreation(Context::Background(), storage, folder, secret(), programs_, {}));
        return Recovery::kResumed;
      }
    }
    if (Exists(published())) return Recovery::kFinished;
    VL_TRY(Start(storage));
    return Recovery::kStartedAnew;
  }

  // A finished job: published, nothing left to resume, every disc folder
  // accepted, and the restore gives back the sources. `externalTools` adds
  // sha256sum and the program's command-line check.
  void ExpectFinished(bool externalTools) const {
    ASSERT_TRUE(Exists(published()));
    for (const std::string& folder : WorkFolders()) {
      EXPECT_FALSE(ReadCheckpoint(folder)) << "a job is left in " << folder;
    }
    const std::string referencePath = published() + "/" + std::string(kPrewriteReferenceFileName);
    auto loaded = LoadReference(referencePath);
    ASSERT_TRUE(loaded) << loaded.error().text();
    const PrewriteReference& ref = loaded->reference;
    EXPECT_EQ(ref.sets, 2);
    std::vector<std::string> discs;
    for (const ReferenceMedium& m : ref.media) {
      discs.push_back(PreparedDiscDir(published(), ref.manifest, m.identity.set, m.identity.disc).value());
    }
    auto session = NewVerificationSession(discs.front(), referencePath, kOriginSelectedExternal);
    ASSERT_TRUE(session) << session.error().text();
    for (const std::string& disc : discs) ASSERT_TRUE(session->Check(Context::Background(), disc, {}));
    EXPECT_EQ(session->CurrentResult().summary.outcome, "diagnostic_pass");

    if (externalTools) {
      for (const std::string& disc : discs) {
        std::string output;
        EXPECT_EQ(Run({"sh", "-c", "cd \"$1\" && sha256sum --strict --quiet -c SHA256SUMS.txt", "sh", disc},
                      &output),
                  0)
            << disc << "\n" << output;
      }
      const std::string protocol = root_ / ("protokol-" + std::to_string(++checks_) + ".json");
      std::vector<std::string> argv = {Program(), "--check-archive", protocol, referencePath};
      argv.insert(argv.end(), discs.begin(), discs.end());
      std::string output;
      const int status = Run(argv, &output);
      auto saved = ReadBoundedFile(protocol, 64 << 20);
      ASSERT_TRUE(saved) << Program() << " exited with " << status << ": " << output;
      auto result = JsonStrict<VerificationResult>(*saved);
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(result->summary.outcome, "diagnostic_pass") << output;
      ::unlink(protocol.c_str());
    }

    const std::string into = place_ + "/obnova-" + std::to_string(++restores_);
    ::mkdir(into.c_str(), 0700);
    auto restored = RestoreJob(
        Context::Background(), discs.front(), into, password(),
        [&](const DiscInfo& disc, int64_t, const std::string&) -> Result<std::string> {
          return PreparedDiscDir(published(), ref.manifest, 1, disc.index);
        },
        {});
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_FALSE(restored->partial);
    ExpectSameTree(src_ + "/dokumenty", restored->output + "/dokumenty");
    ExpectSameTree(src_ + "/velky.bin", restored->output + "/velky.bin");
    (void)SystemStorage().RemoveTree(into);
  }

  // Removes everything the job made, so that the fixture serves again.
  void Reset() const {
    for (const std::string& name : EntryNames(out_)) (void)SystemStorage().RemoveTree(out_ + "/" + name);
  }

  static std::string Program() {
    const char* dir = std::getenv("VELLORAN_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/shell/velloran";
  }

 private:
  void BuildSources() {
    const std::string docs = src_ + "/dokumenty";
    ::mkdir(docs.c_str(), 0700);
    ::mkdir((docs + "/podpriecinok").c_str(), 0700);
    ::mkdir((docs + "/prazdny").c_str(), 0700);
    WriteFile(docs + "/a.txt", "prvý súbor\n");
    WriteFile(docs + "/Účtovníctvo 2025.txt", Bytes(1000, 1));
    WriteFile(docs + "/podpriecinok/c.bin", Bytes(2000, 2));
    WriteFile(docs + "/prazdny.txt", "");
    WriteFile(src_ + "/velky.bin", Bytes(16000, 3));
    selection_ = {docs, src_ + "/velky.bin"};
  }

  void BuildDistribution() {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"PROGRAM/VELLORAN-Windows.exe", "MZ stand-in Windows program"},
        {"PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\necho stand-in\n"},
        {"TOOLS/age-linux", "stand-in age"},
        {"LICENSES/LICENSE.txt", "licence text\n"},
    };
    for (const auto& [name, content] : files) {
      const std::string path = dist_ + "/" + name;
      ::mkdir(path.substr(0, path.find_last_of('/')).c_str(), 0700);
      WriteFile(path, content);
      programs_.push_back(ProgramAsset{name, path});
    }
  }

  bool isPrivate_;
  TempDir root_;
  std::string place_;
  std::string src_, out_, dist_;
  std::vector<std::string> selection_;
  std::vector<ProgramAsset> programs_;
  mutable int checks_ = 0;
  mutable int restores_ = 0;
};

}  // namespace velloran::creationtest
