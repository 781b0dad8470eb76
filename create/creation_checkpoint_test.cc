#include "create/creation_checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "testing/fault_storage_testing.h"
#include "testing/file_test_support.h"
#include "format/json_encode.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

CreationCheckpoint Sample(int packages) {
  CreationCheckpoint c;
  c.schema = std::string(kCheckpointSchema);
  c.id = "0123456789abcdef0123456789abcdef";
  c.started = "2026-03-01T14:05:09Z";
  c.isPrivate = true;
  c.medium = "bd25";
  c.sets = 2;
  c.approvedNames = true;
  c.sources = {"/data/<a&b>", "/data/dokumenty"};
  c.sourceStamp = kDigestA;
  c.sourceDigest = kDigestB;
  for (int i = 1; i <= packages; ++i) {
    c.completed.push_back(PackageInfo{i, "archive-00000000" + std::to_string(i) + ".tar.age", 4096 + i,
                                      std::string(64, static_cast<char>('0' + i)), 0});
  }
  c.limit = 1'000'000;
  c.capacity = 5'000'000;
  c.repairPercent = 10;
  return c;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Current(const TempDir& dir) { return dir / kCheckpointFile; }
std::string Previous(const TempDir& dir) { return dir / kPreviousCheckpointFile; }

// A checkpoint file holding `c` with a correct MAC, written directly.
// The MAC binds the name of the folder that holds the file.
void WriteSigned(const std::string& path, CreationCheckpoint c) {
  c.mac = CheckpointMAC(c, BaseName(ParentPath(path))).value();
  ::unlink(path.c_str());
  WriteFile(path, EncodeJSON(c, true).value() + "\n");
}

TEST(CheckpointTest, SaveRotatesAndReadReturnsTheLatest) {
  TempDir dir;
  CreationCheckpoint first = Sample(1);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), first));
  EXPECT_EQ(first.mac, CheckpointMAC(first, BaseName(dir.path())).value());
  CreationCheckpoint second = Sample(2);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), second));
  EXPECT_FALSE(Exists(dir / kNewCheckpointFile));
  EXPECT_EQ(ReadCheckpoint(dir.path()).value(), second);

  // Indented, keys in declared order, the escapes of every metadata file,
  // an empty list written as [] and a file of mode 0600.
  const std::string text = ReadFile(Previous(dir));
  EXPECT_NE(text.find("\n  \"schema\": \"velloran.local-checkpoint.v1\",\n  \"archive_id\""), std::string::npos);
  EXPECT_NE(text.find("\\u003ca\\u0026b\\u003e"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  struct stat st;
  ASSERT_EQ(::stat(Current(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  CreationCheckpoint empty = Sample(0);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), empty));
  EXPECT_NE(ReadFile(Current(dir)).find("\"completed_packages\": [],"), std::string::npos);
}

TEST(CheckpointTest, MacCoversLabelKeyAndEveryField) {
  const CreationCheckpoint c = Sample(1);
  const std::string name = ".VELLORAN-rozpracovane-42";
  const std::string mac = CheckpointMAC(c, name).value();
  EXPECT_EQ(mac.size(), 64u);
  EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::array<uint8_t, 32> otherKey{};
  EXPECT_NE(CheckpointMAC(otherKey, c, name).value(), mac);
  CreationCheckpoint withMac = c;
  withMac.mac = mac;
  EXPECT_EQ(CheckpointMAC(withMac, name).value(), mac);  // the mac field itself is not covered
  CreationCheckpoint changed = c;
  changed.capacity += 1;
  EXPECT_NE(CheckpointMAC(changed, name).value(), mac);
  // The folder's name is covered; no name is the earlier build's form.
  EXPECT_NE(CheckpointMAC(c, ".VELLORAN-rozpracovane-43").value(), mac);
  EXPECT_NE(CheckpointMAC(c, "").value(), mac);
}

// Every field of the current file with one byte changed: the MAC refuses
// it and the previous state is used; with the previous file damaged too,
// nothing is accepted.
TEST(CheckpointTest, AnyChangedByteOfAnyFieldFallsBackToThePreviousFile) {
  TempDir dir;
  CreationCheckpoint before = Sample(1);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), before));
  CreationCheckpoint after = Sample(2);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), after));
  const std::string good = ReadFile(Current(dir));

  // The position of one byte inside each field's value, and its replacement.
  struct Edit {
    const char* field;
    std::string find;
    std::string replace;
  };
  const std::vector<Edit> edits = {
      {"schema", "local-checkpoint", "local-checkpoinT"},
      {"archive_id", "0123456789abcdef0123", "1123456789abcdef0123"},
      {"started_at", "14:05:09Z", "14:05:08Z"},
      {"private", "\"private\": true", "\"private\": fals"},  // invalid literal: refused by the reader
      {"medium", "\"bd25\"", "\"bd24\""},
      {"sets", "\"sets\": 2", "\"sets\": 3"},
      {"approved_names", "\"approved_names\": true", "\"approved_names\": tru "},
      {"sources", "dokumenty", "dokumentx"},
      {"source_stamp", kDigestA, "c" + kDigestA.substr(1)},
      {"source_digest", kDigestB, kDigestB.substr(1) + "c"},
      {"completed_packages", "\"size_bytes\": 4098", "\"size_bytes\": 4099"},
      {"completed_packages", "\"index\": 2", "\"index\": 3"},
      {"package_limit", "1000000", "1000001"},
      {"test_capacity", "5000000", "5000009"},
      {"repair_percent", "\"repair_percent\": 10", "\"repair_percent\": 5 "},
      // Left out, it would read as none: a downgrade the MAC refuses.
      {"repair_percent", ",\n  \"repair_percent\": 10", ""},
      {"mac", "\"mac\": \"", "\"mac\": \""},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.field);
    const size_t at = good.find(edit.find);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad.replace(at, edit.find.size(), edit.replace);
    if (std::string(edit.field) == "mac") {
      char& digit = bad[at + edit.find.size()];
      digit = digit == '0' ? '1' : '0';
    }
    ::unlink(Current(dir).c_str());
    WriteFile(Current(dir), bad);
    auto read = ReadCheckpoint(dir.path());
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(*read, before);
  }

  // One more package row, correctly formed but not signed.
  CreationCheckpoint extended = after;
  extended.completed.push_back(PackageInfo{3, "archive-000000003.tar.age", 5000, kDigestA, 0});
  ::unlink(Current(dir).c_str());
  WriteFile(Current(dir), EncodeJSON(extended, true).value() + "\n");
  EXPECT_EQ(ReadCheckpoint(dir.path()).value(), before);

  WriteFile(Previous(dir) + ".x", "");
  ::unlink(Previous(dir).c_str());
  WriteFile(Previous(dir), good.substr(0, good.size() / 2));
  auto none = ReadCheckpoint(dir.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kCheckpointUnverified);
}

TEST(CheckpointTest, SignedButInvalidRecordsAndStrictReadingAreRefused) {
  struct Case {
    const char* name;
    std::function<void(CreationCheckpoint&)> change;
  };
  const std::vector<Case> cases = {
      {"sets 0", [](CreationCheckpoint& c) { c.sets = 0; }},
      {"sets 21", [](CreationCheckpoint& c) { c.sets = 21; }},
      {"no sources", [](CreationCheckpoint& c) { c.sources.clear(); }},
      {"unknown medium", [](CreationCheckpoint& c) { c.medium = "folder"; }},
      {"upper-case digest", [](CreationCheckpoint& c) { c.sourceDigest = std::string(64, 'A'); }},
      {"stamp not a digest", [](CreationCheckpoint& c) { c.sourceStamp = ""; }},
      {"bad id", [](CreationCheckpoint& c) { c.id = "0123"; }},
      {"other schema", [](CreationCheckpoint& c) { c.schema = "velloran.local-checkpoint.v2"; }},
      {"repair 7 percent", [](CreationCheckpoint& c) { c.repairPercent = 7; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    CreationCheckpoint c = Sample(1);
    tc.change(c);
    WriteSigned(Current(dir), c);
    auto read = ReadCheckpoint(dir.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), kCheckpointUnverified);
  }
  // An empty digest is the state before the first digest.
  {
    TempDir dir;
    CreationCheckpoint c = Sample(0);
    c.sourceDigest.clear();
    WriteSigned(Current(dir), c);
    EXPECT_TRUE(ReadCheckpoint(dir.path()));
  }
  // A checkpoint of the build before repair data has no "repair_percent":
  // signed as it was, it reads as a job without repair data.
  {
    TempDir dir;
    CreationCheckpoint c = Sample(1);
    c.repairPercent = 0;
    WriteSigned(Current(dir), c);
    ASSERT_EQ(ReadFile(Current(dir)).find("repair_percent"), std::string::npos);
    auto read = ReadCheckpoint(dir.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->repairPercent, 0);
  }
  // The strict reader: an extra key, a null list; the MAC is right for the
  // record as declared.
  for (const char* name : {"extra key", "null list"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    CreationCheckpoint good = Sample(0);
    good.mac = CheckpointMAC(good, BaseName(dir.path())).value();
    const std::string text = EncodeJSON(good, true).value();
    std::string bad = text;
    if (std::string_view(name) == "extra key") {
      bad = "{\n  \"extra\": 1," + text.substr(1);
    } else {
      bad.replace(bad.find("[]"), 2, "null");
    }
    WriteFile(Current(dir), bad);
    auto read = ReadCheckpoint(dir.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), kCheckpointUnverified);
    ::unlink(Current(dir).c_str());
    WriteFile(Current(dir), text);
    EXPECT_TRUE(ReadCheckpoint(dir.path()));
  }
}

TEST(CheckpointTest, OnlyCurrentAndPreviousFilesAreRead) {
  TempDir dir;
  CreationCheckpoint first = Sample(1);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), first));
  CreationCheckpoint second = Sample(2);
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), second));
  ASSERT_EQ(::unlink(Current(dir).c_str()), 0);
  EXPECT_EQ(ReadCheckpoint(dir.path()).value(), first);
  ASSERT_EQ(::rename(Previous(dir).c_str(), (dir / kNewCheckpointFile).c_str()), 0);
  auto read = ReadCheckpoint(dir.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), kCheckpointUnverified);

  WriteFile(dir / "file", "x");
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
  for (const std::string& bad : {dir / "file", dir / "link", dir / "missing"}) {
    auto r = ReadCheckpoint(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Neplatný pracovný priečinok");
  }
}

TEST(CheckpointTest, SaveRefusesAForeignEntryInPlaceOfItsNewFile) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / kNewCheckpointFile).c_str(), 0700), 0);
  CreationCheckpoint c = Sample(0);
  auto saved = SaveCheckpoint(SystemStorage(), dir.path(), c);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "Neplatná položka pracovného priečinka: \"" + (dir / kNewCheckpointFile) +
                                       "\". Na jej mieste príprava očakáva svoj vlastný súbor; presuňte ju inam a "
                                       "pokračujte v príprave znova.");
  EXPECT_TRUE(Exists(dir / kNewCheckpointFile));
}

// A checkpoint is authentic only in the folder it was saved in: a copy in
// an operator's own folder, or in another work folder, is refused. The
// earlier build's form (no folder name) counts only in a folder named as a
// work folder, and the next save writes the current form.
TEST(CheckpointTest, CheckpointIsBoundToItsWorkFolder) {
  struct Case {
    const char* name;
    const char* folder;  // where the file is read
    bool earlierForm;    // signed without a folder name
    bool accepted;
  };
  const Case cases[] = {
      {"saved here", ".VELLORAN-rozpracovane-17", false, true},
      {"copied into a backup folder", "zaloha", false, false},
      {"copied into another work folder", ".VELLORAN-rozpracovane-18", false, false},
      {"earlier form in a work folder", ".VELLORAN-rozpracovane-17", true, true},
      {"earlier form in a backup folder", "zaloha", true, false},
      {"earlier form, prefix without a number", ".VELLORAN-rozpracovane-", true, false},
      {"earlier form, number with a tail", ".VELLORAN-rozpracovane-17-kopia", true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir root;
    const std::string folder = root / tc.folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    CreationCheckpoint c = Sample(1);
    c.mac = CheckpointMAC(c, tc.earlierForm ? "" : ".VELLORAN-rozpracovane-17").value();
    WriteFile(folder + "/" + kCheckpointFile, EncodeJSON(c, true).value() + "\n");
    auto read = ReadCheckpoint(folder);
    ASSERT_EQ(static_cast<bool>(read), tc.accepted);
    if (!tc.accepted) {
      EXPECT_EQ(read.error().text(), kCheckpointUnverified);
      continue;
    }
    CreationCheckpoint next = *read;
    ASSERT_TRUE(SaveCheckpoint(SystemStorage(), folder, next));
    EXPECT_EQ(next.mac, CheckpointMAC(next, tc.folder).value());
    EXPECT_EQ(ReadCheckpoint(folder).value(), next);
  }
}

// A save interrupted by a power cut, a full disk or an I/O error at any of
// its changes leaves the state before it or the state after it readable.
TEST(CheckpointTest, EveryInterruptedSaveLeavesOneAuthenticState) {
  using Fault = FaultStorage::Fault;
  int64_t changes = 0;
  {
    TempDir dir;
    CreationCheckpoint a = Sample(1), b = Sample(2);
    ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), a));
    FaultStorage count;
    ASSERT_TRUE(SaveCheckpoint(count, dir.path(), b));
    changes = count.changes();
  }
  EXPECT_GE(changes, 6);  // create, write, sync, two renames, folder sync
  for (Fault fault : {Fault::kPowerCut, Fault::kNoSpace, Fault::kIoError}) {
    for (int64_t k = 1; k <= changes; ++k) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << " at change " << k);
      TempDir dir;
      CreationCheckpoint a = Sample(1), b = Sample(2);
      FaultStorage setup;
      ASSERT_TRUE(SaveCheckpoint(setup, dir.path(), a));
      ASSERT_TRUE(setup.CutPower());  // what was saved first is durable
      FaultStorage fs;
      fs.Arm(fault, k);
      EXPECT_FALSE(SaveCheckpoint(fs, dir.path(), b));
      if (fault == Fault::kPowerCut) {
        ASSERT_TRUE(fs.CutPower());
      }
      auto read = ReadCheckpoint(dir.path());
      ASSERT_THAT(read, IsOk());
      EXPECT_TRUE(*read == a || *read == b);
      // The next save succeeds whatever the interrupted one left.
      CreationCheckpoint c = Sample(3);
      ASSERT_TRUE(SaveCheckpoint(SystemStorage(), dir.path(), c));
      EXPECT_EQ(ReadCheckpoint(dir.path()).value(), c);
    }
  }
}

}  // namespace
}  // namespace velloran
