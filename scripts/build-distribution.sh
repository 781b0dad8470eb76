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
#   4. recovery.zip from PROGRAM, TOOLS and LICENSES (reproducible: the same
#      files always give the same bytes);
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
#   OUT_DIR/disc/                   the disc form of velloran, the runtime payload
#                                   and the disc form of VELLORAN-Linux.run
#   recovery-assets/recovery.zip    the archive built into the distributed program
#
# Both forms of velloran and the launcher program are built in one static
# build folder, OUT_DIR/static: only the built-in archive differs between
# them. The other programs come from their own builds:
#   scripts/build-launcher.sh PROGRAM OUTPUT.run   the launcher around a static velloran
#   scripts/build-windows.sh BUILD_DIR             BUILD_DIR/VELLORAN-Windows.exe, the DLLs
#                                                  it loads and LICENSES/ with their texts
#   scripts/distribution/build-age-linux.sh        TOOLS/age-linux
#
# Settings (environment):
#   VELLORAN_JOBS          parallel jobs of the C++ builds (default: nproc)
#   VELLORAN_WINDOWS_BUILD build folder of the Windows program (default
#                          OUT_DIR/windows; brought up to date here)
#   VELLORAN_AGE_BUILD     Go's build cache for age-linux (default
#                          OUT_DIR/age-linux-build)
#   VELLORAN_RECOVERY_ZIP  where recovery.zip is made (default
#                          recovery-assets/recovery.zip)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
out=$(absolute "${1:-build/distribution}")
jobs=${VELLORAN_JOBS:-$(nproc)}
windows=$(absolute "${VELLORAN_WINDOWS_BUILD:-$out/windows}")
age_build=$(absolute "${VELLORAN_AGE_BUILD:-$out/age-linux-build}")
zip=$(absolute "${VELLORAN_RECOVERY_ZIP:-recovery-assets/recovery.zip}")
static=$out/static
disc=$out/disc
staging=$out/staging

fail() {
  echo "build-distribution: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# velloran of the static build folder, carrying the archive ZIP ("" for none).
static_program() {
  cmake -S "$root" -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_STATIC=ON \
    -DVELLORAN_TESTS=OFF -DVELLORAN_SANITIZE=OFF -DVELLORAN_BENCH=OFF -DVELLORAN_RECOVERY_ZIP="$1" >/dev/null ||
    fail "configuring $static failed"
  ninja -C "$static" -j"$jobs" velloran || fail "building velloran in $static failed"
  case $(file -b "$static/shell/velloran") in
    *"statically linked"*) ;;
    *) fail "$static/shell/velloran is not statically linked" ;;
  esac
}

# The disc form of velloran finds no distribution where none is: nothing is
# built into it.
check_no_distribution() {
  local tmp status err
  tmp=$(mktemp -d)
  mkdir -p "$tmp/a/b"
  status=0
  err=$(TMPDIR=$tmp VELLORAN_PROGRAM_DIR= VELLORAN_ORIGIN=$tmp/a/b/velloran \
    "$1" --export-recovery-programs "$tmp/export" 2>&1 >/dev/null) || status=$?
  rm -rf "$tmp"
  case $status:$err in
    1:*"Chýba úplná distribúcia"*) ;;
    0:*) fail "$1 carries a recovery distribution (the disc form must not)" ;;
    *) fail "$1 --export-recovery-programs: $err" ;;
  esac
}

# Every DLL that the Windows program or a DLL shipped with it imports, and
# that Windows itself does not provide (mingw-w64 provides it here), lies
# beside the program in PROGRAM/.
check_windows_dlls() {
  local name
  while read -r name; do
    [ -e "$staging/PROGRAM/$name" ] && continue
    if [ -n "$(find /usr/x86_64-w64-mingw32 /usr/lib/gcc/x86_64-w64-mingw32 -iname "$name" -print -quit)" ]; then
      fail "PROGRAM/VELLORAN-Windows.exe needs $name, which the Windows build did not put beside it"
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$staging"/PROGRAM/*.exe "$staging"/PROGRAM/*.dll |
    sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
}

rm -rf "$staging" "$disc" "$out/runtime"
mkdir -p "$staging/PROGRAM" "$staging/TOOLS" "$disc" "$(dirname "$zip")"

step "1/5 disc programs"
static_program ""
install -m 0700 "$static/shell/velloran" "$disc/velloran"
check_no_distribution "$disc/velloran"
VELLORAN_LAUNCHER_BUILD=$static VELLORAN_LAUNCHER_PAYLOAD=$disc/payload.tar.gz VELLORAN_JOBS=$jobs \
  scripts/build-launcher.sh "$disc/velloran" "$disc/VELLORAN-Linux.run" || fail "the launcher build failed"
[ -s "$disc/VELLORAN-Linux.run" ] || fail "the launcher build made no VELLORAN-Linux.run"
cp "$disc/VELLORAN-Linux.run" "$staging/PROGRAM/"
VELLORAN_JOBS=$jobs scripts/build-windows.sh "$windows" || fail "the Windows build failed"
[ -s "$windows/VELLORAN-Windows.exe" ] || fail "the Windows build made no VELLORAN-Windows.exe"
[ -d "$windows/LICENSES" ] || fail "the Windows build made no LICENSES/ for what the program links and ships"
cp "$windows/VELLORAN-Windows.exe" "$staging/PROGRAM/"
for dll in "$windows"/*.dll; do
  if [ -e "$dll" ]; then cp "$dll" "$staging/PROGRAM/"; fi
done
check_windows_dlls

step "2/5 TOOLS/age-linux"
scripts/distribution/build-age-linux.sh "$staging/TOOLS/age-linux" "$age_build"

step "3/5 LICENSES"
"$disc/VELLORAN-Linux.run" --extract-runtime "$out/runtime" >/dev/null ||
  fail "the launcher could not unpack its runtime"
python3 scripts/distribution/collect-licenses.py "$staging/LICENSES" --runtime "$out/runtime" \
  --windows-licenses "$windows/LICENSES"
rm -rf "$out/runtime"

step "4/5 recovery.zip"
python3 scripts/distribution/make-recovery-zip.py "$staging" "$zip"

step "5/5 distributed program"
static_program "$zip"
install -m 0700 "$static/shell/velloran" "$out/velloran"
rm -f "$out/VELLORAN-Linux.run"
VELLORAN_LAUNCHER_BUILD=$static VELLORAN_JOBS=$jobs \
  scripts/build-launcher.sh "$out/velloran" "$out/VELLORAN-Linux.run" || fail "the launcher build failed"

step "check"
scripts/distribution/check-distribution.sh "$staging" "$out/velloran" "$out/VELLORAN-Linux.run"

step "products"
show() { printf '%12d  %s\n' "$1" "${2#"$root"/}"; }
for f in "$out/velloran" "$out/VELLORAN-Linux.run" "$zip" "$disc/velloran" "$staging"/PROGRAM/* \
         "$staging/TOOLS/age-linux"; do
  show "$(stat -c %s "$f")" "$f"
done
show "$(du -sb "$staging/LICENSES" | cut -f1)" "$staging/LICENSES ($(find "$staging/LICENSES" -type f | wc -l) files)"
