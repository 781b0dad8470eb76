#!/bin/bash
# The repair data of one disc (OPRAVA: PAR2 2.0) and its repair, beside
# Debian's par2 (par2cmdline) on the same data in one run. Rows, each with
# wall time and peak memory (/usr/bin/time -v):
#   - our recovery data at 5 % and at 10 % (the whole OPRAVA folder of a
#     disc: checksums, recovery slices, writing and reading back);
#   - par2 create with the same slice size and recovery slice count
#     (OMP_WAIT_POLICY=PASSIVE, as par2's OpenMP threads otherwise spin);
#   - the SHA-256 floor: openssl dgst -sha256 over the data on one core and
#     one process per file on every core;
#   - the repair of damage that spoils as many slices as the 5 % set has
#     recovery slices, ours (into a new folder) and par2 repair (in place),
#     both from our 5 % set.
# The load average is printed before and after: the machine may be shared,
# so the figures are ratios within this run.
#
# BENCH_BYTES (default 1 GiB) of incompressible data in BENCH_FILES
# (default 8) package-like files; BENCH_BUDGET sets the bytes of recovery
# slices per pass (default: half of the available memory, as a job uses).
# BENCH_PERCENTS (default "5 10") are the shares made; BENCH_PAR2_CREATE=0
# and BENCH_PAR2_REPAIR=0 leave the par2 rows out (at 4.7 GB on a shared
# machine they take an hour or more). BENCH_BIN may point at a built
# par2_bench, otherwise a Release build is made in build-bench.
set -euo pipefail

bytes=${BENCH_BYTES:-1073741824}
files=${BENCH_FILES:-8}
bench_target=par2_bench
source "$(dirname "$0")/common.sh"
command -v par2 >/dev/null || { echo "par2 is missing: apt-get install par2" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }
bytes=$(printf "%.0f" "$bytes")  # 4.7e9 is accepted as well

disc="$work/disk01"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "preparing $bytes bytes in $files files in $disc ..."
"$BENCH_BIN" prepare "$disc" "$bytes" "$files"
mapfile -t data < <(cd "$disc" && find ARCHIV -type f | sort)
cat "${data[@]/#/$disc/}" >/dev/null  # every contender reads from the page cache

# Runs "$@" once under /usr/bin/time -v; sets wall (seconds), peak (MiB) and
# out (its standard output).
timed() {
  local log="$work/time.log"
  out=$(/usr/bin/time -v "$@" 2>"$log") || { cat "$log" >&2; return 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%d", $2 / 1024}' "$log")
  echo "  $(date +%T) $1 ${2:-}: ${wall} s, ${peak} MiB"  # progress of a long run
}

row() { printf "%-44s %9.2f s %8s MiB   %s\n" "$1" "$2" "$3" "${4:-}"; }

ours() {  # $1 percent: our OPRAVA of the disc, made anew
  rm -rf "$disc/OPRAVA"
  timed "$BENCH_BIN" create "$disc" "$1" ${BENCH_BUDGET:+"$BENCH_BUDGET"}
  read -r slice blocks slices passes <<<"$out"
}

par2_create() {  # $1 percent, with our slice size and count
  rm -rf "$disc/PAR2"
  mkdir "$disc/PAR2"
  timed env OMP_WAIT_POLICY=PASSIVE par2 create -q -q -s"$slice" -c"$blocks" -n1 -B "$disc" "$disc/PAR2/x.par2" \
    "${data[@]/#/$disc/}"
  rm -rf "$disc/PAR2"
}

declare -A results
percents=${BENCH_PERCENTS:-5 10}
for percent in $percents; do
  ours "$percent"
  results[ours$percent]="$wall $peak"
  results[shape$percent]="$slice $blocks $slices $passes"
  if [[ ${BENCH_PAR2_CREATE:-1} != 0 ]]; then
    par2_create "$percent"
    results[par2$percent]="$wall $peak"
  fi
done

timed openssl dgst -sha256 "${data[@]/#/$disc/}"
results[sha1]="$wall $peak"
timed sh -c "printf '%s\n' \"\$@\" | xargs -P $(nproc) -n 1 openssl dgst -sha256" sh "${data[@]/#/$disc/}"
results[shaN]="$wall $peak"

# Damage: one byte in every step-th slice of the files in name order, as
# many slices as the 5 % set has recovery slices.
[[ ${percents##* } == 5 ]] || ours 5  # the last set made is the 5 % set
python3 - "$disc" "$slice" "$blocks" "$slices" "${data[@]}" <<'PY'
import os, sys
disc, slice_size, want, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
step, damaged, index = max(1, total // want), 0, 0
for name in sys.argv[5:]:
    path = os.path.join(disc, name)
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        for offset in range(0, size, slice_size):
            if index % step == 0 and damaged < want:
                f.seek(offset + min(100, size - offset - 1))
                b = f.read(1)
                f.seek(-1, 1)
                f.write(bytes([b[0] ^ 0x5A]))
                damaged += 1
            index += 1
PY
timed "$BENCH_BIN" repair "$disc" opravene
results[repair]="$wall $peak"
repaired=$out
rm -rf "$work/opravene"
if [[ ${BENCH_PAR2_REPAIR:-1} != 0 ]]; then
  timed env OMP_WAIT_POLICY=PASSIVE par2 repair -q -q -B "$disc" "$disc/OPRAVA/oprava.par2"
  results[par2repair]="$wall $peak"
fi

echo
echo "data: $bytes bytes in $files files; load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for percent in $percents; do
  read -r slice blocks slices passes <<<"${results[shape$percent]}"
  read -r w p <<<"${results[ours$percent]}"
  row "ours, recovery data at $percent %" "$w" "$p" "slice $slice B, $slices input slices, $blocks recovery, $passes pass(es)"
  if [[ -n "${results[par2$percent]:-}" ]]; then
    read -r w2 p2 <<<"${results[par2$percent]}"
    row "par2 create -s$slice -c$blocks" "$w2" "$p2" "$(echo "scale=1; $w2 / $w" | bc)x our time"
  fi
done
read -r w p <<<"${results[sha1]}"
row "openssl dgst -sha256, one core" "$w" "$p" "SHA-256 floor"
read -r w p <<<"${results[shaN]}"
row "openssl dgst -sha256, $(nproc) processes" "$w" "$p"
read -r w p <<<"${results[repair]}"
row "ours, repair of $repaired damaged slices" "$w" "$p"
if [[ -n "${results[par2repair]:-}" ]]; then
  read -r w2 p2 <<<"${results[par2repair]}"
  row "par2 repair of the same damage" "$w2" "$p2" "$(echo "scale=1; $w2 / $w" | bc)x our time"
fi
