// The restore on Windows with a repair: a package refused as damaged is
// offered to the repair once, and what the repair returns is read in its
// place only when it proves to be the package of its row; a copy with other
// bytes is refused like the damaged package, and no copy keeps the refusal.
#include "windows/win_restore_system.h"

#include <gtest/gtest.h>

#include <map>

#include "format/json_encode.h"
#include "package/package_reader.h"
#include "format/package_testing.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"
#include "base/windows/win_storage.h"

namespace velloran::win {
namespace {

void Put(const WinFolder& dir, const std::string& rel, const std::string& data) {
  auto f = dir.NewFile(rel);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->Write(AsBytes(data)));
  ASSERT_TRUE((*f)->Close());
}

std::string Get(const WinFolder& dir, const std::string& rel) {
  auto f = dir.ExistingFile(rel);
  EXPECT_TRUE(f) << f.error().text();
  if (!f) return "";
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    size_t n = (*f)->Read(buf).value();
    if (n == 0) break;
    out.append(reinterpret_cast<char*>(buf), n);
  }
  return out;
}

// Every file below `dir` with its content, "/" between components.
void Collect(const WinFolder& dir, const std::string& rel, std::map<std::string, std::string>& out) {
  const std::vector<EntryInfo> entries = dir.ReadDir(rel).value();
  for (const EntryInfo& e : entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.kind == EntryKind::kFolder) {
      Collect(dir, path, out);
    } else {
      out[path] = Get(dir, path);
    }
  }
}

TEST(WinRestoreSystem, RepairedCopyIsReadInPlaceOfADamagedPackageOnlyWhenItProvesToBeThePackage) {
  using testing_support::PackageBuilder;
  PackageBuilder first(false, 1, 2), second(false, 2, 2);
  first.File("a.txt", "jeden");
  second.File("b.txt", "dva");
  const std::string good = second.Tar();
  PackageInfo row1 = testing_support::RowFor(1, first.Tar(), false);
  PackageInfo row2 = testing_support::RowFor(2, good, false);
  JobManifest job = testing_support::JobFor({row1, row2}, false);
  job.originalFileCount = 2;
  job.sourceBytes = 8;
  std::string damaged = good;
  damaged[600] ^= 1;

  struct Case {
    const char* name;
    std::string copy;  // what the repair writes; "" for no repair
    bool complete;
    std::string problem;
  };
  std::string other = good;
  other[700] ^= 1;
  const std::vector<Case> cases = {
      {"a good copy", good, true, ""},
      {"a copy with other bytes", other, false, "Opravený balík "},
      {"no copy", "", false, PackageDigestMismatchError().text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    WinFolder parent = WinFolder::Open(NarrowLossy(std::wstring(temp, n))).value();
    const std::string name = MakeUniqueFolder(WindowsStorage(), parent.path(), "velloran-test-").value();
    const std::string root = JoinPath(parent.path(), name);
    {
      WinFolder dir = parent.OpenDir(name).value();
      ASSERT_TRUE(dir.MakeFolders("disk/ARCHIV"));
      ASSERT_TRUE(dir.MakeFolders("oprava"));
      ASSERT_TRUE(dir.MakeFolders("cieľ"));
      Put(dir, "disk/ARCHIV/" + row1.name, first.Tar());
      Put(dir, "disk/ARCHIV/" + row2.name, damaged);
      Put(dir, "disk/manifest.json", EncodeJSON(job, true).value());
      if (!c.copy.empty()) Put(dir, "oprava/" + row2.name, c.copy);
      ASSERT_TRUE(dir.Close());
    }

    // The system holds the destination open until it is destroyed.
    [&] {
      std::vector<int64_t> offered;
      WinRestoreSystem system(WindowsStorage(), [&](const Context&, const std::string& path, const PackageInfo& row,
                                                    const JobManifest&, const Error& cause) -> Result<std::string> {
        offered.push_back(row.index);
        EXPECT_TRUE(IsError(cause, PackageDigestMismatchError())) << cause.text();
        EXPECT_TRUE(SameName(path, JoinPath(root, "disk\\ARCHIV\\" + row.name))) << path;
        return c.copy.empty() ? std::string() : JoinPath(root, "oprava\\" + row.name);
      });
      auto result = RestoreArchive(Context::Background(), JoinPath(root, "disk"), JoinPath(root, "cieľ"), "", {}, {},
                                   system);
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(offered, std::vector<int64_t>{2}) << "only the damaged package is offered, once";
      EXPECT_EQ(result->partial, !c.complete);
      std::map<std::string, std::string> restored;
      Collect(WinFolder::Open(result->output).value(), "", restored);
      std::map<std::string, std::string> expected = {{"a.txt", "jeden"}};
      if (c.complete) expected["b.txt"] = "dva";
      EXPECT_EQ(restored, expected);
      if (!c.complete) {
        ASSERT_EQ(result->problems.size(), 1u);
        EXPECT_EQ(result->problems[0].index, 2);
        EXPECT_TRUE(result->problems[0].reason.starts_with(c.problem)) << result->problems[0].reason;
      }
    }();
    EXPECT_TRUE(parent.RemoveAll(name));
  }
}

}  // namespace
}  // namespace velloran::win
