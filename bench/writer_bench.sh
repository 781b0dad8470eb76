#!/bin/bash
# Package writer and planner throughput against the standard tools, on the
# same data, side by side:
#   - writing STANDARD packages (scan, plan, hash split files, write with the
#     file's SHA-256 on the fly) vs tar --format=pax -cf - | sha256sum;
#   - writing PRIVATE packages vs tar -cf - | age -r (an X25519 key made by
#     age-keygen, so the reference needs no terminal; our writer pays one
#     scrypt key of work factor 18 per package on top);
#   - scan + archive names + plan over many entries vs find -printf, with
#     the peak memory of both (/usr/bin/time -v).
# BENCH_BYTES (default 2 GiB) scales the data tree, BENCH_ENTRIES (default
# 200000) the many-entries tree; BENCH_BIN may point at a built
# writer_bench, otherwise a Release build is made in build-bench.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bytes=${BENCH_BYTES:-2147483648}
entries=${BENCH_ENTRIES:-200000}
export VELLORAN_BENCH_PASSWORD=${VELLORAN_BENCH_PASSWORD:-bench-heslo}

if [[ -z "${BENCH_BIN:-}" ]]; then
  build="$root/build-bench"
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_BENCH=ON -DVELLORAN_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 writer_bench >/dev/null
  BENCH_BIN="$build/bench/writer_bench"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() {  # runs "$@", prints the wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  printf "%.2f" "$(echo "$end - $start" | bc)"
}

peak_kib() {  # peak resident memory of "$@" in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

random_bytes() {  # $1 bytes of incompressible data on standard output
  { openssl enc -aes-128-ctr -pass pass:velloran -nosalt -pbkdf2 </dev/zero 2>/dev/null || true; } | head -c "$1"
}

# The data tree: 60 % in 16 MiB files, the rest in one file that is split
# over two packages of BENCH_LIMIT (default: a third of the data, at least
# 16384) and 1000 small files.
src="$work/data/strom"
mkdir -p "$src/male"
big=$((bytes * 4 / 10))
medium=$((bytes - big))
n=$((medium / 16777216))
for ((i = 0; i < n; i++)); do random_bytes 16777216 >"$src/subor-$i.bin"; done
random_bytes "$big" >"$src/velky.bin"
for ((i = 0; i < 1000; i++)); do random_bytes 3000 >"$src/male/$i.txt"; done
limit=${BENCH_LIMIT:-$((bytes / 3 > 16384 ? (bytes / 3 < 4000000000 ? bytes / 3 : 4000000000) : 16384))}
total=$(du -sb "$src" | cut -f1)
cat "$src"/*.bin >/dev/null  # warm the page cache for every contender

echo "== data tree: $total bytes, package limit $limit"
mkdir "$work/std"
printf '%-48s %8s s\n' "writer, STANDARD packages" "$(seconds "$BENCH_BIN" write standard "$src" "$work/std" "$limit")"
echo "   $(ls "$work/std" | wc -l) packages, $(du -sb "$work/std" | cut -f1) bytes"
rm -rf "$work/std"
printf '%-48s %8s s\n' "tar --format=pax -cf - | sha256sum" \
  "$(seconds bash -c "tar --format=pax -C '$work/data' -cf - strom | sha256sum")"

age-keygen -o "$work/key.txt" 2>/dev/null
recipient=$(age-keygen -y "$work/key.txt")
mkdir "$work/priv"
printf '%-48s %8s s\n' "writer, PRIVATE packages" "$(seconds "$BENCH_BIN" write private "$src" "$work/priv" "$limit")"
echo "   $(ls "$work/priv" | wc -l) packages, $(du -sb "$work/priv" | cut -f1) bytes"
rm -rf "$work/priv"
printf '%-48s %8s s\n' "tar -cf - | age -r X25519 > file" \
  "$(seconds bash -c "tar --format=pax -C '$work/data' -cf - strom | age -r '$recipient' >'$work/ref.age'")"
rm -f "$work/ref.age"
rm -rf "$work/data"

# The many-entries tree: 100 files per folder.
many="$work/many/strom"
mkdir -p "$many"
python3 - "$many" "$entries" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "priečinok-%04d" % (i // 100))
    if i % 100 == 0:
        os.mkdir(d)
    with open(os.path.join(d, "súbor-%06d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 7))
PY
find "$many" >/dev/null  # warm the inode cache
echo "== many entries: $(find "$many" | wc -l) entries"
printf '%-48s %8s s\n' "scan + names + plan" "$(seconds "$BENCH_BIN" plan "$many")"
printf '%-48s %8s s\n' "find -printf '%s %T@'" "$(seconds find "$many" -printf '%s %T@\n')"
printf '%-48s %8s KiB\n' "scan + names + plan peak memory" "$(peak_kib "$BENCH_BIN" plan "$many")"
printf '%-48s %8s KiB\n' "find -printf peak memory" "$(peak_kib find "$many" -printf '%s %T@\n')"
