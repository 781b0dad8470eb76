// Tests of the path registry's conflict rules and look-ups.
#include "format/path_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

// Drives PathRegistry with scripted sequences of Add calls and checks look-ups by Find. A sequence
// is a list of steps run in order on one registry, so the outcome of a step depends on the records
// left by those before it, failed ones included. For an expected conflict both the error text and
// the typed detail are compared, registered name first. The later tests cover letter case, implied
// folders and characters whose key has another length.
struct Step {
  std::string path;
  bool isDir;
  std::string conflict;  // empty: the step succeeds; else "registered|new"
};

// Repeats the whole message instead of searching for a part of it, so a change to the wording in
// the registry must be made here too. Quote has to give the same form as the %q of that message.
std::string ConflictText(std::string_view registered, std::string_view added) {
  return "Konflikt názvov " + Quote(registered) + " a " + Quote(added) +
         " (duplicitná cesta alebo rozdiel iba vo veľkosti písmen)";
}

// Takes the registry by reference, because the steps build on each other. A failed ASSERT leaves
// this helper and skips the rest of the sequence, but the calling test goes on.
void RunSteps(PathRegistry& reg, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    Status s = reg.Add(step.path, step.isDir);
    if (step.conflict.empty()) {
      EXPECT_THAT(s, IsOk()) << step.path;
      continue;
    }
    ASSERT_FALSE(s) << step.path << " should conflict";
    // The first bar splits the pair: "Spis|SPIS" means that Spis was registered and SPIS collided.
    // The paths in the table must therefore not contain a bar themselves.
    size_t bar = step.conflict.find('|');
    std::string registered = step.conflict.substr(0, bar);
    std::string added = step.conflict.substr(bar + 1);
    EXPECT_EQ(s.error().text(), ConflictText(registered, added));
    const auto* detail = AsError<NameConflictError>(s.error());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->registered, registered);
    EXPECT_EQ(detail->added, added);
  }
}

TEST(PathRegistry, Sequences) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  // The second name of a conflict is the prefix that collided, not the path of the step: adding
  // "SPIS/b.txt" after "Spis" stops at the first component and reports "Spis|SPIS".
  const Case cases[] = {
      {"folder after its child, then duplicates and case variants",
       {
           {"Spis/a.txt", false, ""},
           {"Spis", true, ""},
           {"Spis", true, "Spis|Spis"},
           {"SPIS/b.txt", false, "Spis|SPIS"},
           {"Spis/a.txt/c", false, "Spis/a.txt|Spis/a.txt"},
       }},
      {"siblings in one folder, then the folder spelled otherwise",
       {
           {"Dokumenty/a.txt", false, ""},
           {"Dokumenty/b.txt", false, ""},
           {"dokumenty/b.txt", false, "Dokumenty|dokumenty"},
           {"Dokumenty/A.TXT", false, "Dokumenty/a.txt|Dokumenty/A.TXT"},
       }},
      {"file then child of it",
       {
           {"a", false, ""},
           {"a/b", false, "a|a"},
       }},
      {"child then its folder as a file",
       {
           {"a/b", false, ""},
           {"a", false, "a|a"},
       }},
      {"child under an explicit folder",
       {
           {"d", true, ""},
           {"d/x", false, ""},
           {"d/y/z", true, ""},
           {"d/y", true, ""},
           {"d/y", false, "d/y|d/y"},
       }},
      {"same file twice",
       {
           {"f.txt", false, ""},
           {"f.txt", false, "f.txt|f.txt"},
       }},
      {"Kelvin sign and long s collide with k and s",
       {
           {"\u212a.txt", false, ""},
           {"k.txt", false, "\u212a.txt|k.txt"},
           {"\u017fpis/a", false, ""},
           {"Spis/b", false, "\u017fpis|Spis"},
       }},
      {"keys of prefixes compare whole components",
       {
           {"ab/c", false, ""},
           {"a/bc", false, ""},
           {"a", true, ""},
           {"ab", false, "ab|ab"},
       }},
  };
  // Every case gets a fresh registry, so names may repeat between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PathRegistry reg;
    RunSteps(reg, c.steps);
  }
}

TEST(PathRegistry, FindByAnyLetterCase) {
  PathRegistry reg;
  ASSERT_TRUE(reg.Add("Zmluvy/2024/Zmluva.pdf", false));

  const std::optional<PathRecord> parent = reg.Find("zmluvy/2024");
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->name, "Zmluvy/2024");
  EXPECT_TRUE(parent->dir);
  EXPECT_FALSE(parent->isExplicit);

  const std::optional<PathRecord> file = reg.Find("ZMLUVY/2024/zmluva.PDF");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "Zmluvy/2024/Zmluva.pdf");
  EXPECT_FALSE(file->dir);
  EXPECT_TRUE(file->isExplicit);

  // A component is looked up under its parent's record, so leaving out the folder 2024 finds
  // nothing although both names are registered.
  EXPECT_FALSE(reg.Find("Zmluvy/Zmluva.pdf"));
  EXPECT_FALSE(reg.Find("Zmluvy/2024/Zmluva"));
  // One record per component: Zmluvy, 2024 and Zmluva.pdf.
  EXPECT_EQ(reg.Size(), 3u);

  // Registering the implied folder makes it explicit; a conflicting call
  // leaves the records as they were.
  ASSERT_TRUE(reg.Add("Zmluvy", true));
  EXPECT_TRUE(reg.Find("zmluvy")->isExplicit);
  // The clash is met at the first component, before anything is inserted, so neither the new file
  // nor another folder is stored and the size stays 3.
  ASSERT_FALSE(reg.Add("zmluvy/2024/Iné.pdf", false));
  EXPECT_EQ(reg.Find("ZMLUVY")->name, "Zmluvy");
  EXPECT_FALSE(reg.Find("Zmluvy/2024/Iné.pdf"));
  EXPECT_EQ(reg.Size(), 3u);
}

TEST(PathRegistry, PrefixesOfCharactersWhoseKeyIsShorter) {
  // The Kelvin sign takes three bytes, its key "K" one: every prefix must
  // still be cut at its own slash.
  PathRegistry reg;
  // The second prefix ends at byte 9 of the path but at byte 5 of its key, so an offset taken from
  // one string would cut the other in the wrong place.
  ASSERT_TRUE(reg.Add("\u212aa/b\u212a/c", false));
  const std::optional<PathRecord> mid = reg.Find("KA/BK");
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->name, "\u212aa/b\u212a");
  EXPECT_TRUE(mid->dir);
  ASSERT_TRUE(reg.Find("ka"));
  EXPECT_EQ(reg.Find("ka")->name, "\u212aa");
  EXPECT_EQ(reg.Size(), 3u);
}

}  // namespace
}  // namespace velloran
