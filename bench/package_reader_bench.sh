#!/bin/bash
# Package reader throughput and memory against the standard tools.
#
# Builds the benchmark program (unless BENCH_BIN points at one), writes a
# STANDARD and a PRIVATE package of BENCH_BYTES (default 1 GiB) into a
# temporary folder and prints side by side:
#   - verify-only reading by the package reader (one pass: the whole-file
#     SHA-256 on a worker thread while the TAR walk hashes every member);
#   - sha256sum of the file plus tar -xOf (the same two passes with the
#     usual tools);
#   - two passes of openssl dgst -sha256 one after the other (the hashing
#     floor on one core) and side by side (on two cores);
#   - for PRIVATE: sha256sum plus age -d | tar -xO, the passphrase typed
#     into age through a pseudo-terminal;
#   - the reader's peak memory (/usr/bin/time -v), which must not grow with
#     the package size.
set -euo pipefail

bytes=${BENCH_BYTES:-1073741824}
bench_target=package_reader_bench
source "$(dirname "$0")/common.sh"

for mode in standard private; do
  dir="$work/$mode"
  mkdir "$dir"
  "$BENCH_BIN" make "$dir" "$bytes" "$mode"
  pkg=$(ls "$dir"/ARCHIV/archive-*)
  size=$(stat -c %s "$pkg")
  cat "$pkg" >/dev/null  # warm the page cache so that every contender reads from memory
  echo "== $mode package: $size bytes"
  printf '%-44s %8s s\n' "package reader, verify only" "$(seconds "$BENCH_BIN" read "$dir")"
  if [[ $mode == standard ]]; then
    printf '%-44s %8s s\n' "sha256sum + tar -xOf" "$(seconds bash -c "sha256sum '$pkg' && tar -xOf '$pkg' >/dev/null")"
  else
    printf '%-44s %8s s\n' "sha256sum + age -d | tar -xO" "$(seconds bash -c "sha256sum '$pkg' >/dev/null && python3 '$here/type_password.py' \"age -d '$pkg' | tar -xO >/dev/null\"")"
  fi
  printf '%-44s %8s s\n' "openssl dgst -sha256, two passes" "$(seconds bash -c "openssl dgst -sha256 '$pkg' && openssl dgst -sha256 '$pkg'")"
  printf '%-44s %8s s\n' "openssl dgst -sha256, two side by side" "$(seconds bash -c "openssl dgst -sha256 '$pkg' & openssl dgst -sha256 '$pkg'; wait")"
  printf '%-44s %8s KiB\n' "package reader peak memory" "$(peak_kib "$BENCH_BIN" read "$dir")"
  rm -rf "$dir"
done
