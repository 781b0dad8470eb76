#!/bin/bash
# Media preparation against the standard tools, on the same files, side by
# side (best of BENCH_RUNS runs, default 2):
#   - the preparation of two sets of one "bd25" disc each from BENCH_BYTES
#     (default 4 GiB) of packages and a recovery distribution of
#     BENCH_PROGRAM_BYTES (default 70,708,036, the distributed size) in 128
#     files: set 1 gets the packages by rename, every disc folder its copies
#     of the distribution, its README, manifests and SHA256SUMS.txt, set 2 a
#     verified copy of set 1, and the pre-write reference lists every file;
#     everything is flushed to the device;
#   - cp -r of the same packages and distribution into two disc folders,
#     then sha256sum over both, and once more with the copies flushed
#     (sync FILE...), which the preparation always does.
# Before every run the sources are read once, so that every contender
# starts from the page cache. BENCH_BIN may point at a built media_bench,
# otherwise a Release build is made in build-bench.
# Goal: the preparation no slower than cp -r + sha256sum.
set -euo pipefail

bytes=${BENCH_BYTES:-4294967296}
program_bytes=${BENCH_PROGRAM_BYTES:-70708036}
runs=${BENCH_RUNS:-2}
bench_target=media_bench
source "$(dirname "$0")/common.sh"

src="$work/src"
echo "writing $bytes bytes of packages and $program_bytes bytes of programs in $work ..."
"$BENCH_BIN" fixture "$src" "$bytes" "$program_bytes"
warm() { find "$src" -type f -exec cat {} + >/dev/null; }

prepare() {
  rm -rf "$work/out" && mkdir "$work/out" && cp -al "$src/ARCHIV" "$work/out/ARCHIV" && warm
  seconds "$BENCH_BIN" prepare "$src" "$work/out"
}
copy_and_hash() {  # $1: "sync" to flush the copies as well
  rm -rf "$work/cp" && warm
  local flush=""
  [[ ${1:-} == sync ]] && flush="find '$work/cp' -type f -print0 | xargs -0 sync &&"
  seconds bash -c "
    for disc in '$work/cp/disk01' '$work/cp/sada02/disk01'; do
      mkdir -p \"\$disc\" && cp -r '$src/ARCHIV' '$src/dist/PROGRAM' '$src/dist/TOOLS' '$src/dist/LICENSES' \"\$disc\"/
    done && $flush
    find '$work/cp' -type f -print0 | xargs -0 sha256sum >/dev/null"
}
best() {  # the smallest of the numbers given
  printf '%s\n' "$@" | sort -g | head -1
}

t_prep=() t_cp=() t_cps=()
for ((i = 0; i < runs; i++)); do
  t_prep+=("$(prepare)")
  t_cp+=("$(copy_and_hash)")
  t_cps+=("$(copy_and_hash sync)")
done
p=$(best "${t_prep[@]}") c=$(best "${t_cp[@]}") cs=$(best "${t_cps[@]}")
[[ -f "$work/out/predzapisova-referencia.json" ]] || { echo "the preparation wrote no reference" >&2; exit 1; }

echo "== two sets, $(find "$work/out" -type f | wc -l) files, $(du -sb "$work/out" | cut -f1) bytes prepared"
printf '%-52s %8s s\n' "PrepareMedia, two sets (flushed)" "$p"
printf '%-52s %8s s\n' "cp -r into two disc folders + sha256sum" "$c"
printf '%-52s %8s s\n' "cp -r into two disc folders + sync + sha256sum" "$cs"
printf '%-52s %8s x   (goal <= 1)\n' "PrepareMedia / (cp -r + sha256sum)" "$(echo "scale=2; $p / $c" | bc)"
printf '%-52s %8s x\n' "PrepareMedia / (cp -r + sync + sha256sum)" "$(echo "scale=2; $p / $cs" | bc)"
