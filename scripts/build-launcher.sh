#!/usr/bin/env bash
# Builds the portable launcher around a statically linked main program: the
# static launcher program VELLORAN-Linux, the runtime payload assembled from
# the installed Debian packages (launcher/build_runtime.py) and OUTPUT.run,
# the launcher with the payload appended. The payload is reproducible: the
# same program and packages give the same bytes.
#
# Usage: scripts/build-launcher.sh PROGRAM OUTPUT.run
#
# VELLORAN_LAUNCHER_BUILD   the static build folder of the launcher program
#                           (default build/launcher-static; configured here
#                           unless it already is a static build)
# VELLORAN_LAUNCHER_PAYLOAD where to keep the payload (default: not kept)
# VELLORAN_JOBS             parallel jobs of the C++ build (default: nproc)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/build-launcher.sh PROGRAM OUTPUT.run" >&2; exit 2; }
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
program=$(absolute "$1")
output=$(absolute "$2")
payload=${VELLORAN_LAUNCHER_PAYLOAD:+$(absolute "$VELLORAN_LAUNCHER_PAYLOAD")}
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(absolute "${VELLORAN_LAUNCHER_BUILD:-build/launcher-static}")
jobs=${VELLORAN_JOBS:-$(nproc)}

fail() {
  echo "build-launcher: $*" >&2
  exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_STATIC=ON -DVELLORAN_TESTS=OFF \
    -DVELLORAN_SANITIZE=OFF >/dev/null || fail "configuring $build failed"
fi
grep -q '^VELLORAN_STATIC:BOOL=ON$' "$build/CMakeCache.txt" || fail "$build is not a static build"
ninja -C "$build" -j"$jobs" VELLORAN-Linux >/dev/null || fail "building the launcher failed"
launcher=$build/launcher/VELLORAN-Linux
case $(file -b "$launcher") in
  *"statically linked"*) ;;
  *) fail "$launcher is not statically linked" ;;
esac

keep=$payload
if [ -z "$keep" ]; then
  keep=$(mktemp "${TMPDIR:-/tmp}/velloran-payload-XXXXXX")
  trap 'rm -f "$keep"' EXIT
fi
python3 "$root/launcher/build_runtime.py" --velloran "$program" --payload "$keep" \
  --launcher "$launcher" --run "$output" || fail "the runtime payload could not be built"
