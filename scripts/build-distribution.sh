#!/usr/bin/env bash
# Builds the distributed VELLORAN: the program an operator downloads, which
# carries the recovery distribution that every disc receives.
#
#   1. the disc forms of the two programs, which carry no distribution: a
#      fully static `velloran` and the portable launcher around it
#      (PROGRAM/VELLORAN-Linux.run), and the Windows recovery program
#      (PROGRAM/VELLORAN-Windows.exe with the DLLs it needs beside it);
#   2. TOOLS/age-linux, the age tool built from Debian's Go sources;
#   3. LICENSES/, the licence texts of everything in the programs and tools
#      and of the launcher's runtime, with the runtime's indexes;
#   4. recovery-assets/recovery.zip from PROGRAM, TOOLS and LICENSES
#      (reproducible: the same files always give the same bytes);
#   5. the distributed `velloran` with recovery.zip built in, and the
#      distributed launcher around it.
# Then the products are checked: the distributed program and launcher export
# exactly the staged files with their modes, and the exported programs run.
#
# Usage: scripts/build-distribution.sh [OUT_DIR]     (default: build/distribution)
#
# Products (sizes are printed at the end):
#   OUT_DIR/velloran                the distributed program
#   OUT_DIR/VELLORAN-Linux.run      the distributed launcher
#   OUT_DIR/staging/                PROGRAM, TOOLS and LICENSES as on every disc
#   recovery-assets/recovery.zip    the archive built into the distributed program
#
# The programs of step 1 come from their own builds, called as:
#   scripts/build-launcher.sh PROGRAM OUTPUT.run   the launcher around a static velloran
#   scripts/build-windows.sh OUT_DIR               OUT_DIR/VELLORAN-Windows.exe, the DLLs it
#                                                  loads and LICENSES/ with their licence texts
# When either script is missing the build stops with status 3 before
# building anything: a distribution is never made with stand-ins.
#
# VELLORAN_JOBS sets the parallel jobs of the C++ builds (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-build/distribution}
case $out in /*) ;; *) out=$root/$out ;; esac
jobs=${VELLORAN_JOBS:-$(nproc)}

fail() {
  echo "build-distribution: $*" >&2
  exit 1
}
step() { echo "== $*"; }

missing=()
[ -x scripts/build-launcher.sh ] ||
  missing+=("scripts/build-launcher.sh (the portable launcher PROGRAM/VELLORAN-Linux.run)")
[ -x scripts/build-windows.sh ] ||
  missing+=("scripts/build-windows.sh (the Windows recovery program PROGRAM/VELLORAN-Windows.exe)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-distribution: every disc needs both recovery programs, but their builds are missing:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "build-distribution: nothing was built" >&2
  exit 3
fi

# A fully static velloran in BUILD_DIR, carrying the archive ZIP ("" for none).
static_program() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_STATIC=ON \
    -DVELLORAN_TESTS=OFF -DVELLORAN_SANITIZE=OFF -DVELLORAN_BENCH=OFF -DVELLORAN_RECOVERY_ZIP="$2" >/dev/null ||
    fail "configuring $1 failed"
  ninja -C "$1" -j"$jobs" velloran || fail "building $1 failed"
  case $(file -b "$1/shell/velloran") in
    *"statically linked"*) ;;
    *) fail "$1/shell/velloran is not statically linked" ;;
  esac
}

staging=$out/staging
rm -rf "$staging" "$out/runtime"
mkdir -p "$staging/PROGRAM" "$staging/TOOLS"

step "1/5 disc programs"
static_program "$out/disc" ""
scripts/build-launcher.sh "$out/disc/shell/velloran" "$staging/PROGRAM/VELLORAN-Linux.run" ||
  fail "the launcher build failed"
[ -s "$staging/PROGRAM/VELLORAN-Linux.run" ] || fail "the launcher build made no PROGRAM/VELLORAN-Linux.run"
scripts/build-windows.sh "$out/windows" || fail "the Windows build failed"
[ -s "$out/windows/VELLORAN-Windows.exe" ] || fail "the Windows build made no VELLORAN-Windows.exe"
[ -d "$out/windows/LICENSES" ] || fail "the Windows build made no LICENSES/ for what the program links and ships"
cp "$out/windows/VELLORAN-Windows.exe" "$staging/PROGRAM/"
for dll in "$out/windows"/*.dll; do
  [ -e "$dll" ] && cp "$dll" "$staging/PROGRAM/"
done

step "2/5 TOOLS/age-linux"
scripts/distribution/build-age-linux.sh "$staging/TOOLS/age-linux" "$out/age-linux-build"

step "3/5 LICENSES"
"$staging/PROGRAM/VELLORAN-Linux.run" --extract-runtime "$out/runtime" >/dev/null ||
  fail "the launcher could not unpack its runtime"
python3 scripts/distribution/collect-licenses.py "$staging/LICENSES" --runtime "$out/runtime" \
  --windows-licenses "$out/windows/LICENSES"
rm -rf "$out/runtime"

step "4/5 recovery-assets/recovery.zip"
python3 scripts/distribution/make-recovery-zip.py "$staging" "$root/recovery-assets/recovery.zip"

step "5/5 distributed program"
static_program "$out/full" "$root/recovery-assets/recovery.zip"
install -m 0700 "$out/full/shell/velloran" "$out/velloran"
rm -f "$out/VELLORAN-Linux.run"
scripts/build-launcher.sh "$out/velloran" "$out/VELLORAN-Linux.run" || fail "the launcher build failed"

step "check"
scripts/distribution/check-distribution.sh "$staging" "$out/velloran" "$out/VELLORAN-Linux.run"

step "products"
for f in "$out/velloran" "$out/VELLORAN-Linux.run" "$root/recovery-assets/recovery.zip" \
         "$staging"/PROGRAM/* "$staging/TOOLS/age-linux"; do
  printf '%12d  %s\n' "$(stat -c %s "$f")" "${f#"$root"/}"
done
printf '%12d  %s (%d files)\n' "$(du -sb "$staging/LICENSES" | cut -f1)" "${staging#"$root"/}/LICENSES" \
  "$(find "$staging/LICENSES" -type f | wc -l)"
