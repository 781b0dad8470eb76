#!/bin/bash
# Builds the portable launcher's runtime payload and the self-extracting
# file VELLORAN-Linux.run with scripts/build-launcher.sh, around the static
# main program of STATIC_BUILD (a static build folder, in which the launcher
# program is built too), into OUT_DIR. Built once per test run and kept
# while the programs, the build script and the installed packages stay the
# same. Every build is checked with GNU tar and bsdtar, which must list the
# same entries as the build reports.
#
# With --reproducible the payload is built a second time beside the first
# and both must be the same bytes.
#
# Usage: launcher_runtime.sh SOURCE_DIR STATIC_BUILD OUT_DIR [--reproducible]
set -euo pipefail

src=$1
static=$2
out=$3
mode=${4:-}

velloran=$static/shell/velloran
launcher=$static/launcher/VELLORAN-Linux
[[ -x $velloran ]] || { echo "launcher runtime: $velloran is missing (the static build comes first)" >&2; exit 1; }
ninja -C "$static" -j2 VELLORAN-Linux >/dev/null
mkdir -p "$out"

if [[ $mode == --reproducible ]]; then
  [[ -f $out/payload.tar.gz ]] || { echo "launcher runtime: build the payload first" >&2; exit 1; }
  /usr/bin/python3 "$src/launcher/build_runtime.py" --velloran "$velloran" --payload "$out/again.tar.gz"
  if ! cmp "$out/payload.tar.gz" "$out/again.tar.gz"; then
    echo "launcher runtime: two builds of the payload differ" >&2
    exit 1
  fi
  rm -f "$out/again.tar.gz"
  echo "launcher runtime: two builds gave the same $(stat -c %s "$out/payload.tar.gz") bytes"
  exit 0
fi

stamp=$(cat "$velloran" "$launcher" "$src/launcher/build_runtime.py" /var/lib/dpkg/status | sha256sum)
if [[ -f $out/stamp && $(cat "$out/stamp") == "$stamp" && -f $out/payload.tar.gz && -f $out/VELLORAN-Linux.run ]]; then
  echo "launcher runtime: up to date"
  exit 0
fi
rm -f "$out/stamp"
report=$(VELLORAN_LAUNCHER_BUILD=$static VELLORAN_LAUNCHER_PAYLOAD=$out/payload.tar.gz VELLORAN_JOBS=2 \
  "$src/scripts/build-launcher.sh" "$velloran" "$out/VELLORAN-Linux.run")
echo "$report"
files=$(sed -n 's/^runtime: \([0-9]*\) files.*/\1/p' <<<"$report")
gnu=$(tar -tzf "$out/payload.tar.gz" | wc -l)
bsd=$(bsdtar -tzf "$out/payload.tar.gz" | wc -l)
if [[ $gnu != "$files" || $bsd != "$files" ]]; then
  echo "launcher runtime: $files files built, GNU tar lists $gnu, bsdtar $bsd" >&2
  exit 1
fi
echo "$stamp" >"$out/stamp"
