// The package reader: good STANDARD and PRIVATE packages verified and
// extracted byte for byte, every crafted attack or defect refused with its
// own message, the whole-file checks against the job-manifest row, the
// password and damage failures of PRIVATE packages, confinement of the
// extraction and cancellation.
#include "package/package_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/format.h"
#include "format/age_errors.h"
#include "testing/file_test_support.h"
#include "format/package_testing.h"
#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/tar_header.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::Encrypt;
using testing_support::JobFor;
using testing_support::PackageBuilder;
using testing_support::PaxRecord;
using testing_support::RawMember;
using testing_support::RowFor;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kPassword[] = "správne heslo 123";

Result<PackageManifest> ReadTar(const std::string& tar, const ConfinedDir* dest = nullptr,
                                const Context& ctx = Context::Background(), const ProgressFunc& progress = {}) {
  testing_support::StringReader in(tar, 1000);  // short reads on purpose
  return ReadPackage(ctx, in, dest, progress);
}

// A package holding a bit of everything the format allows.
PackageBuilder RichPackage(bool encrypted) {
  PackageBuilder b(encrypted);
  b.Directory("Dokumenty")
      .File("Dokumenty/zmluva.txt", "obsah zmluvy\n")
      .File("Dokumenty/prázdny.txt", "")
      .Directory("Dokumenty/Žiadosti")
      .File("Dokumenty/Žiadosti/" + std::string(120, 'z') + ".bin", std::string(70000, '\x07'))
      .File(std::string(60, 'a') + "/" + std::string(89, 'b'), "prefix and name")
      .Chunk("Veľký/video.mp4", std::string(3000, 'v') + std::string(1000, 'w'), 2, 3, 1500);
  return b;
}

// Every file and folder below `root`, with file contents and modes.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    struct stat st;
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    std::string mode = Sprintf("%d", static_cast<int64_t>(st.st_mode & 07777));
    out[rel] = e.is_directory() ? "dir " + mode : "file " + mode + " " + ReadFile(e.path());
  }
  return out;
}

struct WrittenPackage {
  std::string path;
  std::string bytes;
  PackageInfo row;
  JobManifest job;
};

WrittenPackage WritePackage(const TempDir& dir, const PackageBuilder& b, bool encrypted, int64_t index = 1,
                            int64_t count = 1) {
  std::string bytes = encrypted ? Encrypt(b.Tar(), kPassword) : b.Tar();
  PackageInfo row = RowFor(index, bytes, encrypted);
  std::string path = dir / row.name;
  WriteFile(path, bytes);
  std::vector<PackageInfo> rows;
  for (int64_t i = 1; i <= count; ++i) rows.push_back(i == index ? row : RowFor(i, bytes + "x", encrypted));
  return {path, bytes, row, JobFor(rows, encrypted)};
}

TEST(ReadPackageFile, AcceptsGoodPackagesAndExtractsThemByteForByte) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "PRIVATE" : "STANDARD");
    TempDir dir;
    PackageBuilder b = RichPackage(encrypted);
    WrittenPackage pkg = WritePackage(dir, b, encrypted);

    // Verify only: the manifest comes back and nothing is written.
    std::vector<ProgressEvent> events;
    auto verified = ReadPackageFile(Context::Background(), pkg.path, kPassword, pkg.job, pkg.row, nullptr,
                                    [&](const ProgressEvent& ev) { events.push_back(ev); });
    ASSERT_THAT(verified, IsOk());
    EXPECT_EQ(*verified, b.manifest);
    EXPECT_EQ(Tree(dir.path()).size(), 1u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().activity, "Overujem balík");
    EXPECT_EQ(events.front().total, static_cast<int64_t>(pkg.bytes.size()));
    bool sawMember = false;
    for (const ProgressEvent& ev : events) {
      if (ev.activity == "Čítam a overujem údaje" && ev.path == "Dokumenty/zmluva.txt") {
        sawMember = true;
        EXPECT_EQ(ev.total, 13);
      }
    }
    EXPECT_TRUE(sawMember);

    // With a destination: the extracted tree is exactly the package's content.
    TempDir out;
    auto dest = ConfinedDir::Open(out.path());
    ASSERT_TRUE(dest);
    auto extracted = ReadPackageFile(Context::Background(), pkg.path, kPassword, pkg.job, pkg.row, &*dest, {});
    ASSERT_THAT(extracted, IsOk());
    std::map<std::string, std::string> want = {
        {"Dokumenty", "dir 448"},
        {"Dokumenty/zmluva.txt", "file 384 obsah zmluvy\n"},
        {"Dokumenty/prázdny.txt", "file 384 "},
        {"Dokumenty/Žiadosti", "dir 448"},
        {"Dokumenty/Žiadosti/" + std::string(120, 'z') + ".bin", "file 384 " + std::string(70000, '\x07')},
        {std::string(60, 'a'), "dir 448"},
        {std::string(60, 'a') + "/" + std::string(89, 'b'), "file 384 prefix and name"},
        {".velloran", "dir 448"},
        {".velloran/chunks", "dir 448"},
        {".velloran/chunks/0000000000000007", "dir 448"},
        {".velloran/chunks/0000000000000007/000000002.part", "file 384 " + std::string(1500, 'v')},
    };
    EXPECT_EQ(Tree(out.path()), want);
  }
}

struct Crafted {
  const char* name;
  std::function<void(PackageBuilder&)> craft;
  std::string message;  // exact text; empty when `check` decides
  std::function<bool(const Error&)> check = nullptr;
};

bool UnsupportedName(const Error& e) { return AsError<UnsupportedNameError>(e) != nullptr; }
bool NameConflict(const Error& e) { return AsError<NameConflictError>(e) != nullptr; }

ContentEntry& Last(PackageBuilder& b) { return b.manifest.entries.back(); }

TEST(ReadPackage, RefusesEveryCraftedAttackOrDefect) {
  const std::string whole = std::string(2000, 'x') + std::string(1000, 'y');
  const std::vector<Crafted> cases = {
      {"absolute name", [](PackageBuilder& b) { b.Raw(RawMember("/etc/passwd", '0', "x")); }, "", UnsupportedName},
      {"dot-dot name", [](PackageBuilder& b) { b.Raw(RawMember("a/../../x", '0', "x")); }, "", UnsupportedName},
      {"symbolic link", [](PackageBuilder& b) { b.Raw(RawMember("link", '2', "", "/etc")); },
       "Nepodporovaný typ TAR: \"link\""},
      {"hard link", [](PackageBuilder& b) { b.File("a.txt", "a").Raw(RawMember("hard", '1', "", "a.txt")); },
       "Nepodporovaný typ TAR: \"hard\""},
      {"character device", [](PackageBuilder& b) { b.Raw(RawMember("tty", '3')); },
       "Nepodporovaný typ TAR: \"tty\""},
      {"FIFO", [](PackageBuilder& b) { b.Raw(RawMember("pipe", '6')); }, "Nepodporovaný typ TAR: \"pipe\""},
      {"pax global header",
       [](PackageBuilder& b) { b.Raw(RawMember("pax_global_header", 'g', PaxRecord("comment", "x"))); },
       "Nepodporovaný typ TAR: \"pax_global_header\""},
      {"pax path smuggling dot-dot",
       [](PackageBuilder& b) {
         b.Raw(RawMember("PaxHeaders/x", 'x', PaxRecord("path", "../escape.txt")) + RawMember("safe.txt", '0', "x"));
       },
       "", UnsupportedName},
      {"GNU long name smuggling dot-dot",
       [](PackageBuilder& b) {
         b.Raw(RawMember("././@LongLink", 'L', std::string("ok/../../escape.txt") + '\0', {}, std::nullopt, true) +
               RawMember("safe.txt", '0', "x", {}, std::nullopt, true));
       },
       "", UnsupportedName},
      {"names differing only in letter case", [](PackageBuilder& b) { b.File("Report.txt", "1").File("report.txt", "2"); },
       "", NameConflict},
      {"folder claiming data", [](PackageBuilder& b) { b.Raw(RawMember("d", '5', "", "", 10)); },
       "Priečinok obsahuje dáta"},
      {"reserved folder member", [](PackageBuilder& b) { b.Raw(RawMember(".velloran", '5')); }, "Rezervovaná cesta"},
      {"other reserved member", [](PackageBuilder& b) { b.Raw(RawMember(".velloran/other.txt", '0', "x")); },
       "Neplatná rezervovaná cesta"},
      {"reserved folder in other letter case", [](PackageBuilder& b) { b.Raw(RawMember(".VELLORAN/chunks/x", '0', "x")); },
       "Neplatná rezervovaná cesta"},
      {"manifest not last", [](PackageBuilder& b) { b.afterManifest.push_back(RawMember("late.txt", '0', "x")); },
       "Údaje za vnútorným manifestom balíka"},
      {"manifest missing", [](PackageBuilder& b) { b.File("a.txt", "a").withManifest = false; },
       "Balíku chýba vnútorný manifest verzie 2"},
      {"non-zero data after the end marker", [](PackageBuilder& b) { b.trailing = std::string(5000, '\0') + "x"; },
       "Neplatné údaje za koncom TAR"},
      {"truncated stream", [](PackageBuilder& b) { b.Raw(RawMember("cut.txt", '0', "", "", 4096)); }, "",
       [](const Error& e) { return IsError(e, TarUnexpectedEof()); }},
      {"manifest lists a member twice",
       [](PackageBuilder& b) {
         b.File("a.txt", "a").File("b.txt", "a");
         b.manifest.entries[1] = b.manifest.entries[0];
       },
       "", NameConflict},
      {"manifest misses a member",
       [](PackageBuilder& b) {
         b.File("a.txt", "a").File("b.txt", "b");
         b.manifest.entries.pop_back();
       },
       "Chybný vnútorný manifest balíka"},
      {"manifest of another schema", [](PackageBuilder& b) { b.manifest.schema = "velloran.package.v1"; },
       "Chybný vnútorný manifest balíka"},
      {"manifest of another schema with a wrong entry",
       [](PackageBuilder& b) {
         b.File("f.txt", "data");
         Last(b).sizeBytes = 5;
         b.manifest.schema = "velloran.package.v1";
       },
       "Chybný vnútorný manifest balíka"},
      {"manifest index beyond its count", [](PackageBuilder& b) { b.manifest.packageIndex = 2; },
       "Chybný vnútorný manifest balíka"},
      {"upper-case digest",
       [](PackageBuilder& b) {
         b.File("f.txt", "data");
         for (char& c : Last(b).sha256) c = static_cast<char>(std::toupper(c));
       },
       "Obsah balíka nesúhlasí s manifestom: \"f.txt\""},
      {"wrong size", [](PackageBuilder& b) { b.File("f.txt", "data"); Last(b).sizeBytes = 5; },
       "Obsah balíka nesúhlasí s manifestom: \"f.txt\""},
      {"file listed as folder", [](PackageBuilder& b) { b.File("f", ""); Last(b).kind = "directory"; Last(b).sha256 = ""; },
       "Obsah balíka nesúhlasí s manifestom: \"f\""},
      {"file entry with chunk metadata", [](PackageBuilder& b) { b.File("f.txt", "d"); Last(b).part = 1; },
       "Chybné metadáta súboru"},
      {"file stored under another path", [](PackageBuilder& b) { b.File("f.txt", "d"); Last(b).path = "g.txt"; },
       "Chybné metadáta súboru"},
      {"unknown kind", [](PackageBuilder& b) { b.File("f.txt", "d"); Last(b).kind = "link"; }, "Neznámy druh položky"},
      {"manifest path breaking the path rules", [](PackageBuilder& b) { b.File("f.txt", "d"); Last(b).path = "con.txt"; },
       "", UnsupportedName},
      {"chunk whose size is the whole file",
       [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 1, 2, 1500); Last(b).fileSize = 1500; },
       "Chybné metadáta časti veľkého súboru"},
      {"chunk part beyond parts", [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 2, 2, 1500); Last(b).parts = 1; },
       "Chybné metadáta časti veľkého súboru"},
      {"chunk stored under another part number",
       [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 2, 2, 1500); Last(b).part = 1; Last(b).offset = 0; },
       "Chybné metadáta časti veľkého súboru"},
      {"chunk offset beyond the file", [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 2, 2, 1500); Last(b).offset = 1501; },
       "Chybné metadáta časti veľkého súboru"},
      {"chunk with an upper-case file id",
       [&](PackageBuilder& b) {
         b.Raw(RawMember(".velloran/chunks/00000000000000AB/000000001.part", '0', whole.substr(0, 1500)));
         b.Chunk("v.bin", whole, 1, 2, 1500);
         b.members.pop_back();
         Last(b).fileId = "00000000000000AB";
         Last(b).storedPath = ".velloran/chunks/00000000000000AB/000000001.part";
       },
       "Chybné metadáta časti veľkého súboru"},
      {"two parts of one file",
       [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 1, 2, 1500).Chunk("v.bin", whole, 2, 2, 1500); }, "",
       NameConflict},
  };
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder b;
    c.craft(b);
    auto r = ReadTar(b.Tar());
    ASSERT_FALSE(r);
    if (c.check) {
      EXPECT_TRUE(c.check(r.error())) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.message);
    }
    // Checking the entries as they are read, without keeping them, refuses
    // with the very same error.
    testing_support::StringReader in(b.Tar(), 1000);
    auto unkept = ReadPackage(Context::Background(), in, nullptr, {}, false);
    ASSERT_FALSE(unkept);
    EXPECT_EQ(unkept.error().text(), r.error().text());
  }
}

TEST(ReadPackage, AcceptsWhatTheFormatAllows) {
  const std::string whole = std::string(2000, 'x') + std::string(1000, 'y');
  const std::vector<std::pair<const char*, std::function<void(PackageBuilder&)>>> cases = {
      {"an empty package", [](PackageBuilder&) {}},
      {"zero padding after the end marker", [](PackageBuilder& b) { b.File("a", "a").trailing = std::string(70000, '\0'); }},
      {"a folder member written with a trailing slash",
       [](PackageBuilder& b) {
         b.Directory("d");
         b.members.back() = RawMember("d/", '5');
       }},
      {"the first part of a split file without an offset", [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 1, 2, 1500); }},
      {"the last, shorter part of a split file", [&](PackageBuilder& b) { b.Chunk("v.bin", whole, 2, 2, 2000); }},
  };
  for (const auto& [name, craft] : cases) {
    SCOPED_TRACE(name);
    PackageBuilder b;
    craft(b);
    auto r = ReadTar(b.Tar());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, b.manifest);
    testing_support::StringReader in(b.Tar(), 1000);
    auto unkept = ReadPackage(Context::Background(), in, nullptr, {}, false);
    ASSERT_THAT(unkept, IsOk());
    PackageManifest bare = b.manifest;
    bare.entries.clear();
    EXPECT_EQ(*unkept, bare);
  }
  PackageBuilder first;
  first.Chunk("v.bin", whole, 1, 2, 1500);
  EXPECT_THAT(first.ManifestJSON(), ::testing::Not(HasSubstr("\"offset\"")));
}

TEST(ReadPackageFile, ChecksTheWholeFileAgainstItsRow) {
  TempDir dir;
  PackageBuilder one(false, 1, 2);
  one.File("a.txt", "first");
  PackageBuilder two(false, 2, 2);
  two.File("b.txt", std::string(600, '2'));
  WrittenPackage p1 = WritePackage(dir, one, false, 1, 2);
  WrittenPackage p2 = WritePackage(dir, two, false, 2, 2);
  JobManifest job = JobFor({p1.row, p2.row}, false);
  const auto read = [&](const std::string& path, const PackageInfo& row, const JobManifest& j) {
    return ReadPackageFile(Context::Background(), path, "", j, row, nullptr, {});
  };

  ASSERT_TRUE(read(p1.path, p1.row, job));
  ASSERT_TRUE(read(p2.path, p2.row, job));
  EXPECT_TRUE(AsError<PathError>(read(dir / "missing.tar", p1.row, job).error()));
  EXPECT_EQ(read(dir.path(), p1.row, job).error().text(), "Neplatný typ alebo veľkosť balíka");
  // Another package's row: its size differs.
  EXPECT_EQ(read(p1.path, p2.row, job).error().text(), "Veľkosť balíka nesúhlasí s manifestom");
  // Same size, other content.
  PackageInfo sameSize = p1.row;
  sameSize.sha256 = p2.row.sha256;
  EXPECT_EQ(read(p1.path, sameSize, job).error().text(),
            "SHA-256 nesúhlasí: balík je poškodený alebo nepatrí k tomuto manifestu");
  // The file matches the row but the row sits at another position.
  PackageInfo moved = p1.row;
  moved.index = 2;
  EXPECT_EQ(read(p1.path, moved, job).error().text(), "Poradie balíka nesúhlasí s manifestom");

  JobManifest other = job;
  other.archiveId = "ffffffffffffffffffffffffffffffff";
  EXPECT_EQ(read(p1.path, p1.row, other).error().text(), "Balík patrí k inému archívu");
  other = job;
  other.packageCount = 3;
  EXPECT_EQ(read(p1.path, p1.row, other).error().text(), "Balík patrí k inému archívu");

  // A plain package presented as encrypted, and an encrypted package whose
  // inner manifest says "none".
  JobManifest encryptedJob = JobFor({p1.row, p2.row}, true);
  auto notEncrypted = ReadPackageFile(Context::Background(), p1.path, kPassword, encryptedJob, p1.row, nullptr, {});
  ASSERT_FALSE(notEncrypted);
  EXPECT_TRUE(IsError(notEncrypted.error(), WrongPasswordError()));
  EXPECT_THAT(notEncrypted.error().text(), StartsWith(WrongPasswordError().text() + ": invalid age header"));
  PackageBuilder mislabeled(false);
  mislabeled.File("a.txt", "x");
  std::string bytes = Encrypt(mislabeled.Tar(), kPassword);
  PackageInfo row = RowFor(1, bytes, true);
  WriteFile(dir / "mislabeled.tar.age", bytes);
  EXPECT_EQ(ReadPackageFile(Context::Background(), dir / "mislabeled.tar.age", kPassword, JobFor({row}, true), row,
                            nullptr, {})
                .error()
                .text(),
            "Vnútorný manifest nesúhlasí so šifrovaním");
}

TEST(ReadPackageFile, TellsAWrongPasswordFromADamagedPayload) {
  TempDir dir;
  PackageBuilder b(true);
  b.File("tajné.txt", std::string(200000, 's'));
  WrittenPackage pkg = WritePackage(dir, b, true);

  auto wrong = ReadPackageFile(Context::Background(), pkg.path, "zlé heslo", pkg.job, pkg.row, nullptr, {});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(IsError(wrong.error(), WrongPasswordError()));
  EXPECT_EQ(wrong.error().text(), WrongPasswordError().text() + ": incorrect passphrase");
  EXPECT_THAT(wrong.error().text(), ::testing::Not(HasSubstr("zlé heslo")));
  EXPECT_THAT(WrongPasswordError().text(),
              StartsWith("Zadané heslo nie je správne alebo archív nie je možné dešifrovať. Ani spoločnosť KAVERO"));

  EXPECT_EQ(ReadPackageFile(Context::Background(), pkg.path, "", pkg.job, pkg.row, nullptr, {}).error().text(),
            "passphrase can't be empty");

  // Damage inside the payload (a flipped bit, a cut tail) is found while
  // the stream is read, never reported as a wrong password. The row is made
  // for the damaged file, as if the manifest had been written after the
  // damage.
  std::string flipped = pkg.bytes;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string cut = pkg.bytes.substr(0, pkg.bytes.size() - 100);
  for (const std::string& damaged : {flipped, cut}) {
    WriteFile(pkg.path + ".damaged", damaged);
    PackageInfo row = RowFor(1, damaged, true);
    auto r = ReadPackageFile(Context::Background(), pkg.path + ".damaged", kPassword, JobFor({row}, true), row,
                             nullptr, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsError(r.error(), AgePayloadDamaged())) << r.error().text();
    EXPECT_FALSE(IsError(r.error(), WrongPasswordError()));
    ::unlink((pkg.path + ".damaged").c_str());
  }
}

// A verify-only read proves the file while it walks it, in one pass: any
// change to the file fails with the digest mismatch by identity, whether the
// walk stopped at the damage first (a broken header, a cut stream, a bad
// age tag) or found nothing wrong (one zero byte more after the end). The
// row keeps the original digest and takes the changed file's size, as a
// damaged copy of the same size would.
TEST(ReadPackageFile, VerifyOnlyFailsWithTheDigestMismatchForAnyChangedByte) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "PRIVATE" : "STANDARD");
    TempDir dir;
    PackageBuilder b(encrypted);
    // Several MiB, so that the whole-file digest runs on its worker.
    b.File("a.txt", "malý").File("veľký.bin", std::string(3 << 20, 'v')).File("z.txt", "koniec");
    WrittenPackage pkg = WritePackage(dir, b, encrypted);
    const std::string& good = pkg.bytes;
    const auto flipped = [&](size_t at) {
      std::string out = good;
      out[at] ^= 0x20;
      return out;
    };
    const size_t manifestAt = b.Tar().find("velloran.package.v2");
    ASSERT_NE(manifestAt, std::string::npos);

    struct Case {
      std::string name;
      std::string bytes;
    };
    std::vector<Case> cases = {
        {"first byte", flipped(0)},
        {"middle byte", flipped(good.size() / 2)},
        {"last byte", flipped(good.size() - 1)},
        {"truncated by one byte", good.substr(0, good.size() - 1)},
        {"truncated to half", good.substr(0, good.size() / 2)},
        {"extended by a zero byte", good + std::string(1, '\0')},
        {"extended by a byte", good + "x"},
    };
    if (encrypted) {
      cases.push_back({"age header", flipped(good.find("scrypt") + 2)});
      cases.push_back({"age header MAC", flipped(good.find("\n---") + 6)});
    } else {
      cases.push_back({"member header mode", flipped(512 + 100)});
      cases.push_back({"member data", flipped(good.find("malý"))});
      cases.push_back({"inner manifest", flipped(manifestAt)});
      cases.push_back({"trailing zero blocks", flipped(good.size() - 700)});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = dir / ("damaged-" + pkg.row.name);
      WriteFile(path, c.bytes);
      PackageInfo row = pkg.row;
      row.sizeBytes = static_cast<int64_t>(c.bytes.size());
      auto r = ReadPackageFile(Context::Background(), path, kPassword, pkg.job, row, nullptr, {});
      ASSERT_FALSE(r);
      EXPECT_TRUE(IsError(r.error(), PackageDigestMismatchError())) << r.error().text();
      EXPECT_FALSE(IsError(r.error(), WrongPasswordError()));
      ::unlink(path.c_str());
    }

    auto good_read = ReadPackageFile(Context::Background(), pkg.path, kPassword, pkg.job, pkg.row, nullptr, {});
    EXPECT_THAT(good_read, IsOk());
    if (encrypted) {
      // The file is the recorded one; only the password is wrong.
      auto wrong = ReadPackageFile(Context::Background(), pkg.path, "zlé heslo", pkg.job, pkg.row, nullptr, {});
      ASSERT_FALSE(wrong);
      EXPECT_TRUE(IsError(wrong.error(), WrongPasswordError()));
      EXPECT_FALSE(IsError(wrong.error(), PackageDigestMismatchError()));
      // A wrong password on a changed file: the file's change decides.
      const std::string path = dir / "damaged.tar.age";
      WriteFile(path, flipped(good.size() / 2));
      auto both = ReadPackageFile(Context::Background(), path, "zlé heslo", pkg.job, pkg.row, nullptr, {});
      ASSERT_FALSE(both);
      EXPECT_TRUE(IsError(both.error(), PackageDigestMismatchError())) << both.error().text();
    }

    // Canceled in the middle of the walk: the cancellation, not a verdict.
    Context ctx = Context::New();
    auto canceled = ReadPackageFile(ctx, pkg.path, kPassword, pkg.job, pkg.row, nullptr, [&](const ProgressEvent& ev) {
      if (ev.activity == "Čítam a overujem údaje" && ev.done > 0) ctx.Cancel();
    });
    ASSERT_FALSE(canceled);
    EXPECT_TRUE(IsError(canceled.error(), OperationCanceled())) << canceled.error().text();
  }
}

// Creation's read-back of a PRIVATE package it has just written opens it
// with the derivation the writer kept, never with a second scrypt run. The
// kept key opens only a header with its own salt and work factor, whose
// wrapped file key and MAC are intact, and every chunk is still
// authenticated. Each altered file below comes with a row made for it, as
// if it had been written so: only the decryption can refuse it, and none
// may be accepted although the password is the right one.
TEST(VerifyOwnPackageFile, TheKeptKeyOpensOnlyThePackageItEncrypted) {
  TempDir dir;
  PackageBuilder b(true);
  b.File("a.txt", "malý").File("veľký.bin", std::string(200000, 'v'));
  const std::string tar = b.Tar();
  const AgeScryptDerivation kept = DeriveFreshAgeScryptKey(kPassword, testing_support::kTestWorkFactor).value();
  const auto encryptUnder = [&](const AgeScryptDerivation& d) {
    testing_support::StringWriter sink;
    auto w = AgeEncryptWriter::Create(sink, d);
    EXPECT_TRUE(w && (*w)->Write(AsBytes(tar)) && (*w)->Close());
    return sink.out;
  };
  const std::string good = encryptUnder(kept);
  const auto verify = [&](const std::string& bytes) {
    const std::string path = dir / "archive-000000001.tar.age";
    ::unlink(path.c_str());
    WriteFile(path, bytes);
    const PackageInfo row = RowFor(1, bytes, true);
    OwnPackage own;
    own.key = &kept;
    // The password given is wrong on purpose: the kept key alone opens it.
    return VerifyOwnPackageFile(Context::Background(), path, "zlé heslo", JobFor({row}, true), row, own, {});
  };
  auto accepted = verify(good);
  ASSERT_THAT(accepted, IsOk());
  EXPECT_EQ(accepted->entries.size(), 2u);

  const auto flipped = [&](size_t at) {
    std::string out = good;
    out[at] ^= 0x01;
    return out;
  };
  // Another base64 digit in place of one, so that the header still parses.
  const auto replaced = [&](size_t at) {
    std::string out = good;
    out[at] = out[at] == 'A' ? 'B' : 'A';
    return out;
  };
  const size_t bodyLine = good.find('\n', good.find("-> scrypt")) + 1;
  struct Case {
    std::string name;
    std::string bytes;
    const Error* cause;
  };
  const std::vector<Case> cases = {
      {"the same password under another salt",
       encryptUnder(DeriveFreshAgeScryptKey(kPassword, testing_support::kTestWorkFactor).value()),
       &AgeHeaderInvalid()},
      {"the same salt at another work factor",
       encryptUnder(DeriveAgeScryptKey(kPassword, kept.salt, testing_support::kTestWorkFactor + 1).value()),
       &AgeHeaderInvalid()},
      {"a salt digit changed", replaced(good.find("-> scrypt ") + 12), &AgeHeaderInvalid()},
      {"the wrapped file key changed", replaced(bodyLine + 3), &WrongPassword()},
      {"the header MAC changed", replaced(good.find("\n---") + 8), &AgeHeaderMacMismatch()},
      {"a payload byte changed", flipped(good.size() / 2), &AgePayloadDamaged()},
      {"the payload cut short", good.substr(0, good.size() - 100), &AgePayloadDamaged()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, good);
    auto r = verify(c.bytes);
    ASSERT_FALSE(r);
    // A header the key cannot open is refused as the password would be
    // (the decryption's own text follows); damage further on by identity.
    if (c.cause == &AgePayloadDamaged()) {
      EXPECT_TRUE(IsError(r.error(), AgePayloadDamaged())) << r.error().text();
    } else {
      EXPECT_TRUE(IsError(r.error(), WrongPasswordError())) << r.error().text();
      EXPECT_THAT(r.error().text(), HasSubstr(": " + c.cause->text())) << r.error().text();
    }
  }
}

// The read-back of a package that creation wrote itself hashes every
// member again and holds it against the inner manifest, also when it keeps
// no entries: the writer's own digests are never taken on trust.
TEST(VerifyOwnPackageFile, HashesEveryMemberAgainstTheManifest) {
  TempDir dir;
  PackageBuilder b;
  b.File("a.txt", "obsah").File("b.txt", "druhý");
  b.manifest.entries[1].sha256 = std::string(64, '0');
  WrittenPackage pkg = WritePackage(dir, b, false);
  OwnPackage own;
  own.keepEntries = false;
  auto r = VerifyOwnPackageFile(Context::Background(), pkg.path, "", pkg.job, pkg.row, own, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Obsah balíka nesúhlasí s manifestom: \"b.txt\"");
}

TEST(ReadPackageFile, NeverWritesOutsideTheDestination) {
  TempDir dir;
  TempDir outside;
  PackageBuilder b;
  b.File("d/x.txt", "payload");
  WrittenPackage pkg = WritePackage(dir, b, false);

  // A link planted where a member's parent folder would go.
  TempDir out;
  ASSERT_EQ(::symlink(outside.path().c_str(), (out / "d").c_str()), 0);
  auto dest = ConfinedDir::Open(out.path());
  ASSERT_TRUE(dest);
  auto r = ReadPackageFile(Context::Background(), pkg.path, "", pkg.job, pkg.row, &*dest, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(AsError<PathError>(r.error())) << r.error().text();
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  // An existing file is never written over.
  TempDir out2;
  ASSERT_EQ(::mkdir((out2 / "d").c_str(), 0700), 0);
  WriteFile(out2 / "d/x.txt", "keep");
  auto dest2 = ConfinedDir::Open(out2.path());
  ASSERT_TRUE(dest2);
  ASSERT_FALSE(ReadPackageFile(Context::Background(), pkg.path, "", pkg.job, pkg.row, &*dest2, {}));
  EXPECT_EQ(ReadFile(out2 / "d/x.txt"), "keep");
}

TEST(ReadPackageFile, StopsWhenCanceled) {
  TempDir dir;
  PackageBuilder b;
  b.File("a.bin", std::string(300000, 'a')).File("b.bin", "b");
  WrittenPackage pkg = WritePackage(dir, b, false);

  Context canceled = Context::New();
  canceled.Cancel();
  auto before = ReadPackageFile(canceled, pkg.path, "", pkg.job, pkg.row, nullptr, {});
  ASSERT_FALSE(before);
  EXPECT_TRUE(IsError(before.error(), OperationCanceled()));

  // Canceled while the first member is being read: the extraction stops
  // and the second member is never created.
  Context ctx = Context::New();
  TempDir out;
  auto dest = ConfinedDir::Open(out.path());
  ASSERT_TRUE(dest);
  auto during = ReadPackageFile(ctx, pkg.path, "", pkg.job, pkg.row, &*dest, [&](const ProgressEvent& ev) {
    if (ev.activity == "Čítam a overujem údaje" && ev.done > 0) ctx.Cancel();
  });
  ASSERT_FALSE(during);
  EXPECT_TRUE(IsError(during.error(), OperationCanceled()));
  EXPECT_FALSE(std::filesystem::exists(out / "b.bin"));
}

}  // namespace
}  // namespace velloran
