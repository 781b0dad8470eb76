// Tests of the screen protocol against a stand-in interpreter: a shell
// script given through VELLORAN_PYTHON that records what it received and
// answers what the test tells it to.
#include "ui/screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "presentation/presentation.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

// Repeats the end of the failure text in PlatformScreen word for word, so the two must change
// together.
const std::string kFailureTail =
    "\nPrenosnú verziu skontrolujte v termináli prepínačom --diagnose. Pre systémové zostavenie v Linux Mint 22 "
    "/ Ubuntu 24.04: sudo apt update && sudo apt install python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0 "
    "zenity. Program spustite v grafickom prostredí bez sudo.";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/screen-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::path script = dir_ / "python";
    // The temporary stream closes at the end of this statement, so the script is complete before a
    // test runs it. printf '%s' adds no line break while echo does, which is why argc is compared
    // with "3\n". The script reads the whole request before it answers.
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s' \"$1\" > \"$STANDIN_DIR/arg1\"\n"
                             "printf '%s' \"$2\" > \"$STANDIN_DIR/arg2\"\n"
                             "printf '%s' \"$3\" > \"$STANDIN_DIR/arg3\"\n"
                             "echo $# > \"$STANDIN_DIR/argc\"\n"
                             "cat > \"$STANDIN_DIR/request\"\n"
                             "printf '%s' \"$STANDIN_STDOUT\"\n"
                             "printf '%s' \"$STANDIN_STDERR\" >&2\n"
                             "exit \"$STANDIN_CODE\"\n";
    ::chmod(script.c_str(), 0700);
    ::setenv("VELLORAN_PYTHON", script.c_str(), 1);
    ::setenv("STANDIN_DIR", dir_.c_str(), 1);
    // Gives every test a defined start: the STANDIN_ values of the test before are still set,
    // since TearDown() leaves them.
    Answer("", "", 0);
  }
  // Unsetting the variable keeps later tests from being pointed at a script that is deleted here.
  void TearDown() override {
    ::unsetenv("VELLORAN_PYTHON");
    std::filesystem::remove_all(dir_);
  }
  void Answer(const std::string& out, const std::string& err, int code) {
    ::setenv("STANDIN_STDOUT", out.c_str(), 1);
    ::setenv("STANDIN_STDERR", err.c_str(), 1);
    ::setenv("STANDIN_CODE", std::to_string(code).c_str(), 1);
  }
  // The script overwrites its records on each run, so this shows the latest one only.
  std::string Received(const char* name) { return ReadFile(dir_ / name); }

  std::filesystem::path dir_;
};

TEST_F(ScreenTest, HomeRequestIsWrittenInProtocolOrderWithNulls) {
  Answer("Obnoviť archív\n", "", 0);
  Result<std::string> answer = ShowScreen("home", "/tmp/x/mark.png", std::nullopt, std::nullopt);
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(*answer, "Obnoviť archív");
  // The whole text is compared, which also proves that the empty form members leave no key behind.
  EXPECT_EQ(Received("request"),
            R"({"kind":"home","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/tmp/x/mark.png",)"
            R"("sources":null,"changes":null})");
  // The interpreter runs the embedded script in isolated mode.
  EXPECT_EQ(Received("argc"), "3\n");
  EXPECT_EQ(Received("arg1"), "-I");
  EXPECT_EQ(Received("arg2"), "-c");
  EXPECT_EQ(Received("arg3"), embedded::presentation_script);
}

// The script travels as one command-line argument, and Linux refuses a
// single argument longer than 32 pages (MAX_ARG_STRLEN): every screen would
// fail with "argument list too long".
TEST(PresentationScriptTest, FitsIntoOneCommandLineArgument) {
  // 32 * 4096 is 131072 bytes. The limit counts the terminating NUL, so the script itself must
  // stay strictly below it.
  EXPECT_LT(embedded::presentation_script.size(), 32u * 4096u);
}

TEST_F(ScreenTest, RenameRequestCarriesChangesAndEmptySourceList) {
  Answer("Schváliť úpravy", "", 0);
  // The members are source, original, archived and reason, as the keys of the expected request
  // show.
  std::vector<NameChange> changes = {{"/home/a/x:y", "x:y", "x_y", "Znak \":\" nie je vo Windows povolený."}};
  // The empty list must arrive as [], where the home screen's absent one arrives as null.
  ASSERT_TRUE(ShowScreen("rename", "/i.png", std::vector<std::string>{}, changes));
  EXPECT_EQ(Received("request"),
            R"({"kind":"rename","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/i.png","sources":[],)"
            R"("changes":[{"source":"/home/a/x:y","original":"x:y","archived":"x_y",)"
            R"("reason":"Znak \":\" nie je vo Windows povolený."}]})");
}

// `text` is left empty and the second field has no options, so neither key may appear, while false
// values of `required` and `primary` are still written.
TEST(ScreenRequestTest, FormMembersAppearOnlyWhenNotEmpty) {
  ScreenRequest r;
  r.kind = "form";
  r.version = "0.9.0";
  r.company = "KAVERO, s.r.o.";
  r.icon = "/i.png";
  r.title = "Heslo";
  r.warning = "Pozor <&>";
  r.fields = {{"medium", "Médium", "choice", "dvd", {{"dvd", "DVD"}, {"bd", "Blu-ray"}}, true},
              {"ack", "Rozumiem", "check", "false", {}, false}};
  r.actions = {{"Späť", "back", false}, {"Pokračovať", "next", true}};
  EXPECT_EQ(EncodeScreenRequest(r),
            R"({"kind":"form","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/i.png","sources":null,)"
            R"("changes":null,"title":"Heslo","warning":"Pozor \u003c\u0026\u003e","fields":[)"
            R"({"key":"medium","label":"Médium","kind":"choice","value":"dvd","options":[)"
            R"({"value":"dvd","label":"DVD"},{"value":"bd","label":"Blu-ray"}],"required":true},)"
            R"({"key":"ack","label":"Rozumiem","kind":"check","value":"false","required":false}],)"
            R"("actions":[{"label":"Späť","value":"back","primary":false},)"
            R"({"label":"Pokračovať","value":"next","primary":true}]})");

  // A file name that is not UTF-8 cannot stop the screen from showing.
  r.sources = std::vector<std::string>{"/home/a/\xff.txt"};
  // The single byte FF becomes EF BF BD, which is U+FFFD in UTF-8. In both literals the dot ends
  // the hex escape, which would otherwise take in any hex digit that follows.
  EXPECT_NE(EncodeScreenRequest(r).find("\"sources\":[\"/home/a/\xef\xbf\xbd.txt\"]"), std::string::npos)
      << EncodeScreenRequest(r);
}

TEST_F(ScreenTest, ProcessAnswers) {
  struct Case {
    std::string out, err;
    int code;
    std::string want;  // the answer, or the error text
    bool canceled;
  };
  // The third case shows that error output alone is no failure when the exit code is 0. The fourth
  // shows the opposite: exit code 3 discards the output "ignored" and puts the trimmed error
  // output into the message. The last has no error output, hence the two colons in a row.
  const Case cases[] = {
      {"  Vytvoriť archív \n\n", "", 0, "Vytvoriť archív", false},
      {"", "", 0, "", true},
      {" \n\t ", "warning only", 0, "", true},
      {"ignored", "\n  Gtk-WARNING: cannot open display: :9 \n", 3,
       "Grafické okno sa nepodarilo otvoriť: Gtk-WARNING: cannot open display: :9: exit status 3" + kFailureTail,
       false},
      {"", "", 1, "Grafické okno sa nepodarilo otvoriť: : exit status 1" + kFailureTail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    Answer(c.out, c.err, c.code);
    Result<std::string> got = ShowScreen("home", "/i.png", std::nullopt, std::nullopt);
    // Tested first, because canceled cases also exit with 0 and would otherwise be taken for
    // answers.
    if (c.canceled) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().SameAs(DialogCanceled())) << got.error().text();
    } else if (c.code != 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want);
      // The exit status is part of the text and is also kept as a separate cause.
      ASSERT_EQ(got.error().causes().size(), 1u);
      EXPECT_EQ(got.error().causes()[0].text(), "exit status " + std::to_string(c.code));
    } else {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(ScreenTest, InterpreterThatCannotStartIsReportedWithItsCause) {
  ::setenv("VELLORAN_PYTHON", (dir_ / "missing-python").c_str(), 1);
  // No process ran, so there is no error output and the message has an empty part between its
  // colons.
  Result<std::string> got = ShowScreen("home", "/i.png", std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("Grafické okno sa nepodarilo otvoriť: : ")) << got.error().text();
  EXPECT_TRUE(got.error().text().ends_with(kFailureTail));
  ASSERT_EQ(got.error().causes().size(), 1u);
  // The system's wording of the cause is left open; only the name of the missing program has to be
  // in it.
  EXPECT_NE(got.error().causes()[0].text().find("missing-python"), std::string::npos);
}

TEST_F(ScreenTest, FormRunsThroughTheProcess) {
  std::vector<UiField> fields = {{"password", "Heslo", "password", "", {}, true}};
  std::vector<UiAction> actions = {{"Vytvoriť", "create", true}};

  Answer(" {\"action\":\"create\",\"values\":{\"password\":\"tajné heslo\"}}\n", "", 0);
  // The form passes an empty source list, written as []; the calls further down leave the argument
  // out.
  Result<FormAnswer> got = ShowForm("/i.png", "Zdroje", "", "", fields, actions, std::vector<std::string>{});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->action, "create");
  EXPECT_EQ(got->Value("password"), "tajné heslo");
  // A field the answer does not hold reads as "" rather than failing.
  EXPECT_EQ(got->Value("repeat"), "");
  EXPECT_EQ(Received("request"),
            R"({"kind":"form","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/i.png","sources":[],)"
            R"("changes":null,"title":"Zdroje","fields":[{"key":"password","label":"Heslo","kind":"password",)"
            R"("value":"","required":true}],"actions":[{"label":"Vytvoriť","value":"create","primary":true}]})");

  // A closed form and a failed process come back as errors, not as answers.
  Answer("", "", 0);
  got = ShowForm("/i.png", "T", "", "", fields, actions);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(DialogCanceled()));
  Answer("", "Traceback", 1);
  got = ShowForm("/i.png", "T", "", "", fields, actions);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("Grafické okno sa nepodarilo otvoriť: Traceback: exit status 1"));
}

TEST(FormAnswerTest, Decoding) {
  struct Case {
    std::string answer;
    std::string action;  // "" when the decoding fails
    std::map<std::string, std::string> values;
    bool canceled = false;
  };
  // Case is ignored only for the top-level keys: the field name "Medium" keeps its capital. An
  // answer without "values" is valid and gives an empty map, but one without an action counts as
  // canceled.
  const Case cases[] = {
      {R"({"action":"next","values":{"a":"x","b":""}})", "next", {{"a", "x"}, {"b", ""}}},
      // Keys of the answer are matched without regard to case; unknown
      // keys are ignored.
      {R"({"ACTION":"next","Values":{"Medium":"bd"},"extra":[1,2]})", "next", {{"Medium", "bd"}}},
      {R"({"action":"next"})", "next", {}},
      {R"({"action":"","values":{"a":"x"}})", "", {}, true},
      {R"({"values":{"a":"x"}})", "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Result<FormAnswer> got = DecodeFormAnswer(c.answer);
    if (c.canceled) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().SameAs(DialogCanceled()));
      // A canceled form has no answer to compare.
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->action, c.action);
    EXPECT_EQ(got->values, c.values);
  }

  // In order: text that is not JSON, two JSON values that are not objects, an action that is a
  // number, a field value that is a number, "values" as a list, and an object without its closing
  // brace. All must give the same error text.
  for (std::string bad : {"Vytvoriť archív", "[]", R"("next")", R"({"action":5})",
                          R"({"action":"next","values":{"a":1}})", R"({"action":"next","values":["a"]})",
                          R"({"action":"next")"}) {
    SCOPED_TRACE(bad);
    Result<FormAnswer> got = DecodeFormAnswer(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Neplatná odpoveď grafického rozhrania");
  }
}

}  // namespace
}  // namespace velloran
