#!/bin/bash
# The creation screens over a large selection: from the operator's answer
# on the size screen to the medium screen (recovery programs, a second scan
# of the selection with progress reports, archive names, one package plan
# and the three disc estimates), against one `find -printf '%s %T@\n'` of
# the same tree, and the same way with a planning per medium; the best of
# BENCH_RUNS runs (default 3) each, and the peak memory of the one plan.
# BENCH_ENTRIES (default 1000000) scales the tree; BENCH_BIN may point at a
# built creation_screens_bench, otherwise a Release build is made in
# build-bench.
set -euo pipefail

entries=${BENCH_ENTRIES:-1000000}
bench_target=creation_screens_bench
bench_quiet=1
source "$(dirname "$0")/common.sh"

# A small recovery distribution beside nothing: the program finds it
# through VELLORAN_PROGRAM_DIR.
dist="$work/distribution"
mkdir -p "$dist/PROGRAM" "$dist/LICENSES" "$dist/TOOLS"
head -c 4096 /dev/urandom >"$dist/PROGRAM/VELLORAN-Windows.exe"
head -c 4096 /dev/urandom >"$dist/PROGRAM/VELLORAN-Linux.run"
head -c 2048 /dev/urandom >"$dist/TOOLS/age-linux"
echo "licencie" >"$dist/LICENSES/LICENSE.txt"
export VELLORAN_PROGRAM_DIR="$dist"

many="$work/many/strom"
make_many_entries "$many" "$entries"
find "$many" >/dev/null  # warm the inode cache
count=$(find "$many" | wc -l)
echo "== selection: $count entries"
once=$(best_seconds "$BENCH_BIN" once "$many")
thrice=$(best_seconds "$BENCH_BIN" thrice "$many")
theirs=$(best_seconds find "$many" -printf '%s %T@\n')
printf '%-48s %8s s\n' "size screen -> medium screen (one plan)" "$once"
printf '%-48s %8s s\n' "  the same with a plan per medium" "$thrice"
printf '%-48s %8s s\n' "find -printf '%s %T@'" "$theirs"
printf '%-48s %8s x\n' "  time ratio, one plan (goal: at most 3)" "$(echo "scale=2; $once / $theirs" | bc)"
echo "   one plan:        $("$BENCH_BIN" once "$many" 2>&1)"
echo "   plan per medium: $("$BENCH_BIN" thrice "$many" 2>&1)"
printf '%-48s %8s KiB\n' "one plan peak memory" "$(peak_kib "$BENCH_BIN" once "$many")"
