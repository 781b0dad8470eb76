#!/bin/bash
# Package writer and planner throughput against the standard tools, on the
# same data, side by side:
#   - writing STANDARD packages (scan, plan, hash split files, write with the
#     file's SHA-256 on the fly) vs tar --format=pax -cf - | sha256sum;
#   - writing PRIVATE packages vs tar -cf - | age -p, the same kind of
#     encryption (an scrypt passphrase recipient of work factor 18), with the
#     passphrase typed into age through a pseudo-terminal. Every package is
#     a self-contained age file, so our writer pays one scrypt per package
#     file and the reference one for its single file. A row with an X25519
#     recipient (age -r, no scrypt at all) shows the bare encryption speed;
#   - scan + archive names + plan over many entries vs find -printf, with
#     the peak memory of both (/usr/bin/time -v) and per entry.
# BENCH_BYTES (default 2 GiB) scales the data tree, BENCH_ENTRIES (default
# 1000000) the many-entries tree; BENCH_BIN may point at a built
# writer_bench, otherwise a Release build is made in build-bench.
set -euo pipefail

bytes=${BENCH_BYTES:-2147483648}
entries=${BENCH_ENTRIES:-1000000}
bench_target=writer_bench
bench_quiet=1
source "$(dirname "$0")/common.sh"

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
printf '%-48s %8s s\n' "tar -cf - | age -p (scrypt, one file)" \
  "$(seconds python3 "$here/type_password.py" "tar --format=pax -C '$work/data' -cf - strom | age -p -o '$work/ref.age'")"
[[ -s "$work/ref.age" ]] || { echo "age -p wrote nothing" >&2; exit 1; }
rm -f "$work/ref.age"
printf '%-48s %8s s\n' "tar -cf - | age -r X25519 (no scrypt)" \
  "$(seconds bash -c "tar --format=pax -C '$work/data' -cf - strom | age -r '$recipient' >'$work/ref.age'")"
rm -f "$work/ref.age"
rm -rf "$work/data"

many="$work/many/strom"
make_many_entries "$many" "$entries"
find "$many" >/dev/null  # warm the inode cache
count=$(find "$many" | wc -l)
echo "== many entries: $count entries"
ours=$(seconds "$BENCH_BIN" plan "$many")
theirs=$(seconds find "$many" -printf '%s %T@\n')
printf '%-48s %8s s\n' "scan + names + plan" "$ours"
printf '%-48s %8s s\n' "find -printf '%s %T@'" "$theirs"
printf '%-48s %8s x\n' "  time ratio (goal: at most 3)" "$(echo "scale=2; $ours / $theirs" | bc)"
"$BENCH_BIN" plan "$many" 2>&1 | sed 's/^/   /'
ours_kib=$(peak_kib "$BENCH_BIN" plan "$many")
printf '%-48s %8s KiB\n' "scan + names + plan peak memory" "$ours_kib"
printf '%-48s %8s KiB\n' "find -printf peak memory" "$(peak_kib find "$many" -printf '%s %T@\n')"
printf '%-48s %8s B\n' "  peak memory per entry (goal: under 1024)" "$((ours_kib * 1024 / count))"
