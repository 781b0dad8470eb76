#!/bin/sh
# Runs a Windows program under Wine, headless, in the Wine prefix of the
# Windows build (created on first use, set to report Windows 10, and with
# the user's folders kept inside the prefix):
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
# WINEPREFIX may name another prefix. Unix paths are reached through the
# drive Z: (Z:\tmp\x is /tmp/x).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installation prompts, no window system.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    wineserver --wait
    # The user's Documents, Desktop, ... are folders of the prefix, not
    # links to the Linux home folder, so that nothing run here writes there.
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
      if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
    done
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
