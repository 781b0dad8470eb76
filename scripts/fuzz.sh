#!/usr/bin/env bash
# Runs the fuzz targets: builds them with clang's libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS seconds, at most
# VELLORAN_FUZZ_JOBS targets at a time (default: half the processors). Each
# target starts from its committed seeds (fuzz/corpus/<target>, copied, never
# written) plus whatever earlier runs kept in build/fuzz/corpus/<target>.
# Prints per target the executions, the coverage (libFuzzer's cov and ft at
# the end), the corpus size and the outcome; inputs that failed are kept in
# build/fuzz/findings/<target>/ and the log in build/fuzz/<target>.log.
# Exits 1 when any target found something.
#
#   scripts/fuzz.sh SECONDS [TARGET...]      e.g. scripts/fuzz.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
cpus=$(nproc)
parallel=${VELLORAN_FUZZ_JOBS:-$((cpus > 1 ? cpus / 2 : 1))}
build=build/fuzz

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(find fuzz -maxdepth 1 -type f -name '*_fuzz.cc' -printf '%f\n' | sed 's/\.cc$//' | sort)
fi

# Only the targets and the libraries they link are built: the program, the
# screens and the launcher are not fuzzed.
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLORAN_FUZZ=ON >/dev/null
ninja -C "$build" -j"${VELLORAN_BUILD_JOBS:-$cpus}" "${targets[@]}" >/dev/null

run() {  # one target; its summary line goes to $build/<target>.summary
  local name=$1 corpus="$build/corpus/$1" findings="$build/findings/$1" log="$build/$1.log" status=0
  mkdir -p "$corpus" "$findings"
  if [[ -d fuzz/corpus/$name ]]; then cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true; fi
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  local execs cov ft units outcome
  execs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  units=$(find "$corpus" -type f | wc -l)
  outcome="no findings"
  if [[ $status -ne 0 ]]; then
    outcome="FOUND (status $status): $(find "$findings" -type f -printf '%f ' | head -c 200)"
  fi
  printf '%-24s %12s %7s %8s %8s   %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$outcome" \
    >"$build/$name.summary"
  return "$status"
}

echo "== fuzzing ${#targets[@]} targets for $seconds s each, $parallel at a time"
failed=0
pids=()
names=()
wait_one() {  # waits for the oldest running target
  if ! wait "${pids[0]}"; then
    failed=$((failed + 1))
    tail -n 40 "$build/${names[0]}.log"
  fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for name in "${targets[@]}"; do
  [[ ${#pids[@]} -ge $parallel ]] && wait_one
  run "$name" &
  pids+=($!)
  names+=("$name")
done
while [[ ${#pids[@]} -gt 0 ]]; do wait_one; done

printf '%-24s %12s %7s %8s %8s   %s\n' target executions cov ft corpus outcome
for name in "${targets[@]}"; do cat "$build/$name.summary"; done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
