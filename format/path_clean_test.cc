// Table tests of the lexical path clean.
#include "format/path_clean.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

// Checks CleanPath against a table of inputs and expected results, from paths already clean to
// names that only look like dots. Each row is tested twice: the input must give the expected text,
// and that text, cleaned again, must come back unchanged.
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The longest ".." row shows the floor at work: in "abc/def/../../../ghi/jkl/../../../mno" the
  // third ".." finds nothing left to remove and stays, ghi and jkl are added and removed after it,
  // and the next ".." stays as well, giving "../../mno".
  const Case cases[] = {
      // Already clean.
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      // Empty becomes ".".
      {"", "."},
      // Trailing slashes and runs of slashes.
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"a/b/c/", "a/b/c"},
      {"./", "."},
      {"../", ".."},
      {"../../", "../.."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc//", "abc"},
      // Single dots.
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"./abc", "abc"},
      {"a/./b", "a/b"},
      // Double dots.
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a/..", ".."},
      {"../a/../..", "../.."},
      // Combinations.
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      // Names that only look like dots.
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"..a/.b", "..a/.b"},
      {"a/..b/..", "a"},
  };
  // The expected text of a new row must itself be clean, or the second check fails. EXPECT lets
  // the remaining rows run after a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << "input " << '"' << c.in << '"';
    // Cleaning is idempotent.
    EXPECT_EQ(CleanPath(c.want), c.want) << "input " << '"' << c.want << '"';
  }
}

}  // namespace
}  // namespace velloran
