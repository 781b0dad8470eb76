// The graphics check: display variables, the Python/GTK probe, Zenity.
#include "launcher/graphics_check.h"

#include "base/format.h"
#include "launcher/helper_program.h"

namespace velloran {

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
  if (display.empty() && wayland.empty()) {
    return Fail(Error("Chýba grafické prostredie: DISPLAY aj WAYLAND_DISPLAY sú prázdne"));
  }
  const std::string r(runtime);
  // Standard output and error are read together as the probe's output.
  Result<HelperRun> probe = RunHelper(signals, {r + "/bin/python", "-I", "-c", std::string(kGraphicsProbe)}, env);
  if (!probe) return Fail(Errorf("Python/GTK: %s: %w", "", probe.error()));
  if (probe->status.signal == 0 && probe->status.code == 3) {
    return Fail(Error("Grafické prostredie sa nedá otvoriť (display)"));
  }
  if (!probe->status.Success()) {
    return Fail(Errorf("Python/GTK: %s: %w", TrimmedText(probe->out + probe->err), Error(probe->status.Text())));
  }
  Result<HelperRun> zenity = RunHelper(signals, {r + "/bin/zenity", "--version"}, env);
  if (!zenity) return Fail(Errorf("Zenity: %s: %w", "", zenity.error()));
  if (!zenity->status.Success()) {
    return Fail(Errorf("Zenity: %s: %w", TrimmedText(zenity->out + zenity->err), Error(zenity->status.Text())));
  }
  return Ok();
}

}  // namespace velloran
