// Test-only: a small job archive of two packages on two discs, written as
// disc folders (manifest.json and ARCHIV/<package>) wherever the test puts
// each disc, for the restore screens and the end-to-end restore.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/metadata_io.h"
#include "format/package_testing.h"

namespace velloran::testing_support {

inline constexpr char kPassword[] = "tajné heslo";
inline constexpr char kArchiveName[] = "Účtovníctvo 2019";

// The files of the archive: package 1 holds "a.txt", package 2 "b/c.txt".
inline const std::vector<std::pair<std::string, std::string>>& ArchiveFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", "prvý disk\n"},
                                                                       {"b/c.txt", "druhý disk\n"}};
  return files;
}

// Writes disc 1 to `disc1` and disc 2 to `disc2` (each a disc root with
// manifest.json and ARCHIV/), encrypted with `password` when asked to;
// returns the job manifest.
inline JobManifest WriteTwoDiscArchive(const std::string& disc1, const std::string& disc2, bool encrypted,
                                      const std::string& password = kPassword) {
  testing_support::PackageBuilder first(encrypted, 1, 2), second(encrypted, 2, 2);
  first.File(ArchiveFiles()[0].first, ArchiveFiles()[0].second);
  second.Directory("b").File(ArchiveFiles()[1].first, ArchiveFiles()[1].second);
  std::vector<std::string> bytes;
  std::vector<PackageInfo> rows;
  int64_t index = 1;
  for (const testing_support::PackageBuilder* b : {&first, &second}) {
    std::string tar = b->Tar();
    bytes.push_back(encrypted ? testing_support::Encrypt(tar, password) : tar);
    PackageInfo row = testing_support::RowFor(index, bytes.back(), encrypted);
    row.disc = index;
    rows.push_back(row);
    ++index;
  }
  JobManifest job = testing_support::JobFor(rows, encrypted);
  job.archiveName = kArchiveName;
  job.originalFileCount = 2;
  job.sourceBytes = static_cast<int64_t>(ArchiveFiles()[0].second.size() + ArchiveFiles()[1].second.size());
  job.discs.push_back(DiscInfo{2, "disk02", "dvd", 4'700'000'000, 67'108'864, std::string(kDiscStatePrepared)});
  const std::string roots[] = {disc1, disc2};
  for (size_t d = 0; d < 2; ++d) {
    std::filesystem::create_directories(roots[d] + "/ARCHIV");
    (void)SaveJSON(roots[d] + "/manifest.json", job);
    std::ofstream(roots[d] + "/ARCHIV/" + rows[d].name, std::ios::binary) << bytes[d];
  }
  return job;
}

}  // namespace velloran::testing_support
