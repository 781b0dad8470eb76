// Test-only helpers for the restore of older single-file archives: real
// TAR streams made by GNU tar from a folder, manifests with the digests of
// that folder's files, and encryption either by Debian's `age -p` (driven
// through a pseudo-terminal) or, for the many small crafted archives, by
// our own writer at a low work factor so that they decrypt quickly.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "testing/io_testing.h"
#include "format/age_stream.h"
#include "testing/file_test_support.h"
#include "format/ids.h"
#include "testing/pty_testing.h"

namespace velloran::testing_support {

inline constexpr char kLegacyPassword[] = "staré heslo 2019";

// Runs a shell command line; the test fails when it fails.
inline bool Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

// A folder of files to archive: files by relative path with their
// contents, plus empty folders.
struct SourceTree {
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;

  void Materialize(const std::string& root) const {
    std::filesystem::create_directories(root);
    for (const std::string& f : folders) std::filesystem::create_directories(root + "/" + f);
    for (const auto& [path, data] : files) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
      WriteFile(root + "/" + path, data);
    }
  }
};

// The manifest describing `tree`: its files with sizes and digests and the
// given folder list (every folder of the tree, when `directories` is the
// tree's own list plus the parents of its files).
inline nlohmann::json ManifestOf(const SourceTree& tree, const std::vector<std::string>& directories) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, data] : tree.files) {
    files.push_back({{"path", path}, {"size", data.size()}, {"sha256", ShaBytes(data)}});
  }
  return {{"format", "VELLORAN"}, {"version", 1}, {"files", files}, {"directories", directories}};
}

// GNU tar of the folder `root`. With `dotPrefix` the members are named
// "./..." (tar -C root .), else the top-level entries are named one by one.
inline std::string GnuTar(const std::string& root, bool dotPrefix, const std::string& out) {
  std::string members;
  if (dotPrefix) {
    members = ".";
  } else {
    for (const std::string& name : EntryNames(root)) members += " '" + name + "'";
  }
  Shell("tar --sort=name --owner=0 --group=0 -C '" + root + "' -cf '" + out + "' " + members);
  return ReadFile(out);
}

// Our own encryption at a low work factor, for crafted archives.
inline std::string EncryptQuickly(const std::string& plain, const std::string& password = kLegacyPassword) {
  StringWriter out;
  auto w = AgeEncryptWriter::Create(out, password, 10);
  EXPECT_TRUE(w.has_value());
  if (!w) return {};
  EXPECT_TRUE((*w)->Write(AsBytes(plain)).has_value());
  EXPECT_TRUE((*w)->Close().has_value());
  return out.out;
}

// Debian's age tool encrypting `in` to `out` with a passphrase.
inline bool EncryptWithAgeTool(const std::string& in, const std::string& out,
                               const std::string& password = kLegacyPassword) {
  EXPECT_EQ(std::system("command -v age >/dev/null"), 0) << "the age tool is required (Debian package age)";
  testing_support::PtyRun run = testing_support::RunOnPty({"age", "-p", "-o", out, in}, {password, password});
  EXPECT_EQ(run.exitCode, 0) << run.terminal;
  return run.exitCode == 0;
}

}  // namespace velloran::testing_support
