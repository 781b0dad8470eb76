#!/bin/bash
# The portable launcher: payload size, unpacking against tar, --diagnose
# and the start to the home screen, in one run.
#
# Builds the static main program and launcher and the runtime payload
# (unless BENCH_RUN and BENCH_PAYLOAD name a VELLORAN-Linux.run and its
# payload.tar.gz; BENCH_BUILD chooses the build folder), then prints, best
# of BENCH_RUNS runs (default 3), all in one temporary folder of one file
# system (TMPDIR):
#   - the payload: compressed bytes, unpacked bytes, files;
#   - VELLORAN-Linux.run --extract-runtime beside tar -xzf of the same
#     payload.tar.gz (goal: within 1.2 x of tar);
#   - VELLORAN-Linux.run --diagnose (unpacking, configuration, the Python/GTK
#     probe and Zenity, removal);
#   - the start to the home screen: from starting VELLORAN-Linux.run without
#     arguments until the window "VELLORAN 0.9.0" is shown (xdotool), which
#     is then closed with Escape.
# Without DISPLAY the script starts an Xvfb of its own for the last two.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${BENCH_RUNS:-3}

if [[ -z "${BENCH_RUN:-}" || -z "${BENCH_PAYLOAD:-}" ]]; then
  build=${BENCH_BUILD:-"$root/build-bench-static"}
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_STATIC=ON -DVELLORAN_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 velloran >/dev/null
  BENCH_PAYLOAD="$build/runtime/payload.tar.gz"
  BENCH_RUN="$build/runtime/VELLORAN-Linux.run"
  mkdir -p "$build/runtime"
  VELLORAN_LAUNCHER_BUILD=$build VELLORAN_LAUNCHER_PAYLOAD=$BENCH_PAYLOAD VELLORAN_JOBS=2 \
    "$root/scripts/build-launcher.sh" "$build/shell/velloran" "$BENCH_RUN" >/dev/null
fi
for tool in xdotool Xvfb bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh --with-tests)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-launcher-bench-XXXXXX")
server=""
launcher=""
cleanup() {
  [[ -n $launcher ]] && kill "$launcher" 2>/dev/null || true
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  server=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$work/display")"
fi
export TMPDIR=$work

now() { date +%s.%N; }
best() {  # the best of the times given
  printf '%s\n' "$@" | sort -g | head -1
}

# One timed run of "$@"; prints seconds.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  echo "$end - $start" | bc
}

cat "$BENCH_RUN" "$BENCH_PAYLOAD" >/dev/null  # both read from the page cache
compressed=$(stat -c %s "$BENCH_PAYLOAD")
read -r files unpacked < <(tar -tvzf "$BENCH_PAYLOAD" | awk '{n++; s += $3} END {print n, s}')

t_ours=() t_tar=() t_diag=() t_home=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/ours" "$work/tar"
  sync
  t_ours+=("$(timed "$BENCH_RUN" --extract-runtime "$work/ours")")
  mkdir "$work/tar"
  sync
  t_tar+=("$(timed tar -xzf "$BENCH_PAYLOAD" -C "$work/tar")")
  rm -rf "$work/ours" "$work/tar"
  sync
  t_diag+=("$(timed "$BENCH_RUN" --diagnose)")

  start=$(now)
  "$BENCH_RUN" >/dev/null 2>"$work/home.err" &
  launcher=$!
  window=$(timeout 120 xdotool search --sync --onlyvisible --name '^VELLORAN 0\.9\.0$' | head -1)
  end=$(now)
  t_home+=("$(echo "$end - $start" | bc)")
  xdotool windowfocus --sync "$window" key Escape
  wait "$launcher" || { echo "the launcher failed:" >&2; cat "$work/home.err" >&2; exit 1; }
  launcher=""
done

ours=$(best "${t_ours[@]}")
tar=$(best "${t_tar[@]}")
echo "== runtime payload: $compressed bytes compressed, $unpacked bytes unpacked, $files files"
printf '%-46s %8.2f s\n' "VELLORAN-Linux.run --extract-runtime" "$ours"
printf '%-46s %8.2f s\n' "tar -xzf payload.tar.gz" "$tar"
printf '%-46s %8.2f x   (goal <= 1.2)\n' "unpacking time / tar time" "$(echo "scale=3; $ours / $tar" | bc)"
printf '%-46s %8.2f s\n' "VELLORAN-Linux.run --diagnose" "$(best "${t_diag[@]}")"
printf '%-46s %8.2f s\n' "start to home screen" "$(best "${t_home[@]}")"
