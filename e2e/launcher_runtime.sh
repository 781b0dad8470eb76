#!/bin/bash
# The portable launcher's runtime payload as the distribution build made it
# (DISC_DIR: velloran, payload.tar.gz and VELLORAN-Linux.run of the disc
# form): GNU tar and bsdtar must list as many entries as the runtime holds.
#
# With --reproducible the payload is built a second time around the same
# velloran and both must be the same bytes.
#
# Usage: launcher_runtime.sh SOURCE_DIR DISC_DIR [--reproducible]
set -euo pipefail

src=$1
disc=$2
mode=${3:-}

fail() {
  echo "launcher runtime: $*" >&2
  exit 1
}

for f in velloran payload.tar.gz VELLORAN-Linux.run; do
  [[ -s $disc/$f ]] || fail "$disc/$f is missing (the distribution build comes first)"
done

if [[ $mode == --reproducible ]]; then
  again=$(mktemp "${TMPDIR:-/tmp}/velloran-payload-XXXXXX")
  trap 'rm -f "$again"' EXIT
  /usr/bin/python3 "$src/launcher/build_runtime.py" --velloran "$disc/velloran" --payload "$again"
  cmp "$disc/payload.tar.gz" "$again" || fail "two builds of the payload differ"
  echo "launcher runtime: two builds gave the same $(stat -c %s "$again") bytes"
  exit 0
fi

files=$(/usr/bin/python3 "$src/launcher/build_runtime.py" --velloran "$disc/velloran" --payload /dev/null --list |
  wc -l)
gnu=$(tar -tzf "$disc/payload.tar.gz" | wc -l)
bsd=$(bsdtar -tzf "$disc/payload.tar.gz" | wc -l)
[[ $gnu == "$files" && $bsd == "$files" ]] ||
  fail "the runtime holds $files files, GNU tar lists $gnu, bsdtar $bsd"
echo "launcher runtime: $files files, listed alike by GNU tar and bsdtar"
