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
# The build is incremental: each step records a stamp of its inputs in
# OUT_DIR/stamps (hashes of its sources and scripts, the versions of the
# Debian packages it takes programs, libraries or texts from, the hashes of
# the earlier steps' products) and is skipped when the stamp is unchanged
# and its products exist. Unchanged inputs give the same bytes, so a
# skipped step leaves exactly what running it would make.
#
# Settings (environment):
#   VELLORAN_JOBS          parallel jobs of the C++ builds (default: nproc)
#   VELLORAN_WINDOWS_BUILD build folder of the Windows program (default
#                          OUT_DIR/windows; brought up to date here)
#   VELLORAN_AGE_BUILD     Go's build cache for age-linux (default
#                          OUT_DIR/age-linux-build)
#   VELLORAN_RECOVERY_ZIP  where recovery.zip is made (default
#                          recovery-assets/recovery.zip)
#   VELLORAN_REBUILD       when not empty, every step is done again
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

stamps=$out/stamps
rebuild=${VELLORAN_REBUILD:-}

# --- stamps ------------------------------------------------------------------

# The SHA-256 of files, remembered in OUT_DIR/stamps/hashes by size, inode,
# modification and change time (a file written in any way gets a new change
# time), so that the large products are not read again at every build.
declare -A known_hashes=()
# file_hashes FILE...: "HASH  FILE" for each file, which must exist.
file_hashes() {
  local key hash file
  [ $# -gt 0 ] || return 0
  known_hashes=()
  if [ -f "$stamps/hashes" ]; then
    while IFS=' ' read -r hash key; do known_hashes[$key]=$hash; done <"$stamps/hashes"
  fi
  while IFS= read -r key; do
    file=${key#* * * * }
    hash=${known_hashes[$key]:-}
    if [ -z "$hash" ]; then
      hash=$(sha256sum <"$file" | cut -d' ' -f1)
      known_hashes[$key]=$hash
      printf '%s %s\n' "$hash" "$key" >>"$stamps/hashes"
    fi
    printf '%s  %s\n' "$hash" "$file"
  done < <(stat -L -c '%s %i %.9Y %.9Z %n' -- "$@")
}

# The hash of the given files' contents (a missing file counts as such).
hash_of() {
  local f
  for f; do
    if [ -e "$f" ]; then file_hashes "$f" | cut -d' ' -f1; else echo missing; fi
  done | sha256sum | cut -d' ' -f1
}

# The hash of a folder: every entry's kind, mode and path, and every file's
# contents.
tree_hash() {
  [ -d "$1" ] || { echo missing; return; }
  (
    cd "$1"
    find . -printf '%y %m %p\n' | LC_ALL=C sort
    local files=()
    mapfile -d '' files < <(find . -type f -print0 | LC_ALL=C sort -z)
    file_hashes "${files[@]}"
  ) | sha256sum | cut -d' ' -f1
}

# "package=version" of each given Debian package, or the reason it has none.
package_versions() {
  dpkg-query -W -f='${Package}=${Version}\n' "$@" 2>&1 | LC_ALL=C sort || true
}

# The files the C++ programs are built from: everything in the source tree
# but the tests, benchmarks, fuzz targets, documents, packaging and scripts
# (the scripts a step runs are part of that step's own stamp).
source_hash() {
  (
    cd "$root"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      git ls-files -z -co --exclude-standard
    else
      find . -path ./build -prune -o -path ./recovery-assets -prune -o -type f -printf '%P\0'
    fi | grep -zv -e '^e2e/' -e '^bench/' -e '^fuzz/' -e '^testdata/' -e '^scripts/' -e '^packaging/' \
                  -e '^build' -e '^recovery-assets/' -e '^launcher/build_runtime\.py$' -e '\.md$' -e '_test\.cc$' |
      LC_ALL=C sort -zu | while IFS= read -r -d '' f; do
        [ -f "$f" ] && printf '%s\0' "$f"
      done | xargs -0 -r sha256sum
  ) | sha256sum | cut -d' ' -f1
}

# unchanged NAME STAMP PRODUCT...: whether step NAME was last done with
# inputs STAMP and all its products are there.
unchanged() {
  local name=$1 stamp=$2 product
  shift 2
  [ -z "$rebuild" ] && [ -f "$stamps/$name" ] || return 1
  [ "$(cat "$stamps/$name")" = "$stamp" ] || return 1
  for product; do
    [ -e "$product" ] || return 1
  done
}
# A step's stamp is removed before it runs and recorded once it succeeded.
forget() { rm -f "$stamps/$1"; }
record() {
  printf '%s\n' "$2" >"$stamps/$1.tmp"
  mv -f "$stamps/$1.tmp" "$stamps/$1"
}
skipped() { echo "== $1: unchanged, skipped"; }

# --- inputs --------------------------------------------------------------------

# The compilers, tools and libraries the static programs are built with.
toolchain=(g++-12 gcc-12 cpp-12 libstdc++-12-dev libgcc-12-dev libc6-dev binutils cmake ninja-build
           libssl-dev zlib1g-dev libminizip-dev nlohmann-json3-dev)
# age-linux's compiler and sources.
go_packages=(golang-go golang-filippo-age-dev golang-filippo-edwards25519-dev
             golang-golang-x-crypto-dev golang-golang-x-sys-dev golang-golang-x-term-dev)
# The launcher's runtime is taken from these packages and from those its
# last build recorded (runtime-packages.json: every package it took a file
# from).
runtime_packages=(python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0 zenity fonts-liberation2
                  libharfbuzz-gobject0 librsvg2-common adwaita-icon-theme fonts-dejavu-core
                  shared-mime-info gtk-update-icon-cache libglib2.0-bin binutils)
static_flags="-DCMAKE_BUILD_TYPE=Release -DVELLORAN_STATIC=ON -DVELLORAN_TESTS=OFF -DVELLORAN_SANITIZE=OFF -DVELLORAN_BENCH=OFF"

runtime_stamp() {
  local recorded=()
  if [ -f "$stamps/runtime-packages" ]; then mapfile -t recorded <"$stamps/runtime-packages"; fi
  echo "scripts $(hash_of "$root/launcher/build_runtime.py" "$root/scripts/build-launcher.sh")"
  package_versions "${runtime_packages[@]}" "${recorded[@]}" | LC_ALL=C sort -u
}

# The names of the packages a payload's runtime was taken from.
record_runtime_packages() {
  tar -xzOf "$1" runtime-packages.json | python3 -c '
import json, sys
for p in sorted({p["binary"] for p in json.load(sys.stdin)}):
    print(p)' >"$stamps/runtime-packages.tmp" || fail "$1 has no readable runtime-packages.json"
  mv -f "$stamps/runtime-packages.tmp" "$stamps/runtime-packages"
}

if [ -n "$rebuild" ] || [ ! -d "$stamps" ]; then
  rm -rf "$staging" "$disc" "$stamps"
fi
rm -rf "$out/runtime"
mkdir -p "$staging/PROGRAM" "$staging/TOOLS" "$disc" "$stamps" "$(dirname "$zip")"
# Hashes of files that are gone pile up; the list is started afresh now and then.
if [ -f "$stamps/hashes" ] && [ "$(wc -l <"$stamps/hashes")" -gt 20000 ]; then rm -f "$stamps/hashes"; fi

echo "== checking what changed since the last build"
sources=$(source_hash)
toolchain_versions=$(package_versions "${toolchain[@]}")
program_inputs=$(printf 'sources %s\nflags %s\n%s' "$sources" "$static_flags" "$toolchain_versions")

# --- 1/5 ---------------------------------------------------------------------------

name="1/5 disc programs/velloran"
if unchanged disc-velloran "$program_inputs" "$disc/velloran"; then
  skipped "$name"
else
  step "$name"
  forget disc-velloran
  static_program ""
  install -m 0700 "$static/shell/velloran" "$disc/velloran"
  check_no_distribution "$disc/velloran"
  record disc-velloran "$program_inputs"
fi

# The launcher program is built from the same sources; Ninja has nothing to
# do unless they changed.
launcher_program() {
  ninja -C "$static" -j"$jobs" VELLORAN-Linux >/dev/null || fail "building the launcher program failed"
  echo "launcher $(hash_of "$static/launcher/VELLORAN-Linux")"
  runtime_stamp
}

name="1/5 disc programs/launcher and runtime payload"
launcher_inputs=$(printf 'velloran %s\n%s' "$(hash_of "$disc/velloran")" "$(launcher_program)")
if unchanged disc-launcher "$launcher_inputs" "$disc/payload.tar.gz" "$disc/VELLORAN-Linux.run"; then
  skipped "$name"
else
  step "$name"
  forget disc-launcher
  rm -f "$disc/VELLORAN-Linux.run"
  VELLORAN_LAUNCHER_BUILD=$static VELLORAN_LAUNCHER_PAYLOAD=$disc/payload.tar.gz VELLORAN_JOBS=$jobs \
    scripts/build-launcher.sh "$disc/velloran" "$disc/VELLORAN-Linux.run" || fail "the launcher build failed"
  [ -s "$disc/VELLORAN-Linux.run" ] || fail "the launcher build made no VELLORAN-Linux.run"
  record_runtime_packages "$disc/payload.tar.gz"
  launcher_inputs=$(printf 'velloran %s\n%s' "$(hash_of "$disc/velloran")" "$(launcher_program)")
  record disc-launcher "$launcher_inputs"
fi
cmp -s "$disc/VELLORAN-Linux.run" "$staging/PROGRAM/VELLORAN-Linux.run" ||
  cp "$disc/VELLORAN-Linux.run" "$staging/PROGRAM/"

# The Windows build is brought up to date by its own Ninja build; its
# products are copied when they changed.
step "1/5 disc programs/Windows build"
VELLORAN_JOBS=$jobs scripts/build-windows.sh "$windows" || fail "the Windows build failed"
[ -s "$windows/VELLORAN-Windows.exe" ] || fail "the Windows build made no VELLORAN-Windows.exe"
[ -d "$windows/LICENSES" ] || fail "the Windows build made no LICENSES/ for what the program links and ships"
windows_licenses=$(tree_hash "$windows/LICENSES")
windows_inputs=$(cd "$windows" && sha256sum VELLORAN-Windows.exe ./*.dll 2>/dev/null; echo "LICENSES $windows_licenses")
name="1/5 disc programs/Windows program"
if unchanged windows "$windows_inputs" "$staging/PROGRAM/VELLORAN-Windows.exe"; then
  skipped "$name"
else
  step "$name"
  forget windows
  rm -f "$staging/PROGRAM/VELLORAN-Windows.exe" "$staging"/PROGRAM/*.dll
  cp "$windows/VELLORAN-Windows.exe" "$staging/PROGRAM/"
  for dll in "$windows"/*.dll; do
    if [ -e "$dll" ]; then cp "$dll" "$staging/PROGRAM/"; fi
  done
  check_windows_dlls
  record windows "$windows_inputs"
fi

# --- 2/5 -----------------------------------------------------------------------------

name="2/5 TOOLS/age-linux"
age_inputs=$(printf 'script %s\n%s' "$(hash_of scripts/distribution/build-age-linux.sh)" \
  "$(package_versions "${go_packages[@]}")")
if unchanged age-linux "$age_inputs" "$staging/TOOLS/age-linux"; then
  skipped "$name"
else
  step "$name"
  forget age-linux
  scripts/distribution/build-age-linux.sh "$staging/TOOLS/age-linux" "$age_build"
  record age-linux "$age_inputs"
fi

# --- 3/5 -----------------------------------------------------------------------------

name="3/5 LICENSES"
licenses_inputs=$(printf 'script %s\npayload %s\nwindows %s\n%s\n%s' \
  "$(hash_of scripts/distribution/collect-licenses.py)" "$(hash_of "$disc/payload.tar.gz")" \
  "$windows_licenses" "$toolchain_versions" "$(package_versions "${go_packages[@]}")")
if unchanged licenses "$licenses_inputs" "$staging/LICENSES"; then
  skipped "$name"
else
  step "$name"
  forget licenses
  rm -rf "$staging/LICENSES"
  echo "LICENSES: unpacking the launcher's runtime, then collecting the licence texts"
  "$disc/VELLORAN-Linux.run" --extract-runtime "$out/runtime" >/dev/null ||
    fail "the launcher could not unpack its runtime"
  python3 scripts/distribution/collect-licenses.py "$staging/LICENSES" --runtime "$out/runtime" \
    --windows-licenses "$windows/LICENSES"
  rm -rf "$out/runtime"
  record licenses "$licenses_inputs"
fi

# --- 4/5 -----------------------------------------------------------------------------

name="4/5 recovery.zip"
staged=$(tree_hash "$staging")
# The archive lies outside OUT_DIR, where another build may have replaced
# it: its own hash is part of the stamp.
zip_inputs() {
  printf 'script %s\nstaging %s\nzip %s %s' "$(hash_of scripts/distribution/make-recovery-zip.py)" \
    "$staged" "$zip" "$(hash_of "$zip")"
}
if unchanged recovery-zip "$(zip_inputs)" "$zip"; then
  skipped "$name"
else
  step "$name"
  forget recovery-zip
  python3 scripts/distribution/make-recovery-zip.py "$staging" "$zip"
  record recovery-zip "$(zip_inputs)"
fi

# --- 5/5 -----------------------------------------------------------------------------

name="5/5 distributed program/velloran"
distributed_inputs=$(printf 'recovery.zip %s\n%s' "$(hash_of "$zip")" "$program_inputs")
if unchanged distributed-velloran "$distributed_inputs" "$out/velloran"; then
  skipped "$name"
else
  step "$name"
  forget distributed-velloran
  static_program "$zip"
  install -m 0700 "$static/shell/velloran" "$out/velloran"
  record distributed-velloran "$distributed_inputs"
fi

name="5/5 distributed program/launcher"
distributed_launcher_inputs=$(printf 'velloran %s\n%s' "$(hash_of "$out/velloran")" "$(launcher_program)")
if unchanged distributed-launcher "$distributed_launcher_inputs" "$out/VELLORAN-Linux.run"; then
  skipped "$name"
else
  step "$name"
  forget distributed-launcher
  rm -f "$out/VELLORAN-Linux.run"
  VELLORAN_LAUNCHER_BUILD=$static VELLORAN_JOBS=$jobs \
    scripts/build-launcher.sh "$out/velloran" "$out/VELLORAN-Linux.run" || fail "the launcher build failed"
  record distributed-launcher "$distributed_launcher_inputs"
fi

name="check"
check_inputs=$(printf 'script %s\nstaging %s\nprograms %s' "$(hash_of scripts/distribution/check-distribution.sh)" \
  "$staged" "$(hash_of "$out/velloran" "$out/VELLORAN-Linux.run")")
if unchanged check "$check_inputs"; then
  skipped "$name"
else
  step "$name"
  forget check
  scripts/distribution/check-distribution.sh "$staging" "$out/velloran" "$out/VELLORAN-Linux.run"
  record check "$check_inputs"
fi

step "products"
show() { printf '%12d  %s\n' "$1" "${2#"$root"/}"; }
for f in "$out/velloran" "$out/VELLORAN-Linux.run" "$zip" "$disc/velloran" "$staging"/PROGRAM/* \
         "$staging/TOOLS/age-linux"; do
  show "$(stat -c %s "$f")" "$f"
done
show "$(du -sb "$staging/LICENSES" | cut -f1)" "$staging/LICENSES ($(find "$staging/LICENSES" -type f | wc -l) files)"
