// Decoding an older archive's manifest, and the final walk of the proof
// that catches whatever appeared in the restored tree besides the members.
#include "restore/legacy_manifest.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "restore/legacy_testing.h"

namespace velloran {
namespace {

using namespace testing_support;

// Checks the decoder through text documents and the proof through real temporary folders. Doc and
// OneFile assemble a manifest whose parts can be replaced singly, so a refusal case can break one
// thing and compare the exact message, which shows which check refused it. The VerifyManifest
// cases start from a matching tree, alter it on disk and expect the staging walk to notice.
// kDigest is the digest of "abc", the content written to the test file.
const std::string kDigest = ShaBytes("abc");

// Doc("[]") gives {"format":"VELLORAN","version":1,"files":[],"directories":["d"]}. `rest`
// replaces everything after the file list and `head` everything before it, so either can also add,
// drop or misspell keys.
std::string Doc(const std::string& files, const std::string& rest = R"("directories":["d"])",
                const std::string& head = R"("format":"VELLORAN","version":1)") {
  return "{" + head + R"(,"files":)" + files + "," + rest + "}";
}

std::string OneFile(const std::string& fields) { return "[{" + fields + "}]"; }

TEST(DecodeManifest, AcceptsTheFormat) {
  // The tail holds each kind of JSON whitespace, which must not count as data after the manifest.
  std::string doc = Doc(OneFile(R"("path":"d/a.txt","size":3,"sha256":")" + kDigest + R"(")")) + "\n \t\r\n";
  Result<LegacyManifest> m = DecodeManifest(doc);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].path, "d/a.txt");
  EXPECT_EQ(m->files[0].size, 3);
  EXPECT_EQ(m->files[0].sha256, kDigest);
  EXPECT_EQ(m->directories, std::vector<std::string>{"d"});

  // Empty lists are valid: the decoder asks for the lists to be present, not for them to have
  // entries.
  Result<LegacyManifest> empty = DecodeManifest(Doc("[]", R"("directories":[])"));
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_TRUE(empty->files.empty());
}

TEST(DecodeManifest, Refusals) {
  const std::string file = R"("path":"a","size":3,"sha256":")" + kDigest + R"(")";
  // Builds 18 nested lists, one from the initial bracket and 17 from the loop, closed by 18
  // brackets. The text is balanced, so its depth is the only thing wrong with its syntax.
  std::string deep = "[";
  for (int i = 0; i < 17; ++i) deep += "[";
  deep += std::string(18, ']');
  struct Case {
    const char* what;
    std::string doc;
    std::string message;
  };
  // The messages also pin the order of the checks. A null file list gets through DecodeTop and
  // fails on hasFiles, while a null digest gets as far as RequiredFields; "nullx" is reported as
  // trailing data, not as an unsupported format.
  std::vector<Case> cases = {
      {"invalid UTF-8", Doc("[]", "\"directories\":[\"\xff\"]"), "manifest nie je platný UTF-8"},
      {"duplicate key", Doc("[]", R"("directories":[],"files":[])"), "duplicitný kľúč JSON"},
      {"too deep", Doc("[]", "\"directories\":" + deep), "príliš vnorený JSON"},
      {"data after the manifest", Doc("[]", R"("directories":[])") + " {}", "ďalšie údaje za manifestom"},
      {"unknown key", Doc("[]", R"("directories":[],"comment":"x")"), R"(json: unknown field "comment")"},
      {"key in another letter case", Doc("[]", R"("directories":[])", R"("Format":"VELLORAN","version":1)"),
       R"(json: unknown field "Format")"},
      {"unknown key of a file", Doc(OneFile(file + R"(,"mode":420)"), R"("directories":[])"),
       R"(json: unknown field "mode")"},
      {"version as text", Doc("[]", R"("directories":[])", R"("format":"VELLORAN","version":"1")"),
       R"(json: cannot unmarshal string into field "version" of type int64)"},
      {"fractional version", Doc("[]", R"("directories":[])", R"("format":"VELLORAN","version":1.5)"),
       R"(json: cannot unmarshal number 1.5 into field "version" of type int64)"},
      {"other format", Doc("[]", R"("directories":[])", R"("format":"velloran","version":1)"),
       "nepodporovaný formát, verzia alebo chýbajúce zoznamy"},
      {"other version", Doc("[]", R"("directories":[])", R"("format":"VELLORAN","version":2)"),
       "nepodporovaný formát, verzia alebo chýbajúce zoznamy"},
      {"null file list", Doc("null", R"("directories":[])"), "nepodporovaný formát, verzia alebo chýbajúce zoznamy"},
      {"no folder list", R"({"format":"VELLORAN","version":1,"files":[]})",
       "nepodporovaný formát, verzia alebo chýbajúce zoznamy"},
      {"null top level", "null", "nepodporovaný formát, verzia alebo chýbajúce zoznamy"},
      {"text right after a top-level literal", "nullx", "ďalšie údaje za manifestom"},
      {"null digest", Doc(OneFile(R"("path":"a","size":3,"sha256":null)"), R"("directories":[])"),
       R"(chýbajúce pole manifestu "sha256")"},
      {"file without size", Doc(OneFile(R"("path":"a","sha256":")" + kDigest + R"(")"), R"("directories":[])"),
       "neplatné polia manifestu"},
      {"null file entry", Doc("[null]", R"("directories":[])"), "neplatné polia manifestu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<LegacyManifest> m = DecodeManifest(c.doc);
    // Must stop the test on success, since error() is read next; the remaining cases are then not
    // run.
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().text(), c.message);
  }
  // A document cut off in the middle. Only the failure is checked here, not its text.
  Result<LegacyManifest> broken = DecodeManifest(R"({"format":)");
  EXPECT_FALSE(broken.has_value());
}

// The tree below the staging folder is compared with the manifest entry by
// entry: something that is there without being a member, or a member that
// vanished, fails even though every member was extracted.
TEST(VerifyManifest, WalkFindsForeignAndMissingEntries) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> alter;
    std::string message;
  };
  // An ASSERT inside one of these lambdas leaves only the lambda, not the test, and needs it to
  // return void.
  std::vector<Case> cases = {
      {"planted link", [](const std::string& dir) { ASSERT_EQ(::symlink("a.txt", (dir + "/d/b").c_str()), 0); },
       R"(Manifest: neočakávaná obnovená položka "d/b")"},
      {"planted file", [](const std::string& dir) { WriteFile(dir + "/c.txt", "x"); },
       R"(Manifest: neočakávaná obnovená položka "c.txt")"},
      {"folder replaced by a file of its name with other case",
       [](const std::string& dir) {
         // The number of entries stays at three, so the final count could not reveal this change;
         // only the comparison of names in the walk does.
         std::filesystem::remove(dir + "/e");
         std::filesystem::create_directory(dir + "/E");
       },
       R"(Manifest: neočakávaná obnovená položka "E")"},
      {"folder gone", [](const std::string& dir) { std::filesystem::remove(dir + "/e"); },
       "Manifest: obnovené súbory alebo priečinky nie sú úplné"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so that one alteration cannot leak into the next.
    TempDir dir;
    std::filesystem::create_directories(dir / "d");
    std::filesystem::create_directories(dir / "e");
    WriteFile(dir / "d/a.txt", "abc");
    c.alter(dir.path());
    // The members agree with the manifest below in names, kinds and count. Every check ahead of
    // the walk therefore passes, and the failure has to come from the altered tree.
    PathRegistry members;
    ASSERT_TRUE(members.Add("d", true).has_value());
    ASSERT_TRUE(members.Add("e", true).has_value());
    ASSERT_TRUE(members.Add("d/a.txt", false).has_value());
    // The values follow the field order of LegacyManifest: format, version, files, directories and
    // the two presence flags. VerifyManifest reads only the two lists.
    LegacyManifest manifest{"VELLORAN", 1, {{"d/a.txt", 3, kDigest}}, {"d", "e"}, true, true};
    Result<ConfinedDir> staging = ConfinedDir::Open(dir.path());
    ASSERT_TRUE(staging.has_value());
    // The empty progress function is not reached in these cases, because progress is first
    // reported after the walk, when hashing starts.
    Status s = VerifyManifest(Context::Background(), *staging, {{"d/a.txt", 3}}, members, {}, manifest);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), c.message);
  }
}

}  // namespace
}  // namespace velloran
