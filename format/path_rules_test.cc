// Tests of archive path validation, Windows device names and the
// case-folding comparison key.
#include "format/path_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/unicode.h"

namespace velloran {
namespace {

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A path of exactly `bytes` bytes whose components are at most 255 bytes.
std::string PathOfLength(size_t bytes) {
  std::string out;
  while (bytes - out.size() > 255) out += std::string(199, 'a') + "/";
  out += std::string(bytes - out.size(), 'b');
  return out;
}

std::optional<PathProblem> ProblemOf(std::string_view path, bool allowReserved) {
  Status s = ValidatePath(path, allowReserved);
  if (s) return std::nullopt;
  const auto* detail = AsError<UnsupportedNameError>(s.error());
  EXPECT_NE(detail, nullptr) << s.error().text();
  if (!detail) return std::nullopt;
  EXPECT_EQ(detail->path, path);
  return detail->problem;
}

TEST(ValidatePath, Table) {
  using P = PathProblem;
  struct Case {
    std::string path;
    bool allowReserved;
    std::optional<PathProblem> want;
  };
  const Case cases[] = {
      {"a/b", false, std::nullopt},
      {"a", false, std::nullopt},
      {"Dokumenty/Zmluva č. 5/príloha.pdf", false, std::nullopt},
      // Not relative or not lexically clean.
      {"/a", false, P::kNotClean},
      {"/", false, P::kNotClean},
      {"a/", false, P::kNotClean},
      {"a//b", false, P::kNotClean},
      {"./a", false, P::kNotClean},
      {"a/./b", false, P::kNotClean},
      {"a/../b", false, P::kNotClean},
      {"a/..", false, P::kNotClean},
      {"", false, P::kNotClean},
      {".", false, P::kNotClean},
      {"a\xff", false, P::kNotClean},
      {"\xc0\xaf", false, P::kNotClean},  // overlong "/"
      {"a\xed\xa0\x80", false, P::kNotClean},  // surrogate
      // Leading parent references survive the clean and are refused here.
      {"..", false, P::kUnsafeComponent},
      {"../a", false, P::kUnsafeComponent},
      {"../../a", false, P::kUnsafeComponent},
      {"..", true, P::kUnsafeComponent},
      // The format's own folder, in any letter case, only as first component.
      {".velloran/package.json", false, P::kReservedFolder},
      {".velloran/package.json", true, std::nullopt},
      {".VELLORAN/x", false, P::kReservedFolder},
      {".Velloran", false, P::kReservedFolder},
      {".VELLORAN", true, std::nullopt},
      {"data/.velloran", false, std::nullopt},
      {".velloranx", false, std::nullopt},
      // Dots and spaces: refused at the end of a component only.
      {"a.", false, P::kTrailingDotOrSpace},
      {"a ", false, P::kTrailingDotOrSpace},
      {"dir./b", false, P::kTrailingDotOrSpace},
      {"dir /b", false, P::kTrailingDotOrSpace},
      {"...", false, P::kTrailingDotOrSpace},
      {".a", false, std::nullopt},
      {" a", false, std::nullopt},
      {"a.b c", false, std::nullopt},
      // Characters Windows refuses; nothing above U+00FF is refused.
      {"a:b", false, P::kWindowsCharacter},
      {"a\\b", false, P::kWindowsCharacter},
      {"a\tb", false, P::kWindowsCharacter},
      {"a\u0085b", false, P::kWindowsCharacter},
      {"a\x7f", false, P::kWindowsCharacter},
      {"a\u009fb", false, P::kWindowsCharacter},
      {std::string("a\0b", 3), false, P::kWindowsCharacter},
      {"a<b", false, P::kWindowsCharacter},
      {"a>b", false, P::kWindowsCharacter},
      {"a\"b", false, P::kWindowsCharacter},
      {"a|b", false, P::kWindowsCharacter},
      {"a?b", false, P::kWindowsCharacter},
      {"x/a*b", false, P::kWindowsCharacter},
      {"é/ľ", false, std::nullopt},
      {"a\u00a0b", false, std::nullopt},  // no-break space is printable Latin-1
      {"a\u00ffb", false, std::nullopt},
      {"a\u0100\u2028\u200b\U0001F600b", false, std::nullopt},
      // Windows devices.
      {"CON", false, P::kDeviceName},
      {"con.txt", false, P::kDeviceName},
      {"Aux.tar.gz", false, P::kDeviceName},
      {"COM1", false, P::kDeviceName},
      {"lpt9.doc", false, P::kDeviceName},
      {"COM\u00b2", false, P::kDeviceName},
      {"dir/nul", false, P::kDeviceName},
      {"CON", true, P::kDeviceName},
      {"COM0", false, std::nullopt},
      {"COM10", false, std::nullopt},
      {"CONSOLE", false, std::nullopt},
      {"NULL", false, std::nullopt},
      // The first failing test decides.
      {".velloran/CON", false, P::kReservedFolder},
      {".velloran.", false, P::kTrailingDotOrSpace},
      {"CON.", false, P::kTrailingDotOrSpace},
      {"CON:", false, P::kWindowsCharacter},
      {"../CON", false, P::kUnsafeComponent},
      {"a:/" + std::string(256, 'b'), false, P::kWindowsCharacter},
      {"a/" + std::string(256, 'b') + "/CON", false, P::kComponentTooLong},
      {std::string(256, 'b') + ".", false, P::kComponentTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProblemOf(c.path, c.allowReserved), c.want)
        << Quote(c.path) << " allowReserved=" << c.allowReserved;
  }
}

TEST(ValidatePath, LengthLimits) {
  using P = PathProblem;
  const std::string cz = "\u010d";           // č, two bytes
  const std::string astral = "\U0001F600";  // four bytes, two UTF-16 units
  struct Case {
    std::string label;
    std::string path;
    std::optional<PathProblem> want;
  };
  const Case cases[] = {
      {"3000 bytes", PathOfLength(3000), std::nullopt},
      {"3001 bytes", PathOfLength(3001), P::kTooLong},
      // The whole-path limit is checked before any component.
      {"3001 bytes, long component", std::string(3001, 'a'), P::kTooLong},
      {"255 ASCII", std::string(255, 'a'), std::nullopt},
      {"256 ASCII", std::string(256, 'a'), P::kComponentTooLong},
      {"255 ASCII not first", "x/" + std::string(255, 'a'), std::nullopt},
      {"256 ASCII not first", "x/" + std::string(256, 'a') + "/y", P::kComponentTooLong},
      {"127 two-byte letters", Repeat(cz, 127), std::nullopt},
      {"128 two-byte letters", Repeat(cz, 128), P::kComponentTooLong},
      // An astral character is four bytes but only two UTF-16 units, so the
      // byte limit refuses a component long before the UTF-16 limit would.
      {"63 astral", Repeat(astral, 63), std::nullopt},
      {"63 astral + 3 ASCII", Repeat(astral, 63) + "abc", std::nullopt},
      {"64 astral (128 units)", Repeat(astral, 64), P::kComponentTooLong},
      {"128 astral (256 units)", Repeat(astral, 128), P::kComponentTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProblemOf(c.path, false), c.want) << c.label << " (" << c.path.size() << " bytes)";
  }
  ASSERT_EQ(unicode::Utf16Length(Repeat(astral, 64)), 128u);
}

TEST(ValidatePath, MessageQuotesTheWholePath) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"dir/a\tb", "Nepodporovaný názov \"dir/a\\tb\": názov obsahuje znak nepodporovaný vo Windows"},
      {"ľ\"x", "Nepodporovaný názov \"ľ\\\"x\": názov obsahuje znak nepodporovaný vo Windows"},
      {"a\xff", "Nepodporovaný názov \"a\\xff\": cesta musí byť relatívna a bez prázdnych častí, . alebo .."},
      {"../a", "Nepodporovaný názov \"../a\": nebezpečná časť cesty"},
      {".velloran/x", "Nepodporovaný názov \".velloran/x\": priečinok .velloran je rezervovaný pre formát"},
      {std::string(3001, 'a'), "Nepodporovaný názov \"" + std::string(3001, 'a') +
                                   "\": relatívna cesta presahuje 3000 bajtov"},
      {std::string(256, 'a'), "Nepodporovaný názov \"" + std::string(256, 'a') +
                                  "\": časť názvu presahuje 255 bajtov alebo znakov UTF-16"},
      {"a ", "Nepodporovaný názov \"a \": Windows nepodporuje bodku alebo medzeru na konci názvu"},
      {"x/Con.txt", "Nepodporovaný názov \"x/Con.txt\": rezervovaný názov zariadenia Windows"},
  };
  for (const Case& c : cases) {
    Status s = ValidatePath(c.path, false);
    ASSERT_FALSE(s) << Quote(c.path);
    EXPECT_EQ(s.error().text(), c.want);
  }
}

TEST(ValidatePath, DetailSurvivesWrapping) {
  Status s = ValidatePath("a/CON", false);
  ASSERT_FALSE(s);
  Error wrapped = Errorf("Neplatný balík: %w", s.error());
  const auto* detail = AsError<UnsupportedNameError>(wrapped);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->problem, PathProblem::kDeviceName);
  EXPECT_EQ(detail->path, "a/CON");
}

TEST(ReservedComponent, Table) {
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {"con", true},
      {"Con.txt", true},
      {"nul .log", true},  // trailing space before the dot
      {"com1  ", true},    // trailing spaces of a name without a dot
      {"lpt\u00b9", true},
      {"COM9.tar", true},
      {"com\u00b3.x.y", true},
      {"PRN", true},
      {"aux", true},
      {"CONIN$", true},
      {"conout$.log", true},
      {"LPT1", true},
      {" CON", false},
      {"CONSOLE", false},
      {"con_", false},
      {".con", false},  // empty base
      {"COM0", false},
      {"LPT0", false},
      {"COM10", false},
      {"COM", false},
      {"LPT", false},
      {"COM\u2074", false},  // superscript four is not a device
      {"COM\u0661", false},  // other digits are not either
      {"NULL", false},
      {"CON\u00a0", false},  // only U+0020 is stripped
      {"C ON", false},
      {"con\u0131n$.txt", true},  // dotless i upper-cases to an ASCII I
      {"s\u00fabor-000123.txt", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReservedComponent(c.name), c.want) << Quote(c.name);
  }
}

// A Windows target path is refused when any of its components names a
// device, whatever the drive, prefix, separators, letter case, extension
// or trailing dots and spaces.
TEST(WindowsDeviceComponent, Table) {
  struct Case {
    std::string path, device;
  };
  const Case cases[] = {
      {"con", "con"},
      {"C:\\Users\\eva\\nul", "nul"},
      {"Z:\\tmp\\cieľ\\aux.txt", "aux.txt"},
      {"D:/zaloha/CON.", "CON."},
      {"D:\\zaloha\\Nul. . ", "Nul. . "},
      {"D:\\zaloha\\prn \\obnova", "prn "},
      {"E:\\lpt1\\x", "lpt1"},
      {"\\\\.\\COM3", "COM3"},
      {"\\\\?\\C:\\obnova\\com9.log", "com9.log"},
      {"\\\\server\\share\\conout$", "conout$"},
      {"C:con", "con"},  // relative to the drive's current folder
      {"con:", "con:"},
      {"C:\\x\\aux:stream", "aux:stream"},
      {"C:\\Users\\eva\\Documents", ""},
      {"C:\\Users\\eva\\console\\nuly", ""},
      {"C:\\com10\\lpt0", ""},
      {"C:", ""},
      {"C:\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsDeviceComponent(c.path), c.device) << Quote(c.path);
}

size_t CountCharacters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += unicode::DecodeRune(s, i).size;
  return n;
}

TEST(PathKey, CaseOrbitsCollide) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"a", "A", true},
      {"Dokumenty/Zmluva.PDF", "dokumenty/zmluva.pdf", true},
      {"k", "\u212a", true},  // Kelvin sign
      {"K", "\u212a", true},
      {"s", "\u017f", true},  // long s
      {"S.txt", "\u017f.TXT", true},
      {"\u010d\u013e\u00e4", "\u010c\u013d\u00c4", true},
      {"\u03c3", "\u03c2", true},  // sigma and final sigma
      {"stra\u00dfe", "STRA\u1e9eE", true},
      {"stra\u00dfe", "STRASSE", false},  // simple folding only
      {"e", "\u00e9", false},             // accents are not stripped
      {"a/b", "a\\b", false},
      {"a\xff", "A\ufffd", true},  // invalid bytes become U+FFFD
      {"\xff", "\xfe", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathKey(c.a) == PathKey(c.b), c.equal) << Quote(c.a) << " vs " << Quote(c.b);
  }
}

TEST(PathKey, KeepsCharacterCountAndSlashes) {
  const std::string texts[] = {
      "\u212a\u017f",
      "a/\u212aelvin/\u017fpis",
      "\xff\xfe",
      "\xe2\x84",  // truncated sequence: two invalid bytes
      "\U0001F600/\u0130",
      "",
  };
  for (const std::string& t : texts) {
    std::string key = PathKey(t);
    EXPECT_EQ(CountCharacters(key), CountCharacters(t)) << Quote(t);
    EXPECT_TRUE(unicode::ValidUtf8(key)) << Quote(t);
    EXPECT_EQ(std::count(key.begin(), key.end(), '/'), std::count(t.begin(), t.end(), '/')) << Quote(t);
  }
  EXPECT_EQ(PathKey("\u212a\u017f"), "KS");
  EXPECT_EQ(PathKey("\xe2\x84"), "\ufffd\ufffd");
}

}  // namespace
}  // namespace velloran
