#!/bin/sh
# Runs the distribution build (scripts/build-distribution.sh) for real into
# BUILD_DIR: the disc programs, the Windows program of the shared Windows
# build, age-linux from the shared Go cache, LICENSES, recovery.zip and the
# distributed program and launcher, which the build checks itself (exact
# export with the modes of every file, the exported programs start). Then
# checks what the build cannot say about itself: run again with nothing
# changed it skips every step and leaves the products as they are, and it
# makes again just the products that were lost or replaced; both forms of
# velloran are fully static and start, and packing the staged files again
# gives the same recovery.zip byte for byte. Leaves BUILD_DIR/export, the distributed
# program's export, for the tests that use the exported programs, and
# BUILD_DIR/disc, the disc launcher with its payload, for the launcher's
# tests.
#
# Usage: distributed_build_test.sh SOURCE_DIR BUILD_DIR AGE_BUILD WINDOWS_BUILD
set -eu

src=$1
build=$2
age_build=$3
windows=$4

fail() {
  echo "distributed build: $*" >&2
  exit 1
}

mkdir -p "$build"
build_distribution() {
  VELLORAN_JOBS=2 VELLORAN_WINDOWS_BUILD=$windows VELLORAN_AGE_BUILD=$age_build \
    VELLORAN_RECOVERY_ZIP=$build/recovery.zip "$src/scripts/build-distribution.sh" "$build"
}
VELLORAN_REBUILD=1 build_distribution || fail "the distribution build failed"

# Built again with nothing changed, every step is skipped and the products
# stay as they are.
products="velloran VELLORAN-Linux.run recovery.zip disc/velloran disc/payload.tar.gz disc/VELLORAN-Linux.run"
sums=$(cd "$build" && sha256sum $products && find staging -type f -exec sha256sum {} + | sort)
again=$(build_distribution) || fail "the distribution build failed when run again"
ran=$(printf '%s\n' "$again" | grep '^== [0-9]' | grep -v ': unchanged, skipped$' | grep -vx '== 1/5 disc programs/Windows build' || true)
[ -z "$ran" ] || fail "with nothing changed these steps ran again: $ran"
[ "$sums" = "$(cd "$build" && sha256sum $products && find staging -type f -exec sha256sum {} + | sort)" ] ||
  fail "the products changed when the build ran again with nothing changed"

# A missing product and a product another build overwrote are made again,
# and only the steps that make them run.
rm "$build/staging/TOOLS/age-linux"
echo "another build's archive" >"$build/recovery.zip"
again=$(build_distribution) || fail "the distribution build failed after products were lost"
ran=$(printf '%s\n' "$again" | grep '^== [0-9]' | grep -v ': unchanged, skipped$' |
  grep -vx '== 1/5 disc programs/Windows build' | tr '\n' ';' || true)
[ "$ran" = "== 2/5 TOOLS/age-linux;== 4/5 recovery.zip;" ] ||
  fail "after age-linux was removed and recovery.zip replaced, these steps ran: $ran"
[ "$sums" = "$(cd "$build" && sha256sum $products && find staging -type f -exec sha256sum {} + | sort)" ] ||
  fail "the products made again differ from the first ones"

for exe in "$build/disc/velloran" "$build/velloran"; do
  kind=$(file -b "$exe")
  case $kind in
    *"statically linked"*) ;;
    *) fail "$exe is not statically linked: $kind" ;;
  esac
  # ldd exits with 1 for a static program; only its text matters.
  deps=$(ldd "$exe" 2>&1 || true)
  case $deps in
    *"not a dynamic executable"*) ;;
    *) fail "ldd lists dependencies of $exe: $deps" ;;
  esac
  version=$("$exe" --version) || fail "$exe --version failed"
  [ "$version" = "VELLORAN 0.9.0" ] || fail "$exe --version printed \"$version\""
done

python3 "$src/scripts/distribution/make-recovery-zip.py" "$build/staging" "$build/again.zip" >/dev/null ||
  fail "packing the staged files again failed"
cmp "$build/recovery.zip" "$build/again.zip" || fail "two packings of the same files differ"
rm -f "$build/again.zip"

rm -rf "$build/export"
VELLORAN_PROGRAM_DIR= VELLORAN_ORIGIN= "$build/velloran" --export-recovery-programs "$build/export" >/dev/null ||
  fail "the distributed program did not export its distribution"
echo "distributed build: ok"
