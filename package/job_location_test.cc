// Finding manifest.json from the places an operator may point at, and the
// strict loading from disk.
#include "package/job_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/json_encode.h"
#include "format/package_testing.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;
using testing_support::WriteFile;

// Builds disc folders in temporary directories and runs the search and the loading against them.
// Disc lays out a valid archive for the good cases; the failing ones use empty folders, a link,
// broken JSON texts and a record that decodes but is not accepted. Error texts are compared
// literally, so rewording a message in the code breaks these tests.
JobManifest Manifest(int64_t packages = 2, bool encrypted = false) {
  return testing_support::JobOfPackages(packages, encrypted);
}

// A disc folder: manifest.json beside ARCHIV/ with one package file.
struct Disc {
  TempDir dir;
  // The member order matters: `dir` must exist before the paths built from it, and `archiv` before
  // `package`.
  std::string archiv = dir / "ARCHIV";
  std::string manifest = dir / "manifest.json";
  std::string package = archiv + "/archive-000000001.tar";
  Disc() {
    WriteFile(manifest, EncodeJSON(Manifest(), true).value() + "\n");
    EXPECT_EQ(::mkdir(archiv.c_str(), 0700), 0);
    WriteFile(package, "pkg");
  }
};

TEST(FindManifest, FindsTheManifestFromEveryPlaceOfADisc) {
  Disc disc;
  for (const std::string& location : {disc.dir.path(), disc.dir.path() + "/", disc.archiv, disc.package, disc.manifest}) {
    SCOPED_TRACE(location);
    auto found = FindManifest(location);
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(::access(found->c_str(), R_OK), 0);
    struct stat a, b;
    ASSERT_EQ(::stat(found->c_str(), &a), 0);
    ASSERT_EQ(::stat(disc.manifest.c_str(), &b), 0);
    // The found path may be spelled differently from disc.manifest, for example after the trailing
    // slash, so the inode is compared and not the text.
    EXPECT_EQ(a.st_ino, b.st_ino);
  }
  auto loaded = LoadJob(disc.package);
  ASSERT_THAT(loaded, IsOk());
  // The job's folder is the disc's root although the search started from a file inside ARCHIV.
  EXPECT_EQ(loaded->folder, disc.dir.path());
  EXPECT_EQ(loaded->manifest, Manifest());

  TempDir empty;
  ASSERT_EQ(::mkdir((empty / "sub").c_str(), 0700), 0);
  // The search also looks one level up, so neither `sub` nor `empty` may hold a manifest here.
  EXPECT_EQ(FindManifest(empty / "sub").error().text(), "V tomto umiestnení chýba manifest.json");
  // A folder named manifest.json is no manifest.
  ASSERT_EQ(::mkdir((empty / "manifest.json").c_str(), 0700), 0);
  EXPECT_EQ(FindManifest(empty.path()).error().text(), "V tomto umiestnení chýba manifest.json");
  // A location that does not exist gives a path error, distinct from the message for a folder
  // without a manifest.
  EXPECT_TRUE(AsError<PathError>(FindManifest(empty / "missing").error()));
}

TEST(LoadJob, RefusesALinkedOrMalformedManifest) {
  Disc disc;
  TempDir other;
  ASSERT_EQ(::symlink(disc.manifest.c_str(), (other / "manifest.json").c_str()), 0);
  // Finding accepts the link and only loading refuses it, so the two calls are checked separately.
  EXPECT_TRUE(FindManifest(other.path()));
  EXPECT_EQ(LoadJob(other.path()).error().text(), "Neplatný typ alebo veľkosť súboru metadát");

  const std::string good = EncodeJSON(Manifest(), true).value();
  // The first text drops the final line feed and brace of the valid JSON, two characters, and
  // closes the object again after an added member.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"unknown key", good.substr(0, good.size() - 2) + ",\n  \"extra\": 1\n}"},
      {"null value", "{\"schema\": null}"},
      {"duplicate key", "{\"schema\": \"velloran.job.v2\", \"schema\": \"velloran.job.v2\"}"},
  };
  for (const auto& [name, text] : broken) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFile(dir / "manifest.json", text);
    auto r = LoadJob(dir.path());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text(), "Nepodporovaný alebo chybný manifest zákazky");
  }
  // A manifest that decodes but does not validate.
  JobManifest bad = Manifest();
  // An empty string still decodes, so the refusal comes from the check after decoding.
  bad.integrity = "";
  TempDir dir;
  WriteFile(dir / "manifest.json", EncodeJSON(bad, true).value() + "\n");
  EXPECT_EQ(LoadJob(dir.path()).error().text(), "Zákazka nemá dokončené overenie integrity");
}

}  // namespace
}  // namespace velloran
