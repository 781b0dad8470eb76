#!/bin/bash
# The Windows recovery program under Wine against the Linux restore engine
# on the same archive, in one run.
#
# Builds the restore benchmark program (unless BENCH_BIN points at one) and
# the Windows program (unless WINDOWS_BUILD names a finished cross build),
# writes a STANDARD and a PRIVATE archive of four packages totalling
# BENCH_BYTES (default 1 GiB) into a temporary disc folder and prints side
# by side the time of
#   - the Linux restore engine (as the desktop program runs it);
#   - VELLORAN-Windows.exe --restore under Wine (every package hashed,
#     decrypted, extracted, read back and moved into place the same way);
# and the ratio Windows / Linux (the goal is at most 1.5).
set -euo pipefail

bytes=${BENCH_BYTES:-1073741824}
bench_target=restore_bench
source "$(dirname "$0")/common.sh"

if [[ -z "${WINDOWS_BUILD:-}" ]]; then
  WINDOWS_BUILD="$root/build/windows"
  VELLORAN_JOBS=2 "$root/scripts/build-windows.sh" "$WINDOWS_BUILD" >/dev/null
fi
WINDOWS_BUILD=$(cd "$WINDOWS_BUILD" && pwd)
exe="$WINDOWS_BUILD/VELLORAN-Windows.exe"
export WINEPREFIX=${WINEPREFIX:-$WINDOWS_BUILD/wineprefix}
wine_run() { sh "$root/scripts/wine-run.sh" "$@"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wine_run "$exe" --version >/dev/null  # the prefix exists and Wine has started once

fresh() {  # an empty folder for one run, the archive in the page cache
  rm -rf "$work/out"
  mkdir "$work/out"
  cat "$disc"/ARCHIV/archive-* >/dev/null
  sync
}

windows_restore() {
  local input=""
  [[ $mode == private ]] && input="$VELLORAN_BENCH_PASSWORD"
  printf '%s\n' "$input" | wine_run "$exe" --restore "$(winpath "$disc")" --target "$(winpath "$work/out")"
}

for mode in standard private; do
  disc="$work/$mode/disk01"
  mkdir -p "$disc"
  "$BENCH_BIN" make "$disc" "$bytes" "$mode"
  size=$(cat "$disc"/ARCHIV/archive-* | wc -c)
  echo "== $mode archive: 4 packages, $size bytes"
  fresh
  linux=$(seconds "$BENCH_BIN" restore "$disc" "$work/out")
  printf '%-44s %8s s\n' "Linux restore engine" "$linux"
  fresh
  windows=$(seconds windows_restore)
  printf '%-44s %8s s\n' "VELLORAN-Windows.exe under Wine" "$windows"
  ls "$work/out" | grep -q '^Velloran-obnova-' || { echo "the Windows program published no complete restore"; exit 1; }
  printf '%-44s %8s\n' "ratio Windows / Linux (goal <= 1.5)" "$(echo "scale=2; $windows / $linux" | bc)"
  rm -rf "$work/$mode" "$work/out"
done
