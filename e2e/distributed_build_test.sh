#!/bin/sh
# Builds the distributed form of the main program in a build folder of its
# own: fully static, with a recovery distribution archive built in. The
# archive is made by the distribution build's own steps (licences and zip)
# from a small staging folder holding the real age-linux; the two disc
# programs in it are test fixtures (their real builds are not part of this
# test). Checks that the program carries no dependency on shared libraries,
# still starts, and exports exactly the staged distribution.
#
# Usage: distributed_build_test.sh SOURCE_DIR BUILD_DIR AGE_LINUX
set -eu

src=$1
build=$2
age=$3

fail() {
  echo "distributed build: $*" >&2
  exit 1
}

staging=$build/staging
rm -rf "$staging" "$build/recovery.zip"
mkdir -p "$staging/PROGRAM" "$staging/TOOLS"
printf '#!/bin/sh\necho "VELLORAN 0.9.0 (portable Linux x86_64)"\n' >"$staging/PROGRAM/VELLORAN-Linux.run"
printf 'MZ test fixture\n' >"$staging/PROGRAM/VELLORAN-Windows.exe"
printf 'MZ test fixture\n' >"$staging/PROGRAM/libgcrypt-20.dll"
cp "$age" "$staging/TOOLS/age-linux"
python3 "$src/scripts/distribution/collect-licenses.py" "$staging/LICENSES" || fail "licences failed"
python3 "$src/scripts/distribution/make-recovery-zip.py" "$staging" "$build/recovery.zip" || fail "zip failed"

cmake -G Ninja -S "$src" -B "$build" -DVELLORAN_STATIC=ON -DVELLORAN_TESTS=OFF \
  -DVELLORAN_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release -DVELLORAN_RECOVERY_ZIP="$build/recovery.zip" >/dev/null ||
  fail "configure failed"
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

"$src/scripts/distribution/check-distribution.sh" "$staging" "$exe" || fail "the export does not match"
echo "distributed build: ok ($kind)"
