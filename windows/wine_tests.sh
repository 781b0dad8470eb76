#!/bin/sh
# The CTest steps of the Windows program, run from the Linux build:
#   wine_tests.sh build BUILD_FOLDER        brings the cross build up to date
#                                           and the Wine prefix into being
#   wine_tests.sh unit BUILD_FOLDER         runs the unit tests under Wine
#                                           (the age test vectors read from
#                                           testdata/ of this repository)
# Both end with 77 (skipped) when the cross build has not been configured
# (scripts/build-windows.sh does that; scripts/test.sh runs it).
set -eu
step=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "The Windows cross build is not configured in $build: run scripts/build-windows.sh"
  exit 77
fi
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
case $step in
  build)
    ninja -C "$build"
    sh "$root/scripts/wine-run.sh" cmd /c exit 0
    ;;
  unit)
    fixture=$(mktemp -d)
    trap 'rm -rf "$fixture"' EXIT
    mkdir "$fixture/target"
    printf 'vnútri\n' >"$fixture/target/inside.txt"
    ln -s target "$fixture/link"
    mkdir "$fixture/outside" "$fixture/escape"
    printf 'tajné\n' >"$fixture/outside/secret.txt"
    ln -s ../outside "$fixture/escape/out"
    VELLORAN_LINK_FIXTURE=$(winpath "$fixture") VELLORAN_SOURCE_DIR=$(winpath "$root") \
      sh "$root/scripts/wine-run.sh" "$build/velloran_windows_tests.exe" --gtest_brief=1
    ;;
  *)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
