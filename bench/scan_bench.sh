#!/bin/bash
# How the creation scales with the number of entries and with the bytes,
# in one table per run, beside the standard tools on the same data.
#
# By entries (trees of small files with Slovak names, 100 per folder):
#   find -printf of path, type, size, time and mode (the same information
#     the scan takes);
#   the scan, the archive names and the package plan (scan_bench plan);
#   the creation screens' way from the size screen to the medium screen
#     (creation_screens_bench once);
#   the whole creation of a STANDARD archive (create_bench create).
# By bytes (one large file and 1000 files sharing the rest): the whole
# creation beside tar | sha256sum with a sync, the hashing floor (one
# SHA-256 pass at OpenSSL's single-core rate, measured now) and the bytes
# each read and wrote (rchar/wchar).
# Every row: seconds (the best of BENCH_RUNS runs, default 3, for the
# quick rows; one run for the creations), for the quick rows also the
# processor time (user and system, which a machine shared with other work
# disturbs less) and both ratios to find, peak resident memory
# (/usr/bin/time -v) and bytes of peak memory per entry.
#
# BENCH_ENTRIES (default "10000 100000") and BENCH_GIB (default "0.25 1")
# choose the rows; BENCH_LARGE=1 adds the 1,000,000-entry and 4 GiB rows
# (minutes, and about 12 GB of free space). BENCH_BIN may point at a built
# scan_bench (create_bench and creation_screens_bench beside it), otherwise
# a Release build is made in build-bench.
set -euo pipefail

entry_rows=${BENCH_ENTRIES:-10000 100000}
gib_rows=${BENCH_GIB:-0.25 1}
if [[ -n "${BENCH_LARGE:-}" ]]; then
  entry_rows="$entry_rows 1000000"
  gib_rows="$gib_rows 4"
fi
bench_target=scan_bench
bench_quiet=1
source "$(dirname "$0")/common.sh"
bin=$(dirname "$BENCH_BIN")
if [[ -n "${build:-}" ]]; then ninja -C "$build" -j2 create_bench creation_screens_bench >/dev/null; fi

dist="$work/distribucia"
mkdir -p "$dist/PROGRAM" "$dist/LICENSES" "$dist/TOOLS"
head -c 65536 /dev/urandom >"$dist/PROGRAM/VELLORAN-Windows.exe"
head -c 65536 /dev/urandom >"$dist/PROGRAM/VELLORAN-Linux.run"
head -c 4096 /dev/urandom >"$dist/TOOLS/age-linux"
echo "licencia" >"$dist/LICENSES/LICENSE.txt"
export VELLORAN_PROGRAM_DIR="$dist"

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
header() {
  printf '%-46s %8s %8s %9s %8s %8s %8s\n' "" "seconds" "cpu s" "peak MiB" "B/entry" "x find" "cpu x"
}
row() {  # label seconds cpu-seconds peak-KiB entries [find-seconds find-cpu-seconds]
  local per ratio="-" cpu_ratio="-"
  per=$(($4 * 1024 / $5))
  [[ -n ${6:-} ]] && ratio=$(echo "scale=2; $2 / $6" | bc)
  [[ -n ${7:-} ]] && cpu_ratio=$(echo "scale=2; $3 / $7" | bc)
  printf '%-46s %8.2f %8s %9d %8d %8s %8s\n' "$1" "$2" "$3" "$(($4 / 1024))" "$per" "$ratio" "$cpu_ratio"
}
# The best wall time and the best processor time of "$@" over BENCH_RUNS
# runs (default 3), as "SECONDS CPU-SECONDS".
best_wall_cpu() {
  local w c best_w="" best_c=""
  for ((run = 0; run < ${BENCH_RUNS:-3}; run++)); do
    /usr/bin/time -f "%e %U %S" -o "$work/wall-cpu.txt" "$@" >/dev/null 2>&1
    read -r w c < <(awk '{print $1, $2 + $3}' "$work/wall-cpu.txt")
    if [[ -z $best_w ]] || (($(echo "$w < $best_w" | bc))); then best_w=$w; fi
    if [[ -z $best_c ]] || (($(echo "$c < $best_c" | bc))); then best_c=$c; fi
  done
  echo "$best_w $best_c"
}
mb() { echo "scale=0; $1 / 1000000" | bc; }

# One whole creation: sets c_seconds, c_peak (KiB), c_rchar, c_wchar and
# c_hashed from create_bench's own figures.
creation() {  # $1 source folder, $2 package limit
  local out="$work/out"
  mkdir -p "$out"
  /usr/bin/time -v -o "$work/time.txt" "$bin/create_bench" create standard "$out" "$dist" "$2" "$1" >"$work/phases.txt"
  c_peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  c_seconds=$(awk '/^total/ {print $2}' "$work/phases.txt")
  c_hashed=$(awk '/^hashed-bytes/ {print $2}' "$work/phases.txt")
  read -r c_rchar c_wchar _ _ < <(awk '/^io-bytes/ {print $2, $3, $4, $5}' "$work/phases.txt")
  rm -rf "$out"
}

for n in $entry_rows; do
  tree="$work/entries/strom"
  make_many_entries "$tree" "$n"
  find "$tree" >/dev/null  # warm the inode cache for every contender
  count=$(find "$tree" | wc -l)
  mkdir -p "$work/dest"
  echo "== $count entries ($n files, 100 per folder)"
  header
  printf_fmt='%p %y %s %T@ %m\n'
  read -r find_s find_c < <(best_wall_cpu find "$tree" -printf "$printf_fmt")
  row "find -printf '%p %y %s %T@ %m'" "$find_s" "$find_c" "$(peak_kib find "$tree" -printf "$printf_fmt")" "$count"
  read -r plan_s plan_c < <(best_wall_cpu "$BENCH_BIN" plan "$work/dest" "$tree")
  row "scan, names and plan (goal: at most 2x find)" "$plan_s" "$plan_c" \
    "$(peak_kib "$BENCH_BIN" plan "$work/dest" "$tree")" "$count" "$find_s" "$find_c"
  read -r screens_s screens_c < <(best_wall_cpu "$bin/creation_screens_bench" once "$tree")
  row "  through the screens (size -> medium screen)" "$screens_s" "$screens_c" \
    "$(peak_kib "$bin/creation_screens_bench" once "$tree")" "$count" "$find_s" "$find_c"
  echo "   steps: $("$BENCH_BIN" plan "$work/dest" "$tree" | awk '/ s, peak/ {printf "%s %s s (cpu %s s, peak %s KiB); ", $1, $2, $8, $5}')"
  creation "$work/entries" 4000000000
  row "whole creation (goal: at most 1024 B/entry)" "$c_seconds" "-" "$c_peak" "$count"
  printf '%-46s %9s %9s %9s\n' "  its rchar / wchar / hashed MB" "$(mb "$c_rchar")" "$(mb "$c_wchar")" "$(mb "$c_hashed")"
  rm -rf "$work/entries" "$work/dest"
done

random_bytes() {  # $1 bytes of incompressible data on standard output
  { openssl enc -aes-128-ctr -pass pass:velloran -nosalt -pbkdf2 </dev/zero 2>/dev/null || true; } | command head -c "$1"
}
rate=$(openssl speed -seconds 2 -evp sha256 -bytes 1048576 2>/dev/null | awk '/^sha256/ {sub("k", "", $2); print $2 * 1000}')
for g in $gib_rows; do
  bytes=$(echo "$g * 1073741824 / 1" | bc)
  data="$work/bytes/zdroje"
  mkdir -p "$data/male"
  random_bytes $((bytes / 2)) >"$data/velky.bin"
  small=$(((bytes - bytes / 2) / 1000))
  for ((i = 0; i < 1000; i++)); do random_bytes "$small" >"$data/male/subor-$i.bin"; done
  count=$(find "$data" | wc -l)
  total=$(du -sb --apparent-size "$data" | cut -f1)
  limit=$((bytes / 3 < 4000000000 ? bytes / 3 : 4000000000))
  cat "$data/velky.bin" "$data"/male/* >/dev/null
  echo "== $g GiB: $total bytes in $count entries, package limit $limit"
  printf '%-46s %9s %9s %9s %9s %9s %9s\n' "" "seconds" "peak MiB" "MB/s" "rchar MB" "wchar MB" "hashed MB"
  creation "$work/bytes" "$limit"
  printf '%-46s %9.2f %9d %9.0f %9s %9s %9s\n' "whole creation (memory flat in bytes)" "$c_seconds" "$((c_peak / 1024))" \
    "$(echo "$total / $c_seconds / 1000000" | bc -l)" "$(mb "$c_rchar")" "$(mb "$c_wchar")" "$(mb "$c_hashed")"
  mkdir -p "$work/peer"
  read -r t r w _ _ < <(python3 "$here/io_run.py" \
    "tar --format=pax -C '$work/bytes' -cf - zdroje | tee '$work/peer/P.tar' | sha256sum && sync")
  printf '%-46s %9.2f %9s %9.0f %9s %9s %9s\n' "tar | tee | sha256sum, sync" "$t" "-" \
    "$(echo "$total / $t / 1000000" | bc -l)" "$(mb "$r")" "$(mb "$w")" "$(mb "$total")"
  rm -rf "$work/peer"
  printf '%-46s %9.2f %9s %9s %9s %9s %9s\n' "hashing floor: one SHA-256 pass at one core" \
    "$(echo "scale=2; $total / $rate" | bc)" "-" "$(echo "scale=0; $rate / 1000000" | bc)" 0 0 "$(mb "$total")"
  rm -rf "$work/bytes"
done
