// Test-only: source trees on disk, writing a whole archive with the planner
// and writer the way the creation job does (plan, hash split files, write
// every package), restoring it with the package reader and comparing the
// restored bytes with the sources (split files joined here).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "package/creation_options.h"
#include "testing/file_test_support.h"
#include "package/package_planner.h"
#include "package/package_reader.h"
#include "format/package_testing.h"
#include "package/package_writer.h"
#include "package/source_item.h"

namespace velloran::testing_support {

inline constexpr char kPassword[] = "heslo: žltý kôň";

struct TreeEntry {
  std::string path;  // below the tree's folder
  bool directory = false;
  std::string data = {};
  int64_t mtime = 1700000000;  // whole seconds; a few nanoseconds are added
};

// Creates the entries (parents listed before their contents) below `root`
// and then sets their times, deepest first so that creating a file does
// not change its folder's time afterwards.
inline void MakeTree(const std::string& root, const std::vector<TreeEntry>& entries) {
  for (const TreeEntry& e : entries) {
    const std::string p = root + "/" + e.path;
    if (e.directory) {
      std::filesystem::create_directories(p);
    } else {
      testing_support::WriteFile(p, e.data);
    }
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const timespec times[2] = {{it->mtime, 123456789}, {it->mtime, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + it->path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << it->path;
  }
}

inline std::string Pattern(size_t size, uint32_t seed = 2463534242u) {
  std::string out(size, '\0');
  uint32_t x = seed | 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Slovak names, an empty folder and an empty file, a name beyond the ustar
// fields, a time before 1970, a file split over several packages, and a
// second selected source that is a lone file.
inline std::vector<TreeEntry> VariedTree() {
  return {
      {"koreň", true, "", 1700000100},
      {"koreň/prázdny", true, "", 1700000101},
      {"koreň/prázdny.txt", false, "", 1700000102},
      {"koreň/žltý kôň úpel ďábelské ódy.txt", false, "Príliš žluťoučký kôň\n", 1700000103},
      {"koreň/" + std::string(120, 'x') + ".txt", false, "long name\n", 1700000104},
      {"koreň/starý.txt", false, "z roku 1969\n", -31536000},
      {"koreň/veľký.bin", false, Pattern(150000), 1700000105},
      {"koreň/zzz", true, "", 1700000106},
      {"koreň/zzz/posledný.txt", false, Pattern(3000, 7), 1700000107},
      {"samostatný.txt", false, "vybraný samostatne\n", 1700000108},
  };
}

inline CreationOptions Options(bool isPrivate, std::string password = kPassword) {
  CreationOptions o;
  o.isPrivate = isPrivate;
  if (isPrivate) o.password = Password(password);
  return o;
}

struct WrittenArchive {
  std::vector<PlannedPackage> plan;
  std::vector<PackageInfo> rows;  // disc 1 assigned
  std::vector<std::string> paths;
  JobManifest job;
};

// Plans, hashes and writes every package below `outDir`.
inline Result<WrittenArchive> WriteArchive(const SourcePlan& sources, bool isPrivate, int64_t limit,
                                           const std::string& outDir) {
  const Context ctx = Context::Background();
  WrittenArchive a;
  a.plan = VL_TRY(PlanPackages(ctx, sources, isPrivate, limit));
  if (limit == 0) limit = kMaxPackageBytes;
  VL_TRY(HashSplitSources(ctx, sources, a.plan, nullptr));
  const int64_t count = static_cast<int64_t>(a.plan.size());
  for (int64_t k = 1; k <= count; ++k) {
    const std::string path = outDir + "/" + PackageFileName(k, isPrivate);
    PackageInfo row = VL_TRY(WritePackage(ctx, sources, a.plan[static_cast<size_t>(k - 1)], limit,
                                          ManifestFor(k, count, isPrivate), path, Options(isPrivate)));
    row.disc = 1;
    a.rows.push_back(row);
    a.paths.push_back(path);
  }
  a.job = testing_support::JobFor(a.rows, isPrivate);
  return a;
}

// The content a restore would produce: every folder (value "/") and every
// file with its bytes, split files joined from their extracted parts.
using TreeContents = std::map<std::string, std::string>;

inline TreeContents SourceContents(const SourcePlan& sources) {
  TreeContents out;
  for (const SourceItem& item : sources.items) {
    out[item.name] = item.info.IsDir() ? "/" : testing_support::ReadFile(item.AbsolutePath());
  }
  return out;
}

// What was extracted below `dir` from the packages of `a` (by any tool),
// with the parts of split files joined and the reserved folder left out.
inline TreeContents ExtractedContents(const WrittenArchive& a, const std::string& dir) {
  std::map<std::string, std::map<int64_t, std::string>> parts;  // path -> offset -> stored path
  for (const PlannedPackage& p : a.plan) {
    for (const PlannedEntry& e : p.entries) {
      if (e.part) parts[e.part->path][e.part->offset] = e.part->storedPath;
    }
  }
  TreeContents out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), dir).string();
    if (rel == ".velloran") {
      it.disable_recursion_pending();
      continue;
    }
    out[rel] = it->is_directory() ? "/" : testing_support::ReadFile(it->path().string());
  }
  for (const auto& [path, byOffset] : parts) {
    std::string whole;
    for (const auto& [offset, stored] : byOffset) {
      EXPECT_EQ(offset, static_cast<int64_t>(whole.size())) << path;
      whole += testing_support::ReadFile(dir + "/" + stored);
    }
    out[path] = whole;
  }
  return out;
}

// Extracts every package into `extractDir` (verifying it alone first when
// `verifyFirst`) and returns what was restored there.
inline TreeContents RestoreArchive(const WrittenArchive& a, bool isPrivate, const std::string& extractDir,
                                   bool verifyFirst = true) {
  const Context ctx = Context::Background();
  auto dest = ConfinedDir::Open(extractDir);
  EXPECT_TRUE(dest.has_value());
  if (!dest) return {};
  for (size_t k = 0; k < a.paths.size(); ++k) {
    if (verifyFirst) {
      auto verified =
          ReadPackageFile(ctx, a.paths[k], isPrivate ? kPassword : "", a.job, a.rows[k], nullptr, nullptr);
      EXPECT_TRUE(verified.has_value()) << a.paths[k] << ": " << verified.error().text();
    }
    auto extracted = ReadPackageFile(ctx, a.paths[k], isPrivate ? kPassword : "", a.job, a.rows[k], &*dest, nullptr);
    EXPECT_TRUE(extracted.has_value()) << a.paths[k] << ": " << extracted.error().text();
  }
  return ExtractedContents(a, extractDir);
}

}  // namespace velloran::testing_support
