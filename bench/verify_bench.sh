#!/bin/bash
# Disc check throughput and memory against the standard tools.
#
# Builds the main program and the fixture program (unless BENCH_PROGRAM and
# BENCH_BIN point at them; BENCH_BUILD chooses the build folder), prepares
# one disc folder of BENCH_BYTES (default 4 GiB) with its pre-write
# reference in a temporary folder, warms the page cache and prints side by
# side (best of BENCH_RUNS runs, default 2):
#   - the program's check of the folder against the reference
#     (velloran --check-archive; a folder copy ends as diagnostic_pass with
#     status 2, which is what a successful run of it looks like);
#   - sha256sum -c SHA256SUMS.txt in the disc folder;
#   - openssl dgst -sha256 over every file of the disc folder (the hashing
#     floor);
# and the check's peak memory (/usr/bin/time -v) beside the size of the
# reference it holds.
# Goals: at least 2x faster than sha256sum, within 1.2x of openssl dgst,
# peak memory under 64 MiB plus the reference.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bytes=${BENCH_BYTES:-4294967296}
runs=${BENCH_RUNS:-2}

if [[ -z "${BENCH_BIN:-}" || -z "${BENCH_PROGRAM:-}" ]]; then
  build=${BENCH_BUILD:-"$root/build-bench"}
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_BENCH=ON -DVELLORAN_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 verify_bench velloran >/dev/null
  BENCH_BIN="$build/bench/verify_bench"
  BENCH_PROGRAM="$build/shell/velloran"
fi
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-verify-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "preparing a disc folder of $bytes bytes in $work ..."
"$BENCH_BIN" prepare "$work" "$bytes"
out="$work/out"
disc="$out/disk01"
reference="$out/predzapisova-referencia.json"
mapfile -t files < <(find "$disc" -type f | sort)
cat "${files[@]}" >/dev/null  # every contender reads from the page cache

# The program's check; its status 2 (diagnostic_pass) is the expected end.
check() {
  rm -f "$work/protokol.json"
  local status=0
  "$BENCH_PROGRAM" --check-archive "$work/protokol.json" "$reference" "$disc" >"$work/check.out" 2>"$work/check.err" ||
    status=$?
  if [[ $status -ne 2 ]] || ! grep -q '^Kontrola: diagnostic_pass ' "$work/check.out"; then
    echo "the check did not pass (status $status):" >&2
    cat "$work/check.out" "$work/check.err" >&2
    return 1
  fi
}
sums() { (cd "$disc" && sha256sum --quiet -c SHA256SUMS.txt); }
dgst() { openssl dgst -sha256 "${files[@]}" >/dev/null; }

best() {  # the best wall time of "$@" over the runs, in seconds
  local best="" start end t
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  printf "%.2f" "$best"
}

total=$(du -cb "${files[@]}" | tail -1 | cut -f1)
t_check=$(best check)
t_sums=$(best sums)
t_dgst=$(best dgst)
mib_s() { echo "scale=0; $total / 1048576 / $1" | bc; }

# The check ends with status 2 here (see check above).
peak=$( (/usr/bin/time -v "$BENCH_PROGRAM" --check-archive "$work/peak.json" "$reference" "$disc" 2>&1 >/dev/null ||
  true) | awk -F': ' '/Maximum resident set size/ {print $2}')
ref_kib=$(($(stat -c %s "$reference") / 1024))

echo "== disc folder: ${#files[@]} files, $total bytes"
printf '%-42s %8s s %6s MiB/s\n' "velloran --check-archive (reference)" "$t_check" "$(mib_s "$t_check")"
printf '%-42s %8s s %6s MiB/s\n' "sha256sum -c SHA256SUMS.txt" "$t_sums" "$(mib_s "$t_sums")"
printf '%-42s %8s s %6s MiB/s\n' "openssl dgst -sha256, every file" "$t_dgst" "$(mib_s "$t_dgst")"
printf '%-42s %8s x   (goal >= 2)\n' "sha256sum time / check time" "$(echo "scale=2; $t_sums / $t_check" | bc)"
printf '%-42s %8s x   (goal <= 1.2)\n' "check time / openssl time" "$(echo "scale=2; $t_check / $t_dgst" | bc)"
printf '%-42s %8s KiB (goal < 65536 + reference %s KiB)\n' "check peak memory" "$peak" "$ref_kib"
