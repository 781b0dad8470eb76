// Locating a package among the disc folders: the three candidate folders
// per root in their order, roots in list order, links followed, and
// anything but a regular file ignored.
#include "package/job_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_test_support.h"
#include "format/package_format.h"

namespace velloran {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Builds small disc trees in temporary folders and checks which path LocatePackage picks, or that
// it returns an empty string. The first test is a table over the order of roots and folders, with
// plain files as packages. The second puts a folder, a broken link and a good link under the
// package's name to show what counts as a file.
TEST(LocatePackage, CandidatesInOrder) {
  JobManifest job;
  for (int d = 1; d <= 2; ++d) job.discs.push_back(DiscInfo{d, DiscLabel(d), "dvd", 0, 0, "prepared"});
  // The last value puts the package on disc 2, so disk02 is the only label searched in the cases
  // below, even when the root given is disk01.
  const PackageInfo row{3, PackageFileName(3, false), 2048, std::string(64, 'a'), 2};

  struct Case {
    const char* name;
    std::vector<std::string> files;  // package files to create, relative to the temp folder
    std::vector<std::string> roots;
    std::string found;  // relative, "" for none
  };
  // In the sibling case the root out/disk01 gives the candidates out/disk01/ARCHIV,
  // out/disk01/disk02/ARCHIV and out/disk02/ARCHIV, in that order. The package in the first one
  // wins although the third has it too.
  const Case cases[] = {
      {"on the disc root", {"r/ARCHIV/archive-000000003.tar"}, {"r"}, "r/ARCHIV/archive-000000003.tar"},
      {"in a prepared output folder", {"out/disk02/ARCHIV/archive-000000003.tar"}, {"out"},
       "out/disk02/ARCHIV/archive-000000003.tar"},
      {"next to the disc given", {"out/disk02/ARCHIV/archive-000000003.tar"}, {"out/disk01"},
       "out/disk02/ARCHIV/archive-000000003.tar"},
      {"the root before its sibling",
       {"out/disk01/ARCHIV/archive-000000003.tar", "out/disk02/ARCHIV/archive-000000003.tar"}, {"out/disk01"},
       "out/disk01/ARCHIV/archive-000000003.tar"},
      {"roots in list order", {"a/ARCHIV/archive-000000003.tar", "b/ARCHIV/archive-000000003.tar"}, {"b", "a"},
       "b/ARCHIV/archive-000000003.tar"},
      {"another disc's label is not searched", {"out/disk01/ARCHIV/archive-000000003.tar"}, {"out"}, ""},
      {"nowhere", {}, {"r"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the packages of one case from being found in the next.
    TempDir tmp;
    for (const std::string& f : c.files) {
      std::filesystem::create_directories(std::filesystem::path(tmp / f).parent_path());
      WriteFile(tmp / f, "x");
    }
    std::vector<std::string> roots;
    for (const std::string& r : c.roots) roots.push_back(tmp / r);
    EXPECT_EQ(LocatePackage(roots, row, job), c.found.empty() ? "" : tmp / c.found);
  }
}

TEST(LocatePackage, FollowsLinksButAcceptsOnlyRegularFiles) {
  JobManifest job;
  job.discs.push_back(DiscInfo{1, "disk01", "dvd", 0, 0, "prepared"});
  const PackageInfo row{1, PackageFileName(1, true), 2048, std::string(64, 'a'), 1};
  TempDir tmp;
  std::filesystem::create_directories(tmp / "a/ARCHIV/archive-000000001.tar.age");  // a folder
  std::filesystem::create_directories(tmp / "b/ARCHIV");
  // The link's target is never created, so following it leads to no file.
  ASSERT_EQ(::symlink((tmp / "missing").c_str(), (tmp / "b/ARCHIV/archive-000000001.tar.age").c_str()), 0);
  std::filesystem::create_directories(tmp / "c/ARCHIV");
  WriteFile(tmp / "real", "x");
  ASSERT_EQ(::symlink((tmp / "real").c_str(), (tmp / "c/ARCHIV/archive-000000001.tar.age").c_str()), 0);

  EXPECT_EQ(LocatePackage({tmp / "a", tmp / "b"}, row, job), "");
  // The unusable entries in a and b do not end the search; it goes on to c and returns the link's
  // own path, not that of its target.
  EXPECT_EQ(LocatePackage({tmp / "a", tmp / "b", tmp / "c"}, row, job), tmp / "c/ARCHIV/archive-000000001.tar.age");
}

}  // namespace
}  // namespace velloran
