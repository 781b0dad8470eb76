// UTF-8 and UTF-16 at the boundary to the Windows interfaces, the long-path
// form, the lexical path operations and what the operator may type for a
// disc.
#include "base/windows/wide.h"

#include <gtest/gtest.h>

namespace velloran::win {
namespace {

TEST(Wide, ConvertsBothWaysAndRefusesWhatHasNoForm) {
  const std::string slovak = "Žltý kôň úpel ďábelské ódy – „úvod“ 😀";
  auto wide = Widen(slovak);
  ASSERT_TRUE(wide);
  // 36 characters lie in the basic plane and take one unit each, and the emoji takes two, which
  // gives 38.
  EXPECT_EQ(wide->size(), 38u);  // the emoji is a surrogate pair
  EXPECT_EQ(Narrow(*wide).value(), slovak);
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
  EXPECT_FALSE(Widen("a\xff" "b"));
  EXPECT_FALSE(Widen("\xc0\xaf"));  // overlong "/"
  const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  // The strict conversion fails on the same input that the lossy one below turns into U+FFFD,
  // whose UTF-8 form is EF BF BD.
  EXPECT_FALSE(Narrow(lone));
  EXPECT_EQ(NarrowLossy(lone), "a\xEF\xBF\xBD" "b");
}

TEST(Wide, LongPathForms) {
  EXPECT_EQ(LongPath("C:\\Dáta\\a.txt").value(), L"\\\\?\\C:\\D\u00e1ta\\a.txt");
  // "." is dropped and "b/.." cancels out, leaving a\c below the drive.
  EXPECT_EQ(LongPath("C:/a/./b/../c").value(), L"\\\\?\\C:\\a\\c");
  EXPECT_EQ(LongPath("\\\\server\\share\\x").value(), L"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(LongPath("\\\\?\\C:\\already").value(), L"\\\\?\\C:\\already");
  // The result depends on the current folder, so only the prefix and the last component are
  // checked.
  auto relative = LongPath("relatívny");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->starts_with(L"\\\\?\\")) << NarrowLossy(*relative);
  EXPECT_TRUE(relative->ends_with(L"\\relat\u00edvny"));
  // 604 characters, well past the 260 limit; the round trip must give back the text unchanged.
  const std::string deep = "C:\\" + std::string(300, 'a') + "\\" + std::string(300, 'b');
  EXPECT_EQ(DisplayPath(LongPath(deep).value()), deep);
  EXPECT_EQ(DisplayPath(L"\\\\?\\UNC\\server\\share"), "\\\\server\\share");
}

TEST(Wide, LexicalPathOperations) {
  struct Case {
    std::string path, parent, base;
  };
  // A trailing "\" does not count as an empty last component, so "C:\a\" splits like "C:\a". Roots
  // give "" for both parts. A parent that is a drive or share root keeps its final "\", and "/" in
  // the input is left as typed.
  const std::vector<Case> cases = {
      {"C:\\a\\b.txt", "C:\\a", "b.txt"},   {"C:\\a\\", "C:\\", "a"},  {"C:\\a", "C:\\", "a"},
      {"C:\\", "", ""},                      {"E:", "", ""},            {"a", "", "a"},
      {"\\\\srv\\share\\d\\f", "\\\\srv\\share\\d", "f"},             {"\\\\srv\\share\\d", "\\\\srv\\share\\", "d"},
      {"C:/x/y", "C:/x", "y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
  // A root already ends in "\", so no second one is added; "/" in the relative part is converted.
  EXPECT_EQ(JoinPath("C:\\", "ARCHIV/a.tar"), "C:\\ARCHIV\\a.tar");
  EXPECT_EQ(JoinPath("C:\\x", "y"), "C:\\x\\y");
  EXPECT_TRUE(SameName("MANIFEST.JSON", "manifest.json"));
  EXPECT_TRUE(SameName("ŽLTÝ", "žltý"));
  EXPECT_FALSE(SameName("manifest.json", "manifest.jso"));
}

TEST(Wide, DiscLocationFromWhatTheOperatorTyped) {
  // Spaces go before the drive letter is recognised, so " D: " still gives "D:\". Two letters such
  // as "ab" are a path, not a drive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"e", "E:\\"}, {"E:", "E:\\"}, {"e:\\", "E:\\"}, {" D: ", "D:\\"}, {"\"C:\\Disk 2\"", "C:\\Disk 2"},
      {"C:\\kópia disku", "C:\\kópia disku"}, {"", ""}, {"ab", "ab"},
  };
  for (const auto& [typed, location] : cases) EXPECT_EQ(DiscLocation(typed), location) << typed;
}

}  // namespace
}  // namespace velloran::win
