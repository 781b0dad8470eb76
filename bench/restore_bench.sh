#!/bin/bash
# Job restore throughput and memory against the standard tools.
#
# Builds the benchmark program (unless BENCH_BIN points at one), writes a
# STANDARD and a PRIVATE archive of four packages totalling BENCH_BYTES
# (default 2 GiB) into a temporary disc folder and prints side by side:
#   - the restore engine (whole-file SHA-256 of every package, extraction
#     with every member verified on the way and read back once, moves into
#     place, publication);
#   - sha256sum of the packages plus tar -xf of each (STANDARD), or
#     sha256sum plus age -d | tar -x of each with the passphrase typed into
#     age through a pseudo-terminal (PRIVATE);
#   - the restore engine's peak memory (/usr/bin/time -v), which must not
#     grow with the archive size.
set -euo pipefail

bytes=${BENCH_BYTES:-2147483648}
bench_target=restore_bench
source "$(dirname "$0")/common.sh"

fresh() {  # an empty folder for one run
  rm -rf "$work/out"
  mkdir "$work/out"
  sync
}

for mode in standard private; do
  disc="$work/$mode/disk01"
  mkdir -p "$disc"
  "$BENCH_BIN" make "$disc" "$bytes" "$mode"
  size=$(cat "$disc"/ARCHIV/archive-* | wc -c)
  cat "$disc"/ARCHIV/archive-* >/dev/null  # warm the page cache so that every contender reads from memory
  echo "== $mode archive: 4 packages, $size bytes"
  fresh
  printf '%-44s %8s s\n' "restore engine" "$(seconds "$BENCH_BIN" restore "$disc" "$work/out")"
  fresh
  if [[ $mode == standard ]]; then
    printf '%-44s %8s s\n' "sha256sum + tar -xf" \
      "$(seconds bash -c "sha256sum '$disc'/ARCHIV/* && for p in '$disc'/ARCHIV/*; do tar -xf \"\$p\" -C '$work/out'; done")"
  else
    printf '%-44s %8s s\n' "sha256sum + age -d | tar -x" \
      "$(seconds bash -c "sha256sum '$disc'/ARCHIV/* && for p in '$disc'/ARCHIV/*; do python3 '$here/type_password.py' \"age -d '\$p' | tar -x -C '$work/out'\"; done")"
  fi
  fresh
  printf '%-44s %8s KiB\n' "restore engine peak memory" "$(peak_kib "$BENCH_BIN" restore "$disc" "$work/out")"
  rm -rf "$work/$mode" "$work/out"
done
