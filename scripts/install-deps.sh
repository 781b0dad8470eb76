#!/usr/bin/env bash
# Installs every Debian package the program needs to build, run and be tested.
# Safe to run again: when everything is installed it only asks dpkg.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

build=(build-essential g++ cmake ninja-build pkg-config
       libssl-dev zlib1g-dev libminizip-dev nlohmann-json3-dev
       libgtest-dev libgmock-dev libbenchmark-dev unicode-data
       g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev libz-mingw-w64-dev)
runtime=(python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0 zenity
         fonts-liberation2 xdg-utils)
# What the portable launcher's runtime is assembled from and with
# (launcher/build_runtime.py), beyond the packages of the runtime above.
launcher_runtime=(libharfbuzz-gobject0 librsvg2-common adwaita-icon-theme fonts-dejavu-core
                  shared-mime-info gtk-update-icon-cache libglib2.0-bin binutils)
testing=(xvfb xauth xdotool clang-19 libclang-rt-19-dev lintian desktop-file-utils appstream
         tar libarchive-tools age file coreutils python3-pil wine wine64
         busybox-static util-linux bc ntfs-3g par2)
# The distribution build compiles TOOLS/age-linux from Debian's Go sources;
# the tests build it the same way and decrypt packages with it. It also
# builds the portable launcher's runtime (scripts/build-launcher.sh).
distribution=(golang-go golang-filippo-age-dev golang-filippo-edwards25519-dev
              golang-golang-x-crypto-dev golang-golang-x-sys-dev golang-golang-x-term-dev
              file diffutils "${launcher_runtime[@]}")

# --with-tests: also what the test command needs; --distribution: also what
# scripts/build-distribution.sh needs.
want=("${build[@]}" "${runtime[@]}")
for arg in "$@"; do
  case $arg in
    --with-tests) want+=("${testing[@]}" "${distribution[@]}") ;;
    --distribution) want+=("${distribution[@]}") ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

# One query for all: apt-get (and its index update) only runs when something
# is missing.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null |
  sed -n 's/ install ok installed$//p')
missing=()
for p in "${want[@]}"; do
  found=""
  for i in "${installed[@]}"; do
    if [ "$i" = "$p" ]; then found=1; break; fi
  done
  [ -n "$found" ] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
