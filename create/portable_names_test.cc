// Tests of archive-name planning.
#include "create/portable_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "testing/file_test_support.h"
#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/sha256_stream.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;
using testing_support::WriteFile;

// The Slovak reasons that a changed name carries, compared as exact text. Where several apply to
// one name, the cases below expect the one from the later step: "a: . " holds a colon and ends in
// a dot and spaces, yet reports kTrailing; "CON." reports kDevice, and an over-long device name
// kTooLong.
const std::string kWindows = "znaky nepodporované vo Windows";
const std::string kTrailing = "bodka alebo medzera na konci názvu";
const std::string kReservedFolder = "názov rezervovaný pre metadáta archívu";
const std::string kDevice = "rezervovaný názov zariadenia Windows";
const std::string kTooLong = "príliš dlhý názov";
const std::string kCollision = "kolízia názvov alebo rozdiel iba vo veľkosti písmen";
// Expected for an item whose own last component is unchanged and whose path differs just because a
// folder above it was renamed.
const std::string kParent = "upravený názov nadradeného priečinka";

// Rebuilds the mark that a shortened name must carry: "~" and the first 8 characters of the
// SHA-256 text, 9 bytes in all. It is taken over the original name, before any replacement or "_"
// prefix, so callers must pass the original.
std::string Tag(std::string_view original) {
  Sha256Stream sha;
  sha.Update(AsBytes(original));
  return "~" + sha.Finish().substr(0, 8);
}

TEST(PortableComponentTest, ReplacesWhatWindowsOrTheFormatCannotHold) {
  struct Case {
    std::string name;
    // True for a component at the root of the archive, where ".velloran" is reserved; deeper down
    // the same name stays as it is.
    bool top;
    // The limit counts UTF-8 bytes, not letters.
    size_t max;
    std::string want;
    // Empty when the name needs no change.
    std::string reason;
  };
  // These two sit on either side of the limit once "_" is put in front: 253 + 1 = 254 fits into
  // 255, while 255 + 1 = 256 does not and is cut to 246 bytes plus the 9-byte tag.
  const std::string con253 = "CON." + std::string(249, 'x');
  const std::string con255 = "CON." + std::string(251, 'x');
  // 250 bytes against a limit of 200: the tag takes 9 and ".pdf" 4, which leaves 200 - 13 = 187
  // bytes of the stem.
  const std::string long250 = std::string(246, 'r') + ".pdf";
  // The extension is 100 bytes with its dot. It would fit beside the tag, but the case expects an
  // extension this long to be cut like any other part of the name: 246 + 9 = 255.
  const std::string longExt = std::string(200, 'a') + "." + std::string(99, 'e');
  // ".documentation" is 14 bytes and the tag 9, together the whole limit of 23, so nothing would
  // remain of the stem. Without the extension 23 - 9 = 14 bytes of it stay.
  const std::string smallRoomExt = std::string(30, 's') + ".documentation";
  // Trailing dots and spaces go before the other checks, which is why ".velloran. " is still
  // recognised as reserved and "..." ends up as a bare "_". The two-byte control character U+0085
  // becomes a single "_", whereas the no-break space U+00A0 is kept.
  const std::vector<Case> cases = {
      {"Správa.pdf", false, 255, "Správa.pdf", ""},
      {"...", false, 255, "_", kTrailing},
      {"nul.txt", false, 255, "_nul.txt", kDevice},
      {"a:b", false, 255, "a_b", kWindows},
      {"a\\b<c>d\"e|f?g*h", false, 255, "a_b_c_d_e_f_g_h", kWindows},
      {"x\x01y\x7f" "z\u0085w\u00a0v", false, 255, "x_y_z_w\u00a0v", kWindows},
      {"CON.", false, 255, "_CON", kDevice},
      {"a: . ", false, 255, "a_", kTrailing},
      {".velloran", true, 255, "_velloran", kReservedFolder},
      {".VelLoran", true, 255, "_velloran", kReservedFolder},
      {".velloran. ", true, 255, "_velloran", kReservedFolder},
      {".velloran", false, 255, ".velloran", ""},
      {con253, false, 255, "_" + con253, kDevice},
      {con255, false, 255, ("_" + con255).substr(0, 246) + Tag(con255), kTooLong},
      {long250, false, 200, long250.substr(0, 187) + Tag(long250) + ".pdf", kTooLong},
      {longExt, false, 255, longExt.substr(0, 246) + Tag(longExt), kTooLong},
      // Tag, extension and one more byte do not fit: the extension goes.
      {smallRoomExt, false, 23, smallRoomExt.substr(0, 14) + Tag(smallRoomExt), kTooLong},
  };
  for (const Case& c : cases) {
    // Quoted because some names hold control bytes that would garble the trace.
    SCOPED_TRACE(Quote(c.name));
    PortableName got = PortableComponent(c.name, c.top, c.max);
    EXPECT_EQ(got.name, c.want);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_LE(got.name.size(), c.max);
  }
}

TEST(PortableComponentTest, ShorteningKeepsCharactersWholeAndTellsCutNamesApart) {
  // "a" and 150 two-byte letters: a cut at an even byte would split one.
  const std::string name = "a" + [] { std::string s; for (int i = 0; i < 150; ++i) s += "č"; return s; }() + ".txt";
  PortableName got = PortableComponent(name, false, 255);
  EXPECT_TRUE(unicode::ValidUtf8(got.name));
  // The name has 1 + 300 + 4 = 305 bytes. Tag and extension leave 255 - 13 = 242, which falls
  // inside a letter because letters start at odd offsets here, so the cut moves back to 241. The
  // result is 241 + 13 = 254 bytes, one short of the limit.
  EXPECT_EQ(got.name, name.substr(0, 241) + Tag(name) + ".txt");
  EXPECT_EQ(got.name.size(), 254u);

  // The two names first differ at byte 240, beyond the 187 bytes that survive the cut, so the tag
  // alone has to keep them apart.
  const std::string a = std::string(240, 'n') + "A-end.pdf";
  const std::string b = std::string(240, 'n') + "B-end.pdf";
  EXPECT_NE(PortableComponent(a, false, 200).name, PortableComponent(b, false, 200).name);
  EXPECT_EQ(PortableComponent(a, false, 200).name, PortableComponent(a, false, 200).name);
}

TEST(CollisionNameTest, NumbersBeforeTheExtension) {
  struct Case {
    std::string name;
    int number;
    size_t max;
    std::string want;
  };
  // Already 255 bytes long: " (2)" and ".txt" take 4 each, so the stem shrinks to 247.
  const std::string full = std::string(251, 'x') + ".txt";
  // An extension of 41 bytes counts as part of the name, and the number goes to the very end.
  const std::string longExt = "n." + std::string(40, 'e');
  // A leading dot starts no extension, and just the last dot counts. In the two "ab.extension"
  // cases " (12)" and ".extension" need 5 + 10 = 15 bytes: a limit of 16 leaves one for the stem,
  // a limit of 15 none.
  const std::vector<Case> cases = {
      {"Správa.pdf", 2, 255, "Správa (2).pdf"},
      {"Správa.pdf", 3, 255, "Správa (3).pdf"},
      {"report", 2, 255, "report (2)"},
      {".profile", 2, 255, ".profile (2)"},
      {"a.b.c", 10, 255, "a.b (10).c"},
      {longExt, 2, 255, longExt + " (2)"},
      {full, 2, 255, std::string(247, 'x') + " (2).txt"},
      {"ab.extension", 12, 16, "a (12).extension"},  // suffix and extension leave one byte
      {"ab.extension", 12, 15, "ab.extensi (12)"},   // they fill the room: the extension goes
      {"žžžž.md", 2, 12, "žž (2).md"},    // cut to 5 bytes, moved back to a whole letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollisionName(c.name, c.number, c.max), c.want);
  }
}

// A fixture that builds trees below a canonical temporary folder.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved first, so that the paths built here can be compared
    // with those a plan reports. realpath allocates the buffer, hence the free below once it is
    // copied.
    char* r = ::realpath(tmp_.path().c_str(), nullptr);
    base_ = r;
    std::free(r);
  }
  std::string Path(const std::string& rel) const { return base_ + "/" + rel; }
  // A trailing "/" asks for a folder, anything else for a one-byte file. mkdir creates no parents,
  // so list each folder before its contents.
  void Make(const std::vector<std::string>& rels) {
    for (const std::string& rel : rels) {
      if (rel.ends_with("/")) {
        ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0) << rel;
      } else {
        WriteFile(Path(rel), "x");
      }
    }
  }
  // Plans the given sources in this order, which also numbers their groups from 0. The destination
  // "out" has to exist, so tests make it first.
  Result<SourcePlan> Prepare(const std::vector<std::string>& rels) {
    std::vector<std::string> sources;
    for (const std::string& rel : rels) sources.push_back(Path(rel));
    return PreparePortableSources(Context::Background(), sources, Path("out"), nullptr);
  }
  // The group number is part of the key because two sources may share an original name, as both
  // "Dokumenty" folders do.
  static std::map<std::string, std::string> Names(const SourcePlan& plan) {
    std::map<std::string, std::string> out;
    for (const SourceItem& item : plan.items) out[std::to_string(item.group) + ":" + item.original] = item.name;
    return out;
  }

  TempDir tmp_;
  std::string base_;
};

TEST_F(PlanTest, ExamplesGetTheirNamesAndReasons) {
  // The files in "f" are picked to clash: "a.txt" and "A.TXT" differ in case alone, "a (2).txt"
  // occupies the first free number, and "report." turns into "report" once its dot is dropped.
  Make({"out/", "one/", "one/Dokumenty/", "one/Dokumenty/a.txt", "two/", "two/Dokumenty/",
        "two/Dokumenty/sub/", "two/Dokumenty/sub/b", "box/", "box/.velloran/", "box/.velloran/.velloran/",
        "f/", "f/a.txt", "f/A.TXT", "f/a (2).txt", "f/report.", "f/report", "f/...", "f/nul.txt", "f/a:b",
        "f/CON.", "f/ok"});
  auto plan = Prepare({"one/Dokumenty", "two/Dokumenty", "box/.velloran", "f"});
  ASSERT_THAT(plan, IsOk());

  // On a clash the earlier item in byte order keeps its name. "A.TXT" sorts before "a.txt", which
  // then skips the occupied "a (2).txt" and becomes "a (3).txt". The inner ".velloran" keeps its
  // name because it is not at the root.
  const std::map<std::string, std::string> wantNames = {
      {"0:Dokumenty", "Dokumenty"},
      {"0:Dokumenty/a.txt", "Dokumenty/a.txt"},
      {"1:Dokumenty", "Dokumenty (2)"},
      {"1:Dokumenty/sub", "Dokumenty (2)/sub"},
      {"1:Dokumenty/sub/b", "Dokumenty (2)/sub/b"},
      {"2:.velloran", "_velloran"},
      {"2:.velloran/.velloran", "_velloran/.velloran"},
      {"3:f", "f"},
      {"3:f/...", "f/_"},
      {"3:f/A.TXT", "f/A.TXT"},
      {"3:f/CON.", "f/_CON"},
      {"3:f/a (2).txt", "f/a (2).txt"},
      {"3:f/a.txt", "f/a (3).txt"},
      {"3:f/a:b", "f/a_b"},
      {"3:f/nul.txt", "f/_nul.txt"},
      {"3:f/ok", "f/ok"},
      {"3:f/report", "f/report"},
      {"3:f/report.", "f/report (2)"},
  };
  EXPECT_EQ(Names(*plan), wantNames);

  // The change list follows plan order: byte order of the walk.
  const std::vector<NameChange> wantChanges = {
      {Path("two/Dokumenty"), "Dokumenty", "Dokumenty (2)", kCollision},
      {Path("two/Dokumenty/sub"), "Dokumenty/sub", "Dokumenty (2)/sub", kParent},
      {Path("two/Dokumenty/sub/b"), "Dokumenty/sub/b", "Dokumenty (2)/sub/b", kParent},
      {Path("box/.velloran"), ".velloran", "_velloran", kReservedFolder},
      {Path("box/.velloran/.velloran"), ".velloran/.velloran", "_velloran/.velloran", kParent},
      {Path("f/..."), "f/...", "f/_", kTrailing},
      {Path("f/CON."), "f/CON.", "f/_CON", kDevice},
      {Path("f/a.txt"), "f/a.txt", "f/a (3).txt", kCollision},
      {Path("f/a:b"), "f/a:b", "f/a_b", kWindows},
      {Path("f/nul.txt"), "f/nul.txt", "f/_nul.txt", kDevice},
      {Path("f/report."), "f/report.", "f/report (2)", kCollision},
  };
  // Must stop the test on a mismatch, as the loop indexes both lists together.
  ASSERT_EQ(plan->changes.size(), wantChanges.size());
  for (size_t i = 0; i < wantChanges.size(); ++i) {
    SCOPED_TRACE(wantChanges[i].original);
    EXPECT_EQ(plan->changes[i].source, wantChanges[i].source);
    EXPECT_EQ(plan->changes[i].original, wantChanges[i].original);
    EXPECT_EQ(plan->changes[i].archived, wantChanges[i].archived);
    EXPECT_EQ(plan->changes[i].reason, wantChanges[i].reason);
  }

  // Every name is a valid archive path and the set has no conflict.
  PathRegistry registry;
  for (const SourceItem& item : plan->items) {
    EXPECT_TRUE(ValidatePath(item.name, false)) << item.name;
    EXPECT_TRUE(registry.Add(item.name, item.info.IsDir())) << item.name;
  }

  // The same selection planned again yields the same names.
  auto again = Prepare({"one/Dokumenty", "two/Dokumenty", "box/.velloran", "f"});
  ASSERT_TRUE(again);
  EXPECT_EQ(Names(*again), wantNames);
  ASSERT_EQ(again->changes.size(), plan->changes.size());
  // Two plans of unchanged files have to agree on the fingerprint too, not just on the names.
  auto stamp = SourceFingerprint(Context::Background(), *plan, false, nullptr);
  auto stampAgain = SourceFingerprint(Context::Background(), *again, false, nullptr);
  ASSERT_TRUE(stamp && stampAgain);
  EXPECT_EQ(*stamp, *stampAgain);
  again->Close();
  plan->Close();
}

TEST_F(PlanTest, PortableSelectionKeepsEveryName) {
  Make({"out/", "d/", "d/Správa.pdf", "d/sub/", "d/sub/x"});
  auto plan = Prepare({"d"});
  ASSERT_THAT(plan, IsOk());
  EXPECT_TRUE(plan->changes.empty());
  // The accented "Správa.pdf" is in the selection to show that letters outside ASCII are no reason
  // for a change.
  for (const SourceItem& item : plan->items) EXPECT_EQ(item.name, item.original);
  plan->Close();
}

TEST_F(PlanTest, ReplanningReplacesTheChangeList) {
  Make({"out/", "d/", "d/a:b"});
  auto plan = Prepare({"d"});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->changes.size(), 1u);
  // Prepare has planned once already. Appending would give two changes here, and planning from the
  // archived "d/a_b" instead of the original would find none.
  ASSERT_TRUE(PlanPortableNames(Context::Background(), *plan));
  EXPECT_EQ(plan->changes.size(), 1u);
  plan->Close();
}

TEST_F(PlanTest, TooDeepFolderIsRefused) {
  // Folders of 255-byte names until the archived path leaves less than 16
  // bytes for a child.
  Make({"out/"});
  std::string rel = "deep";
  ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0);
  std::string archived = "deep";
  // Starting from 4 bytes, eleven rounds of 256 give 2820; a twelfth would exceed 2983.
  while (archived.size() + 1 + 255 <= 2999 - 16) {
    rel += "/" + std::string(255, 'd');
    archived += "/" + std::string(255, 'd');
    ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0);
  }
  // With 2820 bytes so far this is 163, so the archived path becomes 2820 + 1 + 163 = 2984 and
  // 2999 - 2984 = 15.
  size_t last = 2999 - 15 - archived.size() - 1;  // leaves exactly 15 bytes
  rel += "/" + std::string(last, 'e');
  archived += "/" + std::string(last, 'e');
  ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0);
  WriteFile(Path(rel + "/f"), "x");

  // Counted before planning, so that handles kept open by the refused plan show up as a
  // difference.
  const int fds = testing_support::OpenDescriptors();
  auto plan = Prepare({"deep"});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(),
            Sprintf("Príliš hlboká cesta: %q. Vyberte menší zdrojový podpriečinok", archived));
  EXPECT_EQ(testing_support::OpenDescriptors(), fds) << "a failed planning releases the plan's handles";

  // One byte more of room is enough.
  ASSERT_EQ(::rename(Path(rel).c_str(), (Path(rel).substr(0, Path(rel).size() - 1)).c_str()), 0);
  // The folder's own name lost a byte in the rename, so its path is 2983 bytes and exactly 16
  // remain.
  auto fits = Prepare({"deep"});
  ASSERT_THAT(fits, IsOk());
  fits->Close();
}

TEST(PlanNamesTest, ItemWithoutItsFolderIsRefused) {
  SourcePlan plan;
  SourceItem top;
  top.original = top.name = "a";
  // Marked as a folder, so the refusal below is due to "b/c" alone, whose folder "b" is not in the
  // plan.
  top.info.mode = kModeDir | 0755;
  SourceItem orphan;
  orphan.original = orphan.name = "b/c";
  plan.items = {top, orphan};
  Status s = PlanPortableNames(Context::Background(), plan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Chýbajúci rodič zdroja \"b/c\"");
}

TEST(PlanNamesTest, MissingDestinationAndCancellation) {
  // The source "/" exists; just the destination is missing, and its failure must still be
  // reachable as a PathError.
  auto missing = PreparePortableSources(Context::Background(), {"/"}, "/nonexistent-velloran-dest", nullptr);
  ASSERT_FALSE(missing);
  ASSERT_NE(AsError<PathError>(missing.error()), nullptr);

  Context ctx = Context::New();
  ctx.Cancel();
  SourcePlan plan;
  SourceItem top;
  top.original = top.name = "a";
  // A single plain name with no folder to look up, so that cancellation is what ends the planning.
  plan.items = {top};
  Status s = PlanPortableNames(ctx, plan);
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsError(s.error(), OperationCanceled()));
}

}  // namespace
}  // namespace velloran
