// The lexical path pieces, over the shapes their callers pass: bare names,
// nested and absolute paths, the root, "." and a folder written with a
// final "/", where a parent and a last component that disagree would make
// a caller look in the wrong folder.
#include "base/paths.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

TEST(Paths, SplitsAndJoins) {
  struct Case {
    std::string_view path, parent, base, relativeParent;
  };
  const Case cases[] = {
      {"a", ".", "a", ""},
      {"a/", ".", "a", "a"},
      {".", ".", ".", ""},
      {"a/b/c.txt", "a/b", "c.txt", "a/b"},
      {"/a", "/", "a", ""},
      {"/a/b", "/a", "b", "/a"},
      {"/", "/", "", ""},
      {"a/b/", "a", "b", "a/b"},
      {"//", "/", "", "/"},
      {"", ".", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(RelativeParent(c.path), c.relativeParent) << c.path;
  }
  EXPECT_EQ(JoinPath("/x", "y/z"), "/x/y/z");
  EXPECT_EQ(JoinPath("/x/", "y"), "/x/y");
  EXPECT_EQ(JoinPath("/", "y"), "/y");
  EXPECT_EQ(JoinPath("/x", ""), "/x");
}

}  // namespace
}  // namespace velloran
