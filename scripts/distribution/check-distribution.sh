#!/usr/bin/env bash
# Checks a distributed program against the staged recovery distribution it
# was built from: each given program exports exactly the staged files
# ("--export-recovery-programs"), the Linux programs with mode 0700 and
# everything else 0600 in folders of mode 0700, leaves no temporary folder
# behind, refuses to export into an existing folder, and the exported
# VELLORAN-Linux.run and age-linux start.
#
# Usage: check-distribution.sh STAGING PROGRAM [PROGRAM...]
# Each PROGRAM is the distributed velloran or the launcher around it.
set -euo pipefail

fail() {
  echo "check-distribution: $*" >&2
  exit 1
}

[ $# -ge 2 ] || fail "usage: check-distribution.sh STAGING PROGRAM [PROGRAM...]"
staging=$1
shift
success="Programy, nástroje, licencie a dostupné zdroje boli exportované."

for program in "$@"; do
  echo "check-distribution: $(basename "$program"): exporting the distribution and starting the exported programs"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir "$tmp/tmp"
  export_dir=$tmp/export

  printed=$(TMPDIR=$tmp/tmp VELLORAN_PROGRAM_DIR= VELLORAN_ORIGIN= \
    "$program" --export-recovery-programs "$export_dir") || fail "$program: the export failed"
  [ "$printed" = "$success" ] || fail "$program printed \"$printed\""
  [ -z "$(ls -A "$tmp/tmp")" ] || fail "$program left $(ls -A "$tmp/tmp") in its temporary folder"
  diff -r "$staging" "$export_dir" >/dev/null || fail "$program exported other files than $staging holds"

  while IFS= read -r -d '' path; do
    rel=${path#"$export_dir"}
    mode=$(stat -c %a "$path")
    if [ -d "$path" ]; then
      want=700
    else
      case $rel in
        *.run | */age-linux) want=700 ;;
        *) want=600 ;;
      esac
    fi
    [ "$mode" = "$want" ] || fail "$program exported ${rel#/} with mode $mode instead of $want"
  done < <(find "$export_dir" -print0)

  if TMPDIR=$tmp/tmp "$program" --export-recovery-programs "$export_dir" >/dev/null 2>"$tmp/err"; then
    fail "$program exported into an existing folder"
  fi
  grep -q "file exists" "$tmp/err" || fail "$program: unexpected refusal: $(cat "$tmp/err")"

  launcher=$("$export_dir/PROGRAM/VELLORAN-Linux.run" --version) || fail "the exported launcher does not start"
  case $launcher in VELLORAN\ *) ;; *) fail "the exported launcher printed \"$launcher\"" ;; esac
  if [ -e "$export_dir/TOOLS/age-linux" ]; then
    age=$("$export_dir/TOOLS/age-linux" --version) || fail "the exported age-linux does not start"
    case $age in v*) ;; *) fail "the exported age-linux printed \"$age\"" ;; esac
  fi

  rm -rf "$tmp"
  trap - EXIT
  echo "check-distribution: $(basename "$program"): $(find "$staging" -type f | wc -l) files exported as staged"
done
