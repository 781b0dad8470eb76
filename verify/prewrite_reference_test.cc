// Tests of the pre-write reference: the folders of further sets, the file
// lists of every medium, the written file and the rules that accept it.
#include "verify/prewrite_reference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "format/checksum_list.h"
#include "testing/file_test_support.h"
#include "format/ids.h"
#include "format/json_encode.h"
#include "format/json_strict.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the reference code on archive folders that PrepareArchive builds in a temporary directory,
// one or more per test, so the tests share no state. With `finish` left on, the reference already
// exists and a test loads it; with `finish` off, the test calls FinishPrewriteReference itself to
// watch progress, damage files first or provoke a failure. Rules about content are tested in
// memory by changing a copy of a good reference, and rules about reading by writing altered JSON
// text. Expected digests are computed again from the files on disk.
std::vector<std::string> Keys(const PrewriteReference& ref) {
  std::vector<std::string> keys;
  for (const ReferenceMedium& m : ref.media) keys.push_back(MediumKey(m.identity.set, m.identity.disc));
  return keys;
}

// Keeps the order of the list and does not sort, so a comparison with the result tests the order
// as well.
std::vector<std::string> Paths(const std::vector<ReferenceFile>& files) {
  std::vector<std::string> paths;
  for (const ReferenceFile& f : files) paths.push_back(f.path);
  return paths;
}

// access() follows links, so a link whose target is missing counts as absent.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// lstat looks at the entry itself and not at a link's target. For a missing file the zeroed struct
// gives mode 0, which then fails the comparison in the test.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  // Removes the file type bits: a regular file with st_mode 0100600 gives 0600.
  return st.st_mode & 07777;
}

// The default archive has two discs and one set. The test compares the stored record with the
// files it describes, byte for byte.
TEST(PrewriteReference, SingleSetListsEachDiscOnceInByteOrder) {
  TempDir tmp;
  auto archive = testing_support::PrepareArchive(tmp.path());
  ASSERT_THAT(archive, IsOk());
  const std::string refPath = archive->output + "/predzapisova-referencia.json";

  auto loaded = LoadReference(refPath);
  ASSERT_THAT(loaded, IsOk());
  const PrewriteReference& ref = loaded->reference;
  EXPECT_EQ(loaded->sha256, ShaBytes(ReadFile(refPath)));
  EXPECT_EQ(ref.manifestSha256, ShaBytes(ReadFile(archive->output + "/manifest.json")));
  EXPECT_EQ(ref.manifest, archive->manifest);
  EXPECT_EQ(ref.id, testing_support::kReferenceId);
  EXPECT_EQ(ref.appVersion, "0.9.0");
  EXPECT_EQ(ref.sets, 1);
  EXPECT_EQ(Keys(ref), (std::vector<std::string>{"S001-D000000001", "S001-D000000002"}));
  // One set needs no copy, so no folder for a second set may appear.
  EXPECT_FALSE(Exists(archive->output + "/sada02"));
  EXPECT_EQ(ModeOf(refPath), 0600u);

  // In byte order all upper-case letters come before the lower-case ones, so manifest.json and
  // medium.json close the list after TOOLS/. Both the checksum list and medium.json are themselves
  // part of it.
  const std::vector<std::string> disc1 = {
      "ARCHIV/archive-000000001.tar", "ARCHIV/archive-000000002.tar", "LICENSES/age.txt",
      "PROGRAM/VELLORAN-Linux.run",   "PROGRAM/VELLORAN-Windows.exe", "README.txt",
      "SHA256SUMS.txt",               "TOOLS/age-linux",              "manifest.json",
      "medium.json",
  };
  EXPECT_EQ(Paths(ref.media[0].files), disc1);
  // Size and digest are worked out from the bytes in the folder, independently of the code that
  // filled the reference. The ten files must be numbered F000001 to F000010.
  for (size_t i = 0; i < ref.media[0].files.size(); ++i) {
    const ReferenceFile& f = ref.media[0].files[i];
    EXPECT_EQ(f.id, Sprintf("F%06d", i + 1));
    const std::string bytes = ReadFile(archive->output + "/disk01/" + f.path);
    EXPECT_EQ(f.size, static_cast<int64_t>(bytes.size())) << f.path;
    EXPECT_EQ(f.sha256, ShaBytes(bytes)) << f.path;
  }
  // The identity in the reference is the one in the disc's medium.json.
  auto onDisc = JsonStrict<MediumIdentity>(ReadFile(archive->output + "/disk02/medium.json"));
  ASSERT_TRUE(onDisc);
  // media[1] is disc 2 here, because the media of set 1 come in disc order.
  EXPECT_EQ(ref.media[1].identity, *onDisc);
}

// Follows a second set from its progress messages through its folders to its checksum lists.
TEST(PrewriteReference, TwoSetsCopyTheDiscsUnderSada02) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  // Each number is the disc of one package, so three packages on discs 1, 2 and 3 make three
  // discs, and two sets make six media.
  spec.packageDiscs = {1, 2, 3};
  spec.sets = 2;
  // The reference is left out of the preparation so that the call below can pass its own progress
  // function.
  spec.finish = false;
  auto archive = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(archive, IsOk());

  std::vector<std::string> activities;
  Status s = FinishPrewriteReference(Context::Background(), archive->output, archive->manifest,
                                     archive->referenceId,
                                     [&](const ProgressEvent& e) { activities.push_back(e.activity); },
                                     archive->options);
  ASSERT_THAT(s, IsOk());
  // One message per disc, with all discs of set 1 before the first of set 2. Set 2 is copied from
  // set 1, so this order is more than a matter of display.
  EXPECT_EQ(activities, (std::vector<std::string>{
                            "Pripravujem referenciu – sada 1/2, disk 1/3", "Pripravujem referenciu – sada 1/2, disk 2/3",
                            "Pripravujem referenciu – sada 1/2, disk 3/3", "Pripravujem referenciu – sada 2/2, disk 1/3",
                            "Pripravujem referenciu – sada 2/2, disk 2/3", "Pripravujem referenciu – sada 2/2, disk 3/3",
                        }));

  auto loaded = LoadReference(archive->output + "/predzapisova-referencia.json");
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(Keys(loaded->reference),
            (std::vector<std::string>{"S001-D000000001", "S001-D000000002", "S001-D000000003", "S002-D000000001",
                                      "S002-D000000002", "S002-D000000003"}));
  for (int64_t d = 1; d <= 3; ++d) {
    SCOPED_TRACE(d);
    const std::string first = *PreparedDiscDir(archive->output, archive->manifest, 1, d);
    const std::string second = *PreparedDiscDir(archive->output, archive->manifest, 2, d);
    EXPECT_EQ(first, archive->output + Sprintf("/disk%02d", d));
    EXPECT_EQ(second, archive->output + Sprintf("/sada02/disk%02d", d));
    auto identity = JsonStrict<MediumIdentity>(ReadFile(second + "/medium.json"));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->set, 2);
    EXPECT_EQ(identity->sets, 2);
    EXPECT_EQ(identity->label, MediumLabel(testing_support::kDiscArchiveId, 2, d));
    // The copy must keep the owner's execute bit, or the program on a disc of the second set could
    // not be started directly.
    EXPECT_EQ(ModeOf(second + "/PROGRAM/VELLORAN-Linux.run"), 0700u);
    // The checksum lists of the two sets differ only in medium.json.
    std::string a = ReadFile(first + "/SHA256SUMS.txt"), b = ReadFile(second + "/SHA256SUMS.txt");
    // A line of the list is the digest, two spaces, the name and a line feed, here 64 + 2 + 11 + 1
    // = 78 bytes. medium.json is the last name in byte order, so its line can be tested and cut
    // off as a suffix.
    const std::string mediumLineA = ShaBytes(ReadFile(first + "/medium.json")) + "  medium.json\n";
    const std::string mediumLineB = ShaBytes(ReadFile(second + "/medium.json")) + "  medium.json\n";
    ASSERT_TRUE(a.ends_with(mediumLineA));
    ASSERT_TRUE(b.ends_with(mediumLineB));
    // The identity holds the set number, so the two medium.json files cannot have equal bytes.
    EXPECT_NE(mediumLineA, mediumLineB);
    // After the last line is cut off, the rest must be equal, which shows that all other files
    // have the same digests in both sets.
    EXPECT_EQ(a.substr(0, a.size() - mediumLineA.size()), b.substr(0, b.size() - mediumLineB.size()));
    // Lets the system's sha256sum check the list, independently of this program's own hashing. The
    // cd is needed because the paths in the list are relative to the disc root. A malformed line
    // also fails because of --strict.
    EXPECT_EQ(std::system(("cd '" + second + "' && sha256sum --strict --quiet -c SHA256SUMS.txt").c_str()), 0);
  }
  // There are only three discs, so disc 4 has no row.
  EXPECT_FALSE(PreparedDiscDir(archive->output, archive->manifest, 1, 4));
  // Sets are counted from 1; here the disc is valid and the set alone causes the refusal.
  EXPECT_FALSE(PreparedDiscDir(archive->output, archive->manifest, 0, 1));
}

// ValidateReference relies on this property: a manifest that has been decoded and encoded again
// must give the exact bytes of manifest.json, or its digest would not match.
TEST(PrewriteReference, ManifestSerialisesByteIdentically) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  // Text that needs the metadata escapes and non-ASCII letters.
  spec.archiveName = "Zmluvy <2026> & \"Účty\" – šťastie\\";
  spec.encrypted = true;
  auto archive = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(archive, IsOk());
  const std::string written = ReadFile(archive->output + "/manifest.json");

  auto decoded = JsonStrict<JobManifest>(written);
  ASSERT_TRUE(decoded);
  auto again = EncodeJSON(*decoded, true);
  ASSERT_TRUE(again);
  // EncodeJSON leaves out the final line feed that the saved file has, so it is added before
  // comparing.
  EXPECT_EQ(*again + "\n", written);

  auto loaded = LoadReference(archive->output + "/predzapisova-referencia.json");
  ASSERT_THAT(loaded, IsOk());
  // Inside the reference the manifest is nested and so indented more deeply. Taken out and encoded
  // alone, it must still give the bytes of manifest.json.
  auto fromReference = EncodeJSON(loaded->reference.manifest, true);
  ASSERT_TRUE(fromReference);
  EXPECT_EQ(*fromReference + "\n", written);
}

// Re-sorts and renumbers the files of a changed medium so that only the
// intended rule is broken.
void Renumber(ReferenceMedium& m) {
  std::sort(m.files.begin(), m.files.end(),
            [](const ReferenceFile& a, const ReferenceFile& b) { return a.path < b.path; });
  // Without new ids an added or removed entry would fail the id rule first, and the rule under
  // test would not be reached.
  for (size_t i = 0; i < m.files.size(); ++i) m.files[i].id = Sprintf("F%06d", i + 1);
}

// Returns a pointer into the medium so that a case can change the entry in place. The cases use
// the result without a null test, so the path must be one that the prepared disc has. Adding or
// removing files makes the pointer invalid.
ReferenceFile* FileOf(ReferenceMedium& m, std::string_view path) {
  for (ReferenceFile& f : m.files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// Breaks one rule at a time in a reference that is otherwise valid and checks which message comes
// back. As the first failing rule decides, a change must not also break an earlier rule.
TEST(PrewriteReference, ValidateReferenceRefusals) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  // Packages 1 and 2 lie on disc 1 and package 3 on disc 2. The cases below rely on this when they
  // name a package through media[0] or media[1].
  spec.packageDiscs = {1, 1, 2};
  auto archive = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(archive, IsOk());
  auto loaded = LoadReference(archive->output + "/predzapisova-referencia.json");
  ASSERT_THAT(loaded, IsOk());
  const PrewriteReference good = loaded->reference;
  // Proves the starting point, so that each refusal below can come only from the change made by
  // its case.
  ASSERT_TRUE(ValidateReference(good));

  // The rules on the head of the record share this one message; those on the time, the manifest
  // and the media have their own.
  const char* kHead = "Neplatná predzápisová referencia";
  struct Case {
    const char* name;
    std::function<void(PrewriteReference&)> change;
    const char* message;  // the error text starts with it
  };
  // The cases run roughly in the order of the checks. An unfinished integrity state reports the
  // job's own message and not the digest mismatch, because ValidateJob runs before the manifest is
  // hashed.
  const Case cases[] = {
      {"schema", [](PrewriteReference& r) { r.schema = "velloran.prewrite-reference.v2"; }, kHead},
      {"id", [](PrewriteReference& r) { r.id = "ABCDEF0123456789ABCDEF0123456789"; }, kHead},
      {"sets 0", [](PrewriteReference& r) { r.sets = 0; }, kHead},
      {"sets 21", [](PrewriteReference& r) { r.sets = 21; }, kHead},
      {"upper-case digest", [](PrewriteReference& r) { r.manifestSha256 = ShaBytes("x"); r.manifestSha256[0] = 'A'; },
       kHead},
      {"empty version", [](PrewriteReference& r) { r.appVersion.clear(); }, kHead},
      {"creation time", [](PrewriteReference& r) { r.created = "2026-02-30T10:00:00Z"; }, "Neplatný čas"},
      {"manifest invalid", [](PrewriteReference& r) { r.manifest.integrity = "pending"; },
       "Zákazka nemá dokončené overenie integrity"},
      {"manifest changed", [](PrewriteReference& r) { r.manifest.archiveName = "iný názov"; },
       "Obsah manifestu v referencii nesúhlasí s jeho odtlačkom"},
      {"medium removed", [](PrewriteReference& r) { r.media.pop_back(); }, "Referencia neobsahuje všetky médiá"},
      {"same medium twice", [](PrewriteReference& r) { r.media[1] = r.media[0]; }, "Duplicitné médium referencie"},
      {"identity of another preparation", [](PrewriteReference& r) { r.media[1].identity.referenceId[0] = '0'; },
       "Neplatná identifikácia média"},
      {"label of another set",
       [](PrewriteReference& r) { r.media[0].identity.label = MediumLabel(r.manifest.archiveId, 2, 1); },
       "Neplatné označenie média"},
      {"file id out of order", [](PrewriteReference& r) { std::swap(r.media[0].files[0].id, r.media[0].files[1].id); },
       "Neplatný záznam súboru referencie"},
      {"negative size", [](PrewriteReference& r) { r.media[0].files[2].size = -1; },
       "Neplatný záznam súboru referencie"},
      {"upper-case file digest",
       [](PrewriteReference& r) {
         std::string& d = r.media[0].files[2].sha256;
         // The digest still stands for the same value, only its letters change, so this shows that
         // upper-case hex is refused.
         std::transform(d.begin(), d.end(), d.begin(), ::toupper);
       },
       "Neplatný záznam súboru referencie"},
      {"unsafe path",
       [](PrewriteReference& r) {
         // The empty id is a placeholder that Renumber fills. The size and digest are well formed,
         // so only the path can be refused.
         r.media[0].files.push_back(ReferenceFile{"", "PROGRAM/../x", 1, ShaBytes("x")});
         Renumber(r.media[0]);
       },
       "Nepodporovaný názov"},
      {"reserved folder",
       [](PrewriteReference& r) {
         // This path has no ".." in it; the folder name alone makes ValidatePath refuse it, with
         // the same message as above.
         r.media[0].files.push_back(ReferenceFile{"", ".velloran/x", 1, ShaBytes("x")});
         Renumber(r.media[0]);
       },
       "Nepodporovaný názov"},
      {"paths differing in letter case",
       [](PrewriteReference& r) {
         // The name is acceptable by itself. README.txt sorts earlier and is registered first, so
         // the conflict arises when this entry is added.
         r.media[0].files.push_back(ReferenceFile{"", "readme.TXT", 1, ShaBytes("x")});
         Renumber(r.media[0]);
       },
       "Konflikt názvov"},
      {"README.txt missing",
       [](PrewriteReference& r) {
         // The entries after README.txt move up by one and get new ids; the search for required
         // files then finds the gap.
         std::erase_if(r.media[1].files, [](const ReferenceFile& f) { return f.path == "README.txt"; });
         Renumber(r.media[1]);
       },
       "Referencia neobsahuje povinný súbor"},
      {"Linux program in another case",
       [](PrewriteReference& r) {
         // An entry is renamed and none is added, so there is no clash of names. The exact search
         // for the required name then finds nothing.
         FileOf(r.media[0], "PROGRAM/VELLORAN-Linux.run")->path = "PROGRAM/VELLORAN-Linux.RUN";
         Renumber(r.media[0]);
       },
       "Referencia neobsahuje povinný súbor"},
      {"manifest.json of a medium differs",
       [](PrewriteReference& r) { FileOf(r.media[1], "manifest.json")->sha256 = ShaBytes("other"); },
       "Nezhoda manifestu referencie"},
      {"package digest differs",
       [](PrewriteReference& r) { FileOf(r.media[0], "ARCHIV/archive-000000002.tar")->sha256 = ShaBytes("x"); },
       "Nezhoda balíka v referencii"},
      {"package size differs",
       [](PrewriteReference& r) { FileOf(r.media[1], "ARCHIV/archive-000000003.tar")->size += 1; },
       "Nezhoda balíka v referencii"},
      {"package missing",
       [](PrewriteReference& r) {
         // Disc 2 has only package 3, so its archive folder becomes empty, and the loop over the
         // manifest's packages reports the missing file.
         std::erase_if(r.media[1].files, [](const ReferenceFile& f) { return f.path.starts_with("ARCHIV/"); });
         Renumber(r.media[1]);
       },
       "Nezhoda balíka v referencii"},
      {"package of another disc",
       [](PrewriteReference& r) {
         // The entry is genuine but belongs to disc 2. The package loop for disc 1 does not look
         // for it, so only the reverse check over the archive folder can refuse it.
         r.media[0].files.push_back(*FileOf(r.media[1], "ARCHIV/archive-000000003.tar"));
         Renumber(r.media[0]);
       },
       "Referencia obsahuje nepriradený archívny balík"},
      {"unknown file in ARCHIV",
       [](PrewriteReference& r) {
         // No package of the manifest has this name, so the same reverse check refuses it.
         r.media[1].files.push_back(ReferenceFile{"", "ARCHIV/poznamka.txt", 1, ShaBytes("x")});
         Renumber(r.media[1]);
       },
       "Referencia obsahuje nepriradený archívny balík"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so the cases do not affect one another and may be put in
    // another order.
    PrewriteReference ref = good;
    c.change(ref);
    Status s = ValidateReference(ref);
    ASSERT_FALSE(s);
    // Only the start is compared, because some messages go on with details such as the quoted
    // time.
    EXPECT_TRUE(s.error().text().starts_with(c.message)) << s.error().text();
  }

  // Further files (tools, licences) are accepted without rules of their own.
  PrewriteReference extra = good;
  // The path is neither required nor in the archive folder, so it needs only a valid entry and an
  // acceptable name.
  extra.media[0].files.push_back(ReferenceFile{"", "TOOLS/age-windows.exe", 5, ShaBytes("tools")});
  Renumber(extra.media[0]);
  EXPECT_TRUE(ValidateReference(extra));
}

// Each altered file is written beside the archive, so the original reference stays intact for the
// next step.
TEST(PrewriteReference, LoadReferenceRefusals) {
  TempDir tmp;
  auto archive = testing_support::PrepareArchive(tmp.path());
  ASSERT_THAT(archive, IsOk());
  const std::string refPath = archive->output + "/predzapisova-referencia.json";
  const std::string text = ReadFile(refPath);

  // The link leads to a valid reference, so the refusal can only be due to the link itself.
  ASSERT_EQ(::symlink(refPath.c_str(), (tmp / "link.json").c_str()), 0);
  auto viaLink = LoadReference(tmp / "link.json");
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().text(), "Neplatný typ alebo veľkosť súboru metadát");

  // An unknown key is refused by the strict reader.
  std::string unknown = text;
  // Inserted before an existing key and with its own comma, so the text stays well-formed JSON and
  // the unknown key is its only fault.
  unknown.insert(unknown.find("\"sets\""), "\"extra\": 1,\n  ");
  WriteFile(tmp / "unknown.json", unknown);
  EXPECT_FALSE(LoadReference(tmp / "unknown.json"));

  // A rule of the content: a changed package digest in the embedded
  // manifest no longer matches manifest.json.
  const std::string digest = archive->manifest.packages[0].sha256;
  std::string changed = text;
  // Only the first occurrence is replaced. The manifest comes before the media in the record, so
  // this is the manifest's digest and not the one in a file list. The new value is a well-formed
  // digest too, so the job rules still pass.
  changed.replace(changed.find(digest), digest.size(), ShaBytes("other"));
  WriteFile(tmp / "changed.json", changed);
  auto refused = LoadReference(tmp / "changed.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Obsah manifestu v referencii nesúhlasí s jeho odtlačkom");

  // Accepted from another place, with the digest of the exact bytes.
  WriteFile(tmp / "copy.json", text);
  // Neither the folder nor the file name is part of the rules, so a reference can be checked away
  // from its archive.
  auto copy = LoadReference(tmp / "copy.json");
  ASSERT_THAT(copy, IsOk());
  EXPECT_EQ(copy->sha256, ShaBytes(text));
}

// Covers a cancelled walk and a link in the folder, the latter both directly and through the whole
// preparation.
TEST(PrewriteReference, ReferenceFilesRefusals) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  spec.finish = false;
  auto archive = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(archive, IsOk());
  const std::string disc = archive->output + "/disk01";

  Context canceled = Context::New();
  // Cancelled before the call, so the first entry that the walk meets ends it, and the error must
  // still be recognisable as a cancellation.
  canceled.Cancel();
  auto files = ReferenceFiles(canceled, disc);
  ASSERT_FALSE(files);
  EXPECT_TRUE(IsError(files.error(), OperationCanceled()));

  // Seen from TOOLS/ the target is the README.txt of the same disc and exists. The entry is thus
  // refused for being a link, not for leading nowhere.
  ASSERT_EQ(::symlink("../README.txt", (disc + "/TOOLS/readme").c_str()), 0);
  files = ReferenceFiles(Context::Background(), disc);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "Neplatný súbor pripraveného média");

  // The preparation stops on it and writes no reference.
  Status s = FinishPrewriteReference(Context::Background(), archive->output, archive->manifest, archive->referenceId,
                                     {}, archive->options);
  ASSERT_FALSE(s);
  // The link is not in the checksum list either, but the walk refuses its type before any file is
  // compared with the list. That is why this message appears and not the one about a difference.
  EXPECT_EQ(s.error().text(), "Neplatný súbor pripraveného média");
  EXPECT_FALSE(Exists(archive->output + "/predzapisova-referencia.json"));
}

// The digests that a preparation knows for a set-1 disc folder, taken here
// from its checksum list: the packages as proven (only their size is
// checked), everything else to be read once more.
KnownDigests PreparedDigests(const std::string& disc) {
  const std::string list = ReadFile(disc + "/SHA256SUMS.txt");
  KnownDigests known;
  std::vector<ChecksumLine> lines = ParseChecksumList(Context::Background(), list).value();
  for (ChecksumLine& line : lines) {
    // Without a proven size, the digest counts as unconfirmed and the file is read again.
    KnownDigest digest{line.sha256};
    if (line.path.starts_with("ARCHIV/")) {
      struct stat st;
      EXPECT_EQ(::stat((disc + "/" + line.path).c_str(), &st), 0);
      // Records the size at the time of the call. It must therefore run before a test changes the
      // package, or the new size would be taken as proven.
      digest.provenSize = st.st_size;
    }
    known[line.path] = std::move(digest);
  }
  // The list has no line for itself, yet the folder contains it, so its digest is added by hand.
  known["SHA256SUMS.txt"] = KnownDigest{ShaBytes(list)};
  return known;
}

// With the preparation's digests, a file of set 1 that no longer is what
// its digest says stops the reference, naming it: a file written from
// memory is read again, a proven package of another size is caught by its
// size, and one changed in place by the verified copy into the second set.
TEST(PrewriteReference, ProvenDigestsStillCatchAChangedFile) {
  struct Case {
    const char* name;
    const char* path;  // relative to disk01, "" for none
    std::function<void(const std::string&)> change;
  };
  // Each change is meant for a different check: the edited README.txt for the second read, the
  // longer package for its recorded size, and the package of equal length for the copy into set 2.
  const Case cases[] = {
      {"unchanged", "", nullptr},
      {"README.txt edited", "README.txt", [](const std::string& f) { WriteFile(f, ReadFile(f) + "x"); }},
      {"package grown", "ARCHIV/archive-000000001.tar", [](const std::string& f) { WriteFile(f, ReadFile(f) + "x"); }},
      {"package changed in place", "ARCHIV/archive-000000001.tar",
       [](const std::string& f) {
         std::string data = ReadFile(f);
         // Flips one bit in the middle of the file. The length stays the same, so the size check
         // on set 1 cannot notice it.
         data[data.size() / 2] ^= 1;
         WriteFile(f, data);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    testing_support::ArchiveSpec spec;
    // The second set is essential: with one set, a proven package changed without a change of size
    // would not be read again.
    spec.sets = 2;
    spec.finish = false;
    auto archive = testing_support::PrepareArchive(tmp.path(), spec);
    ASSERT_THAT(archive, IsOk());
    std::vector<KnownDigests> firstSet;
    for (const DiscInfo& row : archive->manifest.discs) {
      // Collected in row order, as Finish matches the entries to discs by position, and before the
      // damage, as a real preparation would know them.
      firstSet.push_back(PreparedDigests(archive->output + "/" + row.label));
    }
    // The unchanged case has an empty path and no function to call, so it must skip this step.
    if (*c.path) {
      c.change(archive->output + "/disk01/" + c.path);
    }
    Status s = FinishPrewriteReference(Context::Background(), SystemStorage(), archive->output, archive->manifest,
                                       archive->referenceId, {}, archive->options, firstSet);
    if (!*c.path) {
      ASSERT_THAT(s, IsOk());
      EXPECT_TRUE(LoadReference(archive->output + "/predzapisova-referencia.json"));
      continue;
    }
    ASSERT_FALSE(s);
    // All three changes must give the same text with the damaged file named, whichever check found
    // it.
    EXPECT_EQ(s.error().text(),
              std::string("Predzápisová referencia sa líši od zoznamu súčtov disku: \"") + c.path + "\"");
    // The reference is the last file to be written, so a failure on any disc must leave none
    // behind.
    EXPECT_FALSE(Exists(archive->output + "/predzapisova-referencia.json"));
  }
}

// Goes through failures that leave folders or files behind, and checks what a later attempt does
// with them.
TEST(PrewriteReference, FinishRefusals) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  spec.sets = 2;
  spec.finish = false;
  auto archive = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(archive, IsOk());

  // A second set that does not fit its medium.
  JobManifest small = archive->manifest;
  for (DiscInfo& d : small.discs) {
    // Leaves 3000 - 30 = 2970 bytes for a disc. The finished folders of set 1 are not measured
    // again here, so the refusal comes from the first copy of set 2. This manifest also differs
    // from manifest.json, but that is compared only at the end and is not reached.
    d.capacityBytes = 3000;
    d.reserveBytes = 30;
  }
  Status s = FinishPrewriteReference(Context::Background(), archive->output, small, archive->referenceId, {},
                                     archive->options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Ďalšia sada prekročila kapacitu média");
  EXPECT_FALSE(Exists(archive->output + "/predzapisova-referencia.json"));

  // The folders of the failed attempt are never written over.
  s = FinishPrewriteReference(Context::Background(), archive->output, archive->manifest, archive->referenceId, {},
                              archive->options);
  // The manifest is the right one this time; what stands in the way is the folder of set 2 left
  // from the attempt above.
  EXPECT_FALSE(s);

  // Canceled before the first disc.
  TempDir tmp2;
  // A fresh archive is needed because the first output folder still holds the remains of the
  // failed copy.
  auto second = testing_support::PrepareArchive(tmp2.path(), spec);
  ASSERT_TRUE(second);
  Context canceled = Context::New();
  canceled.Cancel();
  // The context is checked before each disc is handled, so this call ends before a folder of the
  // second set is made.
  s = FinishPrewriteReference(canceled, second->output, second->manifest, second->referenceId, {}, second->options);
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsError(s.error(), OperationCanceled()));
  EXPECT_FALSE(Exists(second->output + "/predzapisova-referencia.json"));

  // An existing reference is never written over.
  s = FinishPrewriteReference(Context::Background(), second->output, second->manifest, second->referenceId, {},
                              second->options);
  // Success on the same output folder also shows that the cancelled call left nothing in the way.
  ASSERT_THAT(s, IsOk());
  const std::string before = ReadFile(second->output + "/predzapisova-referencia.json");
  s = FinishPrewriteReference(Context::Background(), second->output, second->manifest, second->referenceId, {},
                              second->options);
  EXPECT_FALSE(s);
  // The failed repeat must leave the earlier reference as it was, to the last byte.
  EXPECT_EQ(ReadFile(second->output + "/predzapisova-referencia.json"), before);
}

// A capacity of 0 has to switch the size check off. Taken as a number it would refuse every copy,
// as any total is above 0 less the reserve.
TEST(PrewriteReference, MediumWithoutCapacityTakesFurtherSets) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  spec.medium = "folder";  // capacity 0: no limit
  spec.sets = 2;
  // The preparation finishes the reference itself here, so a refused second set would already show
  // as an error on the next line.
  auto archive = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(archive, IsOk());
  auto loaded = LoadReference(archive->output + "/predzapisova-referencia.json");
  ASSERT_THAT(loaded, IsOk());
  // Two discs in two sets give four media.
  EXPECT_EQ(loaded->reference.media.size(), 4u);
}

}  // namespace
}  // namespace velloran
