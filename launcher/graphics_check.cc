// The graphics check: display variables, the Python/GTK probe, Zenity.
#include "launcher/graphics_check.h"

#include "base/format.h"
#include "launcher/helper_program.h"
#include "launcher/linux_help.h"

namespace velloran {
namespace {

// Goes into the failure text of the Python probe only; a Zenity failure names its own package.
constexpr std::string_view kPythonPackages = "python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0";

// The attached GraphicalSessionError detail sets a session failure apart from the helper failures
// below, which carry package names instead.
Error NoSession(std::string text) {
  return WithLauncherDetail(Error(std::move(text)), std::make_shared<GraphicalSessionError>());
}

}  // namespace

// Python's -I ignores PYTHONPATH, so an extra module folder has to come through
// VELLORAN_PYTHON_SITE, placed first to win the search. Gtk.init_check may return a tuple or a
// plain bool; a non-empty tuple is always true, hence the look at its first element.
const std::string_view kGraphicsProbe =
    "import os, sys\n"
    "site = os.environ.get('VELLORAN_PYTHON_SITE')\n"
    "if site:\n"
    "    sys.path.insert(0, site)\n"
    "import gi\n"
    "import cairo\n"
    "gi.require_version('Gtk', '3.0')\n"
    "from gi.repository import Gtk\n"
    "ok = Gtk.init_check(sys.argv)\n"
    "sys.exit(0 if (ok[0] if isinstance(ok, tuple) else ok) else 3)\n";

Status CheckGraphics(SignalForwarder& signals, std::string_view runtime, const std::vector<std::string>& env,
                     std::string_view display, std::string_view wayland) {
  // One named display is enough to go on; whether it opens is left to the probe.
  if (display.empty() && wayland.empty()) {
    return Fail(NoSession("Chýba grafické prostredie: DISPLAY aj WAYLAND_DISPLAY sú prázdne"));
  }
  const std::string r(runtime);
  // Standard output and error are read together as the probe's output.
  Result<HelperRun> probe = RunHelper(signals, {r + "/bin/python", "-I", "-c", std::string(kGraphicsProbe)}, env);
  if (!probe) return Fail(HelperFailure(Errorf("Python/GTK: %s: %w", "", probe.error()), "", kPythonPackages));
  // Must come before the general test, which would report exit code 3 as a package problem.
  if (probe->status.signal == 0 && probe->status.code == 3) {
    return Fail(NoSession("Grafické prostredie sa nedá otvoriť (display)"));
  }
  // An uncaught Python exception, such as a failed import of gi, exits with 1 and lands here with
  // its traceback in the output.
  if (!probe->status.Success()) {
    const std::string output = TrimmedText(probe->out + probe->err);
    return Fail(
        HelperFailure(Errorf("Python/GTK: %s: %w", output, Error(probe->status.Text())), output, kPythonPackages));
  }
  // Asking for the version opens no dialog, so nothing waits for the user.
  Result<HelperRun> zenity = RunHelper(signals, {r + "/bin/zenity", "--version"}, env);
  if (!zenity) return Fail(HelperFailure(Errorf("Zenity: %s: %w", "", zenity.error()), "", "zenity"));
  if (!zenity->status.Success()) {
    const std::string output = TrimmedText(zenity->out + zenity->err);
    return Fail(HelperFailure(Errorf("Zenity: %s: %w", output, Error(zenity->status.Text())), output, "zenity"));
  }
  return Ok();
}

}  // namespace velloran
