// What points the runtime's programs at the unpacked runtime folder R: the
// two files written into it on every start (fonts.conf and loaders.cache)
// and the environment the interpreter, GTK, Zenity and fontconfig are
// started with.
//
// The environment is the launcher's own with these variables removed and
// set anew: GSETTINGS_BACKEND=memory, GIO_USE_VFS=local,
// GTK_IM_MODULE=simple, GTK_THEME=Adwaita:dark, VELLORAN_RUNTIME=R,
// VELLORAN_PYTHON=R/bin/python,
// VELLORAN_PYTHON_SITE=R/usr/lib/python3/dist-packages,
// GI_TYPELIB_PATH=R/usr/lib/girepository-1.0,
// GSETTINGS_SCHEMA_DIR=R/usr/share/glib-2.0/schemas, GIO_MODULE_DIR and
// GTK_PATH = R/empty (never created, so no module from outside is loaded),
// XDG_DATA_DIRS=R/usr/share:/usr/local/share:/usr/share,
// FONTCONFIG_FILE=R/fonts.conf, GDK_PIXBUF_MODULE_FILE=R/loaders.cache and
// PATH=R/bin:<own PATH>. Two more keep the machine's graphics stack and
// locale from deciding how the runtime works:
// - GDK_GL=disable: GDK never loads the machine's GL drivers through the
//   GL dispatch libraries the runtime carries (WebKit, linked by Zenity,
//   needs them at link time only);
// - LC_ALL=C.UTF-8 with LOCPATH=R/usr/lib/locale, when the locale the
//   environment names is not available to the C library or does not
//   encode text as UTF-8: Zenity refuses non-ASCII arguments in an ASCII
//   locale, and the Slovak texts must work on any machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/error.h"

namespace velloran {

class SignalForwarder;

// The text of R/fonts.conf: one font folder, R/usr/share/fonts.
std::string FontsConf(std::string_view runtime);

// Writes `data` as `name` (mode 0600) in the runtime folder, replacing an
// older file of that name in one rename.
Status WriteRuntimeFile(const ConfinedDir& runtime, std::string_view name, std::string_view data);

// Whether the C library can load the locale that the launcher's
// environment names, and that locale encodes text as UTF-8.
bool EnvironmentLocaleIsUtf8();

// The environment of the runtime's programs, from `own` ("NAME=value").
std::vector<std::string> RuntimeEnvironment(std::string_view runtime, const std::vector<std::string>& own,
                                            bool carriedLocale);

// Sets NAME=value in `env`, replacing an earlier value.
void SetVariable(std::vector<std::string>& env, std::string_view name, std::string_view value);
// The value of NAME in `env`, empty when it is missing.
std::string_view GetVariable(const std::vector<std::string>& env, std::string_view name);

// Writes R/loaders.cache from gdk-pixbuf-query-loaders, run through the
// runtime's loader over the runtime's image loaders.
Status WriteLoaderCache(SignalForwarder& signals, const ConfinedDir& runtime, const std::vector<std::string>& env);

}  // namespace velloran
