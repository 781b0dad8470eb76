#!/bin/sh
# Builds the distributed main program in a build folder of its own, fully
# static, and checks that it carries no dependency on shared libraries and
# still starts.
#
# Usage: static_build_test.sh SOURCE_DIR BUILD_DIR
set -eu

src=$1
build=$2

fail() {
  echo "static build: $*" >&2
  exit 1
}

cmake -G Ninja -S "$src" -B "$build" -DVELLORAN_STATIC=ON -DVELLORAN_TESTS=OFF \
  -DVELLORAN_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "configure failed"
ninja -C "$build" -j2 velloran || fail "build failed"

exe=$build/shell/velloran
kind=$(file -b "$exe")
case $kind in
  *"statically linked"*) ;;
  *) fail "not statically linked: $kind" ;;
esac

# ldd exits with 1 for a static program; only its text matters.
deps=$(ldd "$exe" 2>&1 || true)
case $deps in
  *"not a dynamic executable"*) ;;
  *) fail "ldd lists dependencies: $deps" ;;
esac

version=$("$exe" --version) || fail "--version failed"
[ "$version" = "VELLORAN 0.9.0" ] || fail "--version printed \"$version\""
echo "static build: ok ($kind)"
