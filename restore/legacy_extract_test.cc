// Extraction of the decrypted TAR stream of an older archive, on streams
// made by GNU tar: both naming styles, with and without a manifest, and the
// members and manifests that must be refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/tar_header.h"
#include "restore/legacy_restore.h"
#include "restore/legacy_testing.h"

namespace velloran {
namespace {

using namespace testing_support;
using nlohmann::json;

// Makes TAR streams from small source trees with GNU tar and checks what ExtractAndVerify restores
// or refuses. In the fixture, Tar writes a tree to disk, adds an optional manifest, runs an
// optional shell command there and returns the archive's bytes; Extract feeds such bytes from
// memory into a new staging folder. The refusal tests alter either the members or the manifest and
// compare the error's text or type. The sample tree and its folder list must change together,
// since the manifests are built from both.
SourceTree SampleTree() {
  SourceTree t;
  t.files["a.txt"] = "abc";
  t.files["dokumenty/zmluva ň.txt"] = "zmluva";
  std::string big(300'000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 512-byte TAR block, so
  // neighbouring blocks differ and a swapped one would be noticed. The size is 585 blocks and 480
  // bytes, so the last block needs padding that must not reach the restored file.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  t.files["dokumenty/sken/strana.bin"] = big;
  // An empty file is a header with no data blocks after it.
  t.files["prázdny.txt"] = "";
  // No file lies in this folder, so it exists only through its own member.
  t.folders = {"prázdny priečinok"};
  return t;
}

// Includes the parents that file paths already imply: a manifest that leaves out "dokumenty" is
// refused.
const std::vector<std::string> kSampleFolders = {"dokumenty", "dokumenty/sken", "prázdny priečinok"};

class Extraction : public ::testing::Test {
 protected:
  // GNU tar of `tree` with `manifest` (when not null) as .velloran/manifest.json.
  std::string Tar(const SourceTree& tree, const json& manifest, bool dotPrefix = true,
                  const std::string& extraShell = "") {
    // Tar and Extract share the counter, so repeated calls within a test get separate folders,
    // such as src1 and then staging2.
    std::string src = work_ / ("src" + std::to_string(++count_));
    tree.Materialize(src);
    // A null json means no manifest at all, which is not the same as an empty object.
    if (!manifest.is_null()) {
      std::filesystem::create_directories(src + "/.velloran");
      WriteFile(src + "/.velloran/manifest.json", manifest.dump(2));
    }
    // Runs after the manifest is written and before tar, so a test can also add members inside
    // .velloran.
    if (!extraShell.empty()) Shell("cd '" + src + "' && " + extraShell);
    return GnuTar(src, dotPrefix, src + ".tar");
  }

  Result<LegacyExtraction> Extract(const std::string& tar, std::string* stagingPath = nullptr,
                                   const Context& ctx = Context::Background()) {
    std::string staging = work_ / ("staging" + std::to_string(++count_));
    std::filesystem::create_directory(staging);
    // Handed out before the extraction, so a test can inspect the folder after a refusal too.
    if (stagingPath) *stagingPath = staging;
    Result<ConfinedDir> dir = ConfinedDir::Open(staging);
    EXPECT_TRUE(dir.has_value());
    StringReader payload(tar);
    return ExtractAndVerify(ctx, *dir, payload, {});
  }

  void ExpectRefused(const std::string& tar, const std::string& message) {
    Result<LegacyExtraction> r = Extract(tar);
    // A failed ASSERT leaves only this helper; the calling test goes on to its next archive.
    ASSERT_FALSE(r.has_value()) << "accepted";
    EXPECT_EQ(r.error().text(), message);
  }

  TempDir work_;
  int count_ = 0;
};

TEST_F(Extraction, RestoresGnuTarInBothNamingStyles) {
  SourceTree tree = SampleTree();
  for (bool dotPrefix : {true, false}) {
    for (bool withManifest : {true, false}) {
      SCOPED_TRACE(std::string(dotPrefix ? "./ names" : "plain names") + (withManifest ? ", manifest" : ""));
      json manifest = withManifest ? ManifestOf(tree, kSampleFolders) : json();
      std::string staging;
      Result<LegacyExtraction> r = Extract(Tar(tree, manifest, dotPrefix), &staging);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // The same count with and without a manifest: the manifest is not counted as a restored
      // file.
      EXPECT_EQ(r->files, 4);
      EXPECT_EQ(r->manifest, withManifest);
      for (const auto& [path, data] : tree.files) {
        EXPECT_EQ(ReadFile(staging + "/" + path), data) << path;
        struct stat st;
        ASSERT_EQ(::stat((staging + "/" + path).c_str(), &st), 0);
        // The mask keeps the set-ID and sticky bits in the comparison, so none of them may be set
        // either.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
      }
      EXPECT_TRUE(std::filesystem::is_directory(staging + "/prázdny priečinok"));
      // The manifest itself is not restored.
      EXPECT_EQ(EntryNames(staging), (std::vector<std::string>{"a.txt", "dokumenty", "prázdny priečinok", "prázdny.txt"}));
    }
  }
}

TEST_F(Extraction, IgnoresDataAfterTheEndMarker) {
  SourceTree tree = SampleTree();
  // The added text is much shorter than a 512-byte header, so an attempt to read another member
  // there could not succeed.
  std::string tar = Tar(tree, ManifestOf(tree, kSampleFolders)) + "anything after the marker";
  Result<LegacyExtraction> r = Extract(tar);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->manifest);
}

TEST_F(Extraction, CutStreamFails) {
  SourceTree tree = SampleTree();
  std::string tar = Tar(tree, json());
  // Cuts at byte 2148, which is 100 bytes into the fifth 512-byte block, so the stream ends in the
  // middle of a block and without an end marker.
  Result<LegacyExtraction> r = Extract(tar.substr(0, 2048 + 100));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsError(r.error(), TarUnexpectedEof())) << r.error().text();
}

TEST_F(Extraction, RefusesMembersThatAreNotPlainFilesOrFolders) {
  SourceTree tree = SampleTree();
  ExpectRefused(Tar(tree, json(), true, "ln -s a.txt odkaz"), R"(Nepodporovaná položka v archíve: "./odkaz")");
  // The message names "tvrdy", so this case relies on tar storing a.txt first, as the regular
  // file, and the second name as the link.
  ExpectRefused(Tar(tree, json(), false, "ln a.txt tvrdy"), R"(Nepodporovaná položka v archíve: "tvrdy")");
  // GNU tar stores a second name of a file as a hard link.
  ExpectRefused(Tar(tree, json(), true, "mkfifo rura"), R"(Nepodporovaná položka v archíve: "./rura")");
}

TEST_F(Extraction, RefusesReservedMembersOtherThanTheManifest) {
  SourceTree tree = SampleTree();
  json manifest = ManifestOf(tree, kSampleFolders);
  ExpectRefused(Tar(tree, json(), true, "mkdir .velloran"), "Rezervované miesto .velloran nemá manifest");
  // The manifest is valid here, so the refusal can only come from the extra member beside it.
  ExpectRefused(Tar(tree, manifest, true, "echo x > .velloran/iny.txt"),
                R"(Neplatná alebo duplicitná rezervovaná položka "./.velloran/iny.txt")");
  // The reserved name is recognised in upper case as well, but not accepted in that spelling. The
  // message names the folder, so the refusal comes before its manifest is reached.
  ExpectRefused(Tar(tree, json(), false, "mkdir .VELLORAN && echo '{}' > .VELLORAN/manifest.json"),
                R"(Neplatná alebo duplicitná rezervovaná položka ".VELLORAN/")");
}

TEST_F(Extraction, RefusesUnsafeAndCollidingNames) {
  SourceTree tree;
  tree.files["a.txt"] = "abc";
  // A member named "../utek.txt", kept by -P.
  std::string src = work_ / "escape";
  tree.Materialize(src);
  // The transform puts "../utek/" before the name, giving "../utek/a.txt"; without -P, tar would
  // strip the leading "../".
  Shell("tar -P --transform 's,^,../utek/,' -C '" + src + "' -cf '" + src + ".tar' a.txt");
  std::string staging;
  Result<LegacyExtraction> r = Extract(ReadFile(src + ".tar"), &staging);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(AsError<UnsupportedNameError>(r.error()) != nullptr) << r.error().text();
  // From the staging folder, "../utek" lies in its parent. Its absence shows that the name was
  // refused before anything was created outside.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(staging).parent_path() / "utek"));

  SourceTree windows;
  // Linux allows the colon, so the tree can be written to disk, but Windows does not allow it in a
  // file name.
  windows.files["a:b.txt"] = "x";
  Result<LegacyExtraction> w = Extract(Tar(windows, json()));
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(AsError<UnsupportedNameError>(w.error()) != nullptr) << w.error().text();

  SourceTree cases;
  // Two separate files here, but one and the same name on a file system that ignores case.
  cases.files["Zmluva.txt"] = "1";
  cases.files["zmluva.txt"] = "2";
  Result<LegacyExtraction> c = Extract(Tar(cases, json()));
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(AsError<NameConflictError>(c.error()) != nullptr) << c.error().text();
}

TEST_F(Extraction, RefusesManifestsThatDoNotMatch) {
  SourceTree tree = SampleTree();
  struct Case {
    const char* what;
    std::function<void(json&)> alter;
    std::string message;
  };
  // An altered entry should trip just the check under test. The extra file makes five entries
  // against four files, while the renamed one keeps the count and fails in the lookup. "abd" is as
  // long as "abc", so the size check passes and the digest has to catch it. The cases that alter
  // files[0] rely on a.txt being the first entry.
  std::vector<Case> cases = {
      {"an extra file", [](json& m) { m["files"].push_back({{"path", "chyba.txt"}, {"size", 1}, {"sha256", ShaBytes("x")}}); },
       "Manifest nesúhlasí: neúplný alebo nadbytočný zoznam súborov"},
      {"a file renamed", [](json& m) { m["files"][0]["path"] = "A.txt"; },
       R"(Manifest: chýbajúci súbor alebo nezhoda veľkosti "A.txt")"},
      {"another size", [](json& m) { m["files"][0]["size"] = 4; },
       R"(Manifest: chýbajúci súbor alebo nezhoda veľkosti "a.txt")"},
      {"another digest", [](json& m) { m["files"][0]["sha256"] = ShaBytes("abd"); },
       R"(SHA-256 obnoveného súboru nesúhlasí s manifestom: "a.txt")"},
      {"upper-case digest", [](json& m) { m["files"][0]["sha256"] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"; },
       R"(Chybný manifest pre "a.txt")"},
      {"a folder not listed", [](json& m) { m["directories"] = {"dokumenty", "dokumenty/sken"}; },
       "Manifest nesúhlasí so zoznamom priečinkov"},
      {"an implied parent not listed",
       [](json& m) { m["directories"] = {"dokumenty/sken", "prázdny priečinok"}; },
       R"(Manifest: chýbajúci priečinok "dokumenty")"},
      {"a folder the archive lacks", [](json& m) { m["directories"] = {"dokumenty", "dokumenty/sken", "iný"}; },
       R"(Manifest: nezhoda položky "iný")"},
      {"a reserved path", [](json& m) { m["directories"].push_back(".velloran"); },
       R"(Nepodporovaný názov ".velloran": )"},
      {"an unknown key", [](json& m) { m["poznamka"] = "x"; },
       R"(Chybný manifest: json: unknown field "poznamka")"},
      {"a null digest", [](json& m) { m["files"][1]["sha256"] = nullptr; },
       R"(Chybný manifest: chýbajúce pole manifestu "sha256")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so the alterations do not add up.
    json manifest = ManifestOf(tree, kSampleFolders);
    c.alter(manifest);
    Result<LegacyExtraction> r = Extract(Tar(tree, manifest));
    ASSERT_FALSE(r.has_value()) << "accepted";
    // Compares only the beginning, since the message for a reserved path goes on after the colon
    // with a reason not spelled out here.
    EXPECT_TRUE(r.error().text().starts_with(c.message)) << r.error().text();
  }
}

TEST_F(Extraction, StopsWhenCanceled) {
  SourceTree tree = SampleTree();
  Context ctx = Context::New();
  // The archive itself is valid, so the cancellation is the one reason for the extraction to fail.
  ctx.Cancel();
  Result<LegacyExtraction> r = Extract(Tar(tree, json()), nullptr, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsError(r.error(), OperationCanceled()));
}

}  // namespace
}  // namespace velloran
