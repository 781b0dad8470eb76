// The runtime folder's configuration files and environment.
#include "launcher/runtime_environment.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/hex.h"
#include "base/random_bytes.h"
#include "launcher/helper_program.h"
#include "launcher/linux_help.h"

namespace velloran {
namespace {

// Builds the environment list and the generated configuration files that the runtime's programs
// work with. RuntimeEnvironment filters the launcher's own variables through this table and then
// appends fresh values. WriteLoaderCache runs the pixbuf query helper with a given environment and
// stores its output through WriteRuntimeFile, which puts a file in place only when it is complete.
// A variable that RuntimeEnvironment sets without condition must also be named here, or it would
// stand twice in the list when the launcher already had it.
constexpr std::string_view kReplaced[] = {
    "GSETTINGS_BACKEND", "GIO_USE_VFS",    "GTK_IM_MODULE",   "GTK_THEME",       "VELLORAN_RUNTIME",
    "VELLORAN_PYTHON",   "VELLORAN_PYTHON_SITE", "GI_TYPELIB_PATH", "GSETTINGS_SCHEMA_DIR", "GIO_MODULE_DIR",
    "GTK_PATH",          "XDG_DATA_DIRS",  "FONTCONFIG_FILE", "GDK_PIXBUF_MODULE_FILE", "PATH",
    "GDK_GL",
};

// Works in one pass over the input, so the ampersand of a replacement is not escaped again: "<"
// becomes "&lt;" and not "&amp;lt;".
std::string EscapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// An entry without "=" counts as a name as a whole, because find then gives npos. The result
// points into `entry` and lives no longer than it.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }


}  // namespace

std::string FontsConf(std::string_view runtime) {
  return "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><dir>" +
         EscapeXml(std::string(runtime) + "/usr/share/fonts") +
         "</dir><cachedir prefix=\"xdg\">fontconfig</cachedir><config></config></fontconfig>";
}

Status WriteRuntimeFile(const ConfinedDir& runtime, std::string_view name, std::string_view data) {
  uint8_t random[6];
  VL_TRY(RandomBytes(random));
  // Six random bytes give twelve hex digits. The temporary file lies in the same folder as its
  // target, because a rename cannot cross file systems.
  const std::string temp = "." + std::string(name) + "." + HexLower(random);
  File out = VL_TRY(runtime.CreateExclusive(temp, 0600));
  Status written = out.Write(AsBytes(data));
  // Closing comes before the rename, so that an error reported only on close still leaves the
  // older file in place.
  if (written) written = out.Close();
  if (written) written = runtime.Rename(temp, name);
  if (!written) {
    (void)runtime.Remove(temp);
    // The caller gets the first error; the result of the removal is dropped so that it cannot hide
    // the cause.
    return written;
  }
  return Ok();
}

bool EnvironmentLocaleIsUtf8() {
  // The empty name makes newlocale read LC_ALL, the LC_* variables and LANG. It builds a separate
  // object, so the process's own locale stays as it is.
  locale_t loc = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return false;
  const char* codeset = ::nl_langinfo_l(CODESET, loc);
  // The codeset text belongs to `loc`, so it must be compared before the locale is freed.
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  ::freelocale(loc);
  return utf8;
}

void SetVariable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  // Removes every entry of that name, not just the first. `name` and `value` must not point into
  // `env`, since its strings are moved here before the two are copied.
  std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
  env.push_back(std::string(name) + "=" + std::string(value));
}

// The first match wins, and an empty value looks the same as a missing one. The result points into
// `env` and is void once that entry changes.
std::string_view GetVariable(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    if (NameOf(e) == name) return std::string_view(e).substr(name.size() + 1);
  }
  return {};
}

std::vector<std::string> RuntimeEnvironment(std::string_view runtime, const std::vector<std::string>& own,
                                            bool carriedLocale) {
  const std::string r(runtime);
  std::vector<std::string> env;
  for (const std::string& e : own) {
    std::string_view name = NameOf(e);
    bool replaced = std::find(std::begin(kReplaced), std::end(kReplaced), name) != std::end(kReplaced);
    // LC_ALL overrides LANG and the single LC_* variables, so those may stay in the list even when
    // the carried locale is used.
    if (carriedLocale && (name == "LC_ALL" || name == "LOCPATH")) replaced = true;
    if (!replaced) env.push_back(e);
  }
  // Read from `own`, because the loop above has kept PATH out of `env`.
  const std::string_view ownPath = GetVariable(own, "PATH");
  env.push_back("GSETTINGS_BACKEND=memory");
  env.push_back("GIO_USE_VFS=local");
  env.push_back("GTK_IM_MODULE=simple");
  env.push_back("GTK_THEME=Adwaita:dark");
  env.push_back("VELLORAN_RUNTIME=" + r);
  env.push_back("VELLORAN_PYTHON=" + r + "/bin/python");
  env.push_back("VELLORAN_PYTHON_SITE=" + r + "/usr/lib/python3/dist-packages");
  env.push_back("GI_TYPELIB_PATH=" + r + "/usr/lib/girepository-1.0");
  env.push_back("GSETTINGS_SCHEMA_DIR=" + r + "/usr/share/glib-2.0/schemas");
  env.push_back("GIO_MODULE_DIR=" + r + "/empty");
  env.push_back("GTK_PATH=" + r + "/empty");
  env.push_back("XDG_DATA_DIRS=" + r + "/usr/share:/usr/local/share:/usr/share");
  env.push_back("FONTCONFIG_FILE=" + r + "/fonts.conf");
  env.push_back("GDK_PIXBUF_MODULE_FILE=" + r + "/loaders.cache");
  // Without a PATH of its own, only the runtime's programs: an empty entry
  // would stand for the current folder.
  env.push_back("PATH=" + r + "/bin" + (ownPath.empty() ? "" : ":" + std::string(ownPath)));
  env.push_back("GDK_GL=disable");
  if (carriedLocale) {
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("LOCPATH=" + r + "/usr/lib/locale");
  }
  return env;
}

Status WriteLoaderCache(SignalForwarder& signals, const ConfinedDir& runtime, const std::vector<std::string>& env) {
  const std::string& r = runtime.path();
  // Starting the loader itself with --library-path makes the helper use the runtime's libraries
  // and not those of the machine.
  std::vector<std::string> argv = {r + "/lib/ld-linux-x86-64.so.2", "--library-path", r + "/lib",
                                   r + "/usr/bin/gdk-pixbuf-query-loaders"};
  Result<std::vector<DirEntry>> loaders = runtime.ReadDir("usr/lib/pixbuf-loaders");
  if (!loaders) return Fail(Errorf("runtime pixbuf: %w", loaders.error()));
  for (const DirEntry& e : *loaders) {
    if (e.name.size() > 3 && e.name.ends_with(".so")) argv.push_back(r + "/usr/lib/pixbuf-loaders/" + e.name);
  }
  Result<HelperRun> run = RunHelper(signals, std::move(argv), env);
  if (!run) return Fail(Errorf("runtime pixbuf: %w", run.error()));
  if (!run->status.Success()) {
    const std::string output = TrimmedText(run->err);
    return Fail(HelperFailure(Errorf("runtime pixbuf: %s: %w", output, Error(run->status.Text())), output, ""));
  }
  // Reached only after a successful run, so a failing helper leaves an earlier loaders.cache
  // untouched.
  Status written = WriteRuntimeFile(runtime, "loaders.cache", run->out);
  if (!written) return Fail(Errorf("runtime pixbuf: %w", written.error()));
  return Ok();
}

}  // namespace velloran
