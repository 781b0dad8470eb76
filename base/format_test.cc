/*
 * Pins the exact text the formatting functions produce and the way errors built with them keep
 * their causes. The quoting and verb tests compare literal strings, so a change in escaping,
 * rounding or the marks for a wrong argument count shows at once. The error tests build chains
 * with %w and JoinErrors, then search them with IsError and AsError, which have to see through the
 * layers. The last test carries a failure through VL_TRY across two small functions.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

TEST(Quote, Table) {
  struct Case {
    // Strings with a stored length let an input hold a NUL in the middle; the 5 in the "nul" row
    // counts three letters, the NUL and the x.
    std::string in, want;
  } cases[] = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"riadok\nďalší", R"("riadok\nďalší")"},
      {"tab\there", R"("tab\there")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\x85", R"("\u0085")"},          // NEL, a C1 control
      {"\xc2\xa0", R"("\u00a0")"},          // no-break space is not printable
      {"\xe2\x80\xa8", R"("\u2028")"},      // line separator
      {"Žltý kôň ľ", R"("Žltý kôň ľ")"},
      {"日本", R"("日本")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is a symbol
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag, a format char
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Sprintf, Verbs) {
  EXPECT_EQ(Sprintf("S%03d-D%09d", 1, 7), "S001-D000000007");
  EXPECT_EQ(Sprintf("%s=%d", "a", int64_t{-5}), "a=-5");
  // 1.25 is exact in binary and lies halfway between 1.2 and 1.3, so the tie goes to the even
  // digit.
  EXPECT_EQ(Sprintf(" — %.1f / %.1f MiB", 1.25, 10.0), " — 1.2 / 10.0 MiB");
  EXPECT_EQ(Sprintf("%d,%02d GB", 1, 4), "1,04 GB");
  EXPECT_EQ(Sprintf("%q", "a\"b"), R"("a\"b")");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%v %v", true, uint64_t{18446744073709551615u}), "true 18446744073709551615");
  // A wrong argument count stays visible in the message instead of failing the call.
  EXPECT_EQ(Sprintf("%d", 1, 2), "1%!(EXTRA 2)");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
}

TEST(Errorf, WrapKeepsIdentityAndText) {
  Error inner = MakePathError("open", "/a/b", ENOENT);
  Error mid = Errorf("Súbor %q sa nedá čítať: %w", "/a/b", inner);
  Error outer = Errorf("Obnova zlyhala: %w", mid);
  EXPECT_EQ(outer.text(), "Obnova zlyhala: Súbor \"/a/b\" sa nedá čítať: open /a/b: no such file or directory");
  // The search passes two wraps, from outer through mid to inner.
  const PathError* pe = AsError<PathError>(outer);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "open");
  EXPECT_EQ(pe->path, "/a/b");
  EXPECT_TRUE(IsError(outer, inner));
  EXPECT_FALSE(IsError(outer, DialogCanceled()));

  Error canceled = Errorf("x: %w", Errorf("y: %w", OperationCanceled()));
  EXPECT_TRUE(IsError(canceled, OperationCanceled()));
  EXPECT_EQ(canceled.text(), "x: y: context canceled");
  // A different error with the same text is not the same condition.
  EXPECT_FALSE(IsError(Error("context canceled"), OperationCanceled()));
  // %v shows the text but does not make a cause.
  EXPECT_FALSE(IsError(Errorf("%v", DialogCanceled()), DialogCanceled()));
}

TEST(JoinErrors, ListsOnePerLineAndKeepsIdentities) {
  auto joined = JoinErrors(std::vector<std::optional<Error>>{
      MakePathError("write", "/x", ENOSPC), std::nullopt, ExtraButtonPressed()});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->text(), "write /x: no space left on device\nextra button pressed");
  EXPECT_TRUE(IsError(*joined, ExtraButtonPressed()));
  EXPECT_NE(AsError<PathError>(*joined), nullptr);
  // With no error in the list the result is empty, not an error with an empty text.
  EXPECT_FALSE(JoinErrors(std::vector<std::optional<Error>>{std::nullopt}));
  EXPECT_TRUE(JoinStatus({std::nullopt}));
}

Result<int> Half(int n) {
  if (n % 2) return Fail(Errorf("%d je nepárne", n));
  return n / 2;
}
Result<int> Quarter(int n) {
  int h = VL_TRY(Half(n));
  return VL_TRY(Half(h));
}

TEST(Result, TryPropagates) {
  EXPECT_EQ(Quarter(8).value(), 2);
  // Half(6) gives 3 and Half(3) fails, so the message names 3, not 6.
  EXPECT_EQ(Quarter(6).error().text(), "3 je nepárne");
}

}  // namespace
}  // namespace velloran
