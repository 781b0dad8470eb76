#!/bin/bash
# The reading of a disc's own checksum list (the check without a pre-write
# reference) at two list sizes, against sort on the same list.
#
# Builds the benchmark program (unless BENCH_BIN points at one), prepares a
# disc folder whose SHA256SUMS.txt lists BENCH_LINES (default 100000) and
# then four times as many further files, once in path order as the creation
# writes it and once shuffled, and prints for each the processor time (user
# plus system, the best of BENCH_RUNS runs, default 5) of:
#   - the reading of the expected list alone;
#   - the whole check of the disc without reference (the list, the walk,
#     and a missing-file issue for every listed file not on the disc);
#   - LC_ALL=C sort -u -k2,2 of the same list (sorted and deduplicated by
#     path: the work of the reading without its validation);
# then the ratio of the larger list's time to the smaller's. Processor time
# rather than wall time, so that other work on a shared machine does not
# decide the ratio.
# Goal: the larger list within 5x of the smaller one.
set -euo pipefail

lines=${BENCH_LINES:-100000}
bench_target=checksum_list_bench
source "$(dirname "$0")/common.sh"
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }

cpu_seconds() {  # the least user plus system time of "$@" over the runs
  local best="" t
  for ((run = 0; run < ${BENCH_RUNS:-5}; run++)); do
    /usr/bin/time -o "$work/time" -f "%U %S" "$@" >/dev/null 2>&1
    t=$(awk '{printf "%.2f", $1 + $2}' "$work/time")
    if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

declare -A took
for order in sorted shuffled; do
  for n in "$lines" $((4 * lines)); do
    dir="$work/$order-$n"
    mkdir "$dir"
    "$BENCH_BIN" prepare "$dir" "$n" "$order"
    disc="$dir/out/disk01"
    cat "$disc/SHA256SUMS.txt" >/dev/null  # every contender reads from the page cache
    echo "== $order SHA256SUMS.txt: $(wc -l <"$disc/SHA256SUMS.txt") lines, $(stat -c %s "$disc/SHA256SUMS.txt") bytes"
    took[list-$order-$n]=$(cpu_seconds "$BENCH_BIN" list "$disc")
    took[check-$order-$n]=$(cpu_seconds "$BENCH_BIN" check "$disc")
    printf '%-44s %8s s\n' "expected list" "${took[list-$order-$n]}"
    printf '%-44s %8s s\n' "check without reference" "${took[check-$order-$n]}"
    printf '%-44s %8s s\n' "sort -u -k2,2 of the list" "$(cpu_seconds env LC_ALL=C sort -u -k2,2 "$disc/SHA256SUMS.txt")"
    rm -rf "$dir"
  done
done

big=$((4 * lines))
echo "== $big lines against $lines (goal <= 5x)"
for what in list check; do
  for order in sorted shuffled; do
    printf '%-44s %8s x\n' "$what, $order" "$(echo "scale=2; ${took[$what-$order-$big]} / ${took[$what-$order-$lines]}" | bc)"
  done
done
