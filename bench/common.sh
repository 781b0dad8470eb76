# Shared parts of the benchmark scripts, sourced by them after they set
# bench_target (the benchmark program to build): the program built in
# Release unless BENCH_BIN names one, a temporary work folder removed on
# exit, and the timing and peak-memory probes.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
export VELLORAN_BENCH_PASSWORD=${VELLORAN_BENCH_PASSWORD:-bench-heslo}

if [[ -z "${BENCH_BIN:-}" ]]; then
  build="$root/build-bench"
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_BENCH=ON -DVELLORAN_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 "$bench_target" >/dev/null
  BENCH_BIN="$build/bench/$bench_target"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs "$@" and prints its wall time in seconds. Its standard output is
# discarded, and its error output too when bench_quiet is set.
seconds() {
  local start end
  start=$(date +%s.%N)
  if [[ -n "${bench_quiet:-}" ]]; then
    "$@" >/dev/null 2>&1
  else
    "$@" >/dev/null
  fi
  end=$(date +%s.%N)
  printf "%.2f" "$(echo "$end - $start" | bc)"
}

# The best wall time of "$@" over BENCH_RUNS runs (default 3), in seconds.
best_seconds() {
  local best="" t
  for ((run = 0; run < ${BENCH_RUNS:-3}; run++)); do
    t=$(seconds "$@")
    if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

peak_kib() {  # peak resident memory of "$@" in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# A tree of $2 small files below the new folder $1, 100 files per folder,
# with Slovak names.
make_many_entries() {
  mkdir -p "$1"
  python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "priečinok-%04d" % (i // 100))
    if i % 100 == 0:
        os.mkdir(d)
    with open(os.path.join(d, "súbor-%06d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 7))
PY
}
