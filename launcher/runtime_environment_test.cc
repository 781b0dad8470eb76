// The runtime's configuration files and the environment of its programs.
#include "launcher/runtime_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Checks the generated fontconfig text, the environment list, the replacing of files and the
// locale test. The first two are compared as plain values with made-up folder names, so no runtime
// has to exist. The file test works in a temporary folder through a real ConfinedDir. The locale
// test changes the variables of the test process itself, since EnvironmentLocaleIsUtf8 takes its
// input from there.
TEST(RuntimeEnvironment, FontsConfNamesTheRuntimeFontsEscaped) {
  EXPECT_EQ(FontsConf("/tmp/velloran-runtime-ab"),
            "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
            "<dir>/tmp/velloran-runtime-ab/usr/share/fonts</dir><cachedir prefix=\"xdg\">fontconfig</cachedir>"
            "<config></config></fontconfig>");
  // A folder name with all five characters that EscapeXml replaces.
  const std::string odd = FontsConf("/home/a&b/<x>/\"q\"/'s'");
  EXPECT_NE(odd.find("<dir>/home/a&amp;b/&lt;x&gt;/&quot;q&quot;/&apos;s&apos;/usr/share/fonts</dir>"),
            std::string::npos)
      << odd;
}

TEST(RuntimeEnvironment, VariablesAreReplacedAndAdded) {
  const std::vector<std::string> own = {"HOME=/home/op",       "PATH=/usr/bin:/bin",   "GTK_THEME=HighContrast",
                                        "GTK_PATH=/opt/gtk",   "DISPLAY=:0",           "LANG=sk_SK.UTF-8",
                                        "LC_ALL=sk_SK.UTF-8",  "VELLORAN_PYTHON=/x",   "GDK_GL=always",
                                        "XDG_DATA_DIRS=/opt/share"};
  const std::string r = "/tmp/rt";
  std::vector<std::string> env = RuntimeEnvironment(r, own, false);
  // Comparing whole vectors fixes the order too: kept variables first, in the order of `own`, then
  // the new ones. Of the ten entries in `own`, HOME, DISPLAY, LANG and LC_ALL are kept, and the
  // other six give way to the runtime's values.
  const std::vector<std::string> expected = {
      "HOME=/home/op",
      "DISPLAY=:0",
      "LANG=sk_SK.UTF-8",
      "LC_ALL=sk_SK.UTF-8",
      "GSETTINGS_BACKEND=memory",
      "GIO_USE_VFS=local",
      "GTK_IM_MODULE=simple",
      "GTK_THEME=Adwaita:dark",
      "VELLORAN_RUNTIME=/tmp/rt",
      "VELLORAN_PYTHON=/tmp/rt/bin/python",
      "VELLORAN_PYTHON_SITE=/tmp/rt/usr/lib/python3/dist-packages",
      "GI_TYPELIB_PATH=/tmp/rt/usr/lib/girepository-1.0",
      "GSETTINGS_SCHEMA_DIR=/tmp/rt/usr/share/glib-2.0/schemas",
      "GIO_MODULE_DIR=/tmp/rt/empty",
      "GTK_PATH=/tmp/rt/empty",
      "XDG_DATA_DIRS=/tmp/rt/usr/share:/usr/local/share:/usr/share",
      "FONTCONFIG_FILE=/tmp/rt/fonts.conf",
      "GDK_PIXBUF_MODULE_FILE=/tmp/rt/loaders.cache",
      "PATH=/tmp/rt/bin:/usr/bin:/bin",
      "GDK_GL=disable",
  };
  EXPECT_EQ(env, expected);

  // The carried locale replaces the host's, whatever it named.
  env = RuntimeEnvironment(r, own, true);
  EXPECT_EQ(GetVariable(env, "LC_ALL"), "C.UTF-8");
  EXPECT_EQ(GetVariable(env, "LOCPATH"), "/tmp/rt/usr/lib/locale");
  // GetVariable stops at the first match, so only the count shows that the host's sk_SK.UTF-8
  // entry is gone and not merely hidden.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("LC_ALL="); }), 1);

  // Without a PATH of its own the runtime's programs are all there is.
  env = RuntimeEnvironment(r, {"HOME=/root"}, false);
  EXPECT_EQ(GetVariable(env, "PATH"), "/tmp/rt/bin");

  SetVariable(env, "VELLORAN_ORIGIN", "/media/disc/PROGRAM/VELLORAN-Linux.run");
  SetVariable(env, "VELLORAN_ORIGIN", "/other");
  // SetVariable appends, and GetVariable returns the first match. A leftover of the first call
  // would therefore be found here in place of "/other".
  EXPECT_EQ(GetVariable(env, "VELLORAN_ORIGIN"), "/other");
  EXPECT_EQ(GetVariable(env, "MISSING"), "");
}

TEST(RuntimeEnvironment, RuntimeFilesAreReplacedWithOwnerOnlyMode) {
  TempDir tmp;
  Result<ConfinedDir> dir = ConfinedDir::Open(tmp.path());
  ASSERT_TRUE(dir);
  // The older file gets mode 0644 on purpose. Writing into an existing file keeps its mode, so
  // 0600 afterwards shows that a new file took its place.
  WriteFile(tmp / "fonts.conf", "old");
  ::chmod((tmp / "fonts.conf").c_str(), 0644);
  Status st = WriteRuntimeFile(*dir, "fonts.conf", "new text");
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(ReadFile(tmp / "fonts.conf"), "new text");
  struct stat s {};
  ASSERT_EQ(::stat((tmp / "fonts.conf").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  // No temporary file is left beside it.
  Result<std::vector<DirEntry>> entries = dir->ReadDir();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
}

TEST(RuntimeEnvironment, LocaleMustBeLoadableAndUtf8) {
  struct Case {
    const char* lang;
    bool utf8;
  };
  // C.UTF-8 is part of every Debian system; the other two never are.
  const Case cases[] = {{"C.UTF-8", true}, {"C", false}, {"xx_NO.UTF-8", false}};
  const char* saved = std::getenv("LANG");
  // Copied at once, because the pointer from getenv may become invalid when the environment
  // changes. LC_ALL and LC_CTYPE are then unset since both would override LANG.
  const std::string before = saved ? saved : "";
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(EnvironmentLocaleIsUtf8(), c.utf8);
  }
  ::unsetenv("LANG");
  // With none of the three variables set, the C library falls back to the "C" locale for the
  // character encoding, and that is not UTF-8.
  EXPECT_FALSE(EnvironmentLocaleIsUtf8());
  if (saved) ::setenv("LANG", before.c_str(), 1);
}

}  // namespace
}  // namespace velloran
