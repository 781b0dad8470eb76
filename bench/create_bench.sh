#!/bin/bash
# The whole creation of an archive through the engine (scan and names, the
# source digest, split hashing, package writing and verification, the move
# into the output folder, media preparation with a small stand-in recovery
# distribution, publishing) against the standard-tool pipeline that does the
# same durable work on the same data, in one run:
#   tar --format=pax -cf P src && sha256sum P && cp P disc/ARCHIV/ && sync
#     && (cd disc && sha256sum -c SHA256SUMS.txt)
# (with age -p for PRIVATE), and the hashing floor: the bytes our mandated
# passes hash divided by OpenSSL's single-core SHA-256 rate measured now.
# Also the resumption of a job whose packages are all recorded (nothing is
# rewritten) and the peak memory of a creation (/usr/bin/time -v).
#
# BENCH_BYTES (default 2 GiB) scales the data: half of it one large file,
# half BENCH_FILES (default 100000) small files. BENCH_LIMIT is the package
# limit (default a third of the data, so that the large file is split).
# BENCH_BIN may point at a built create_bench, otherwise a Release build is
# made in build-bench.
set -euo pipefail

bytes=${BENCH_BYTES:-2147483648}
files=${BENCH_FILES:-100000}
bench_target=create_bench
source "$(dirname "$0")/common.sh"

random_bytes() {  # $1 bytes of incompressible data on standard output
  { openssl enc -aes-128-ctr -pass pass:velloran -nosalt -pbkdf2 </dev/zero 2>/dev/null || true; } | head -c "$1"
}

src="$work/data/zdroje"
mkdir -p "$src/male"
big=$((bytes / 2))
small=$(((bytes - big) / files))
random_bytes "$big" >"$src/velky.bin"
python3 - "$src/male" "$files" "$small" <<'PY'
import os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seed = os.urandom(size + n)
for i in range(n):
    d = os.path.join(root, "%04d" % (i // 1000))
    if i % 1000 == 0:
        os.mkdir(d)
    with open(os.path.join(d, "subor-%06d.txt" % i), "wb") as f:
        f.write(seed[i:i + size])
PY
limit=${BENCH_LIMIT:-$((bytes / 3 > 16384 ? (bytes / 3 < 4000000000 ? bytes / 3 : 4000000000) : 16384))}
total=$(du -sb --apparent-size "$src" | cut -f1)

dist="$work/distribucia"
mkdir -p "$dist/PROGRAM" "$dist/LICENSES" "$dist/TOOLS"
random_bytes 1048576 >"$dist/PROGRAM/VELLORAN-Windows.exe"
random_bytes 1048576 >"$dist/PROGRAM/VELLORAN-Linux.run"
random_bytes 65536 >"$dist/TOOLS/age-linux"
echo "licence" >"$dist/LICENSES/LICENSE.txt"

rate=$(openssl speed -seconds 3 -evp sha256 -bytes 1048576 2>/dev/null | awk '/^sha256/ {sub("k", "", $2); print $2 * 1000}')
cat "$src/velky.bin" >/dev/null
find "$src" -type f -exec cat {} + >/dev/null  # warm the page cache for every contender

echo "== data: $total bytes ($big in one file, $files files of $small bytes), package limit $limit"
printf '%-52s %10.0f MB/s\n' "OpenSSL SHA-256, one core (openssl speed -evp)" "$(echo "$rate / 1000000" | bc -l)"

# One creation through the engine, with its phases and peak memory.
ours() {  # $1 create|resume, $2 standard|private
  local out="$work/out-$1-$2"
  mkdir -p "$out"
  /usr/bin/time -v -o "$work/time.txt" "$BENCH_BIN" "$1" "$2" "$out" "$dist" "$limit" "$src" >"$work/phases.txt"
  packages=$(ls "$out/VELLORAN/disk01/ARCHIV" 2>/dev/null | wc -l)
  package_bytes=$(du -sb --apparent-size "$out/VELLORAN/disk01/ARCHIV" | cut -f1)
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  seconds_total=$(awk '/^total/ {print $2}' "$work/phases.txt")
  rm -rf "$out"
}

# Bytes hashed by the passes the creation must make, once each: the two
# source digests, the split file's parts, the writer's member digests and
# file digest, the verification's file digest and member digests, the
# copy's digest and read-back, the checksum list and the reference.
floor() {  # $1 package bytes; prints seconds at the measured rate
  echo "scale=2; (4 * $total + $big + 6 * $1) / $rate" | bc
}

for mode in standard private; do
  ours create "$mode"
  echo "== $mode: $packages packages, $package_bytes bytes"
  sed 's/^/   /' "$work/phases.txt"
  fresh=$seconds_total
  printf '%-52s %10s s\n' "engine, whole creation" "$fresh"
  printf '%-52s %10s s\n' "hashing floor (mandated passes / one core)" "$(floor "$package_bytes")"
  printf '%-52s %10s x\n' "  engine / floor (goal: at most 1.25)" "$(echo "scale=2; $fresh / $(floor "$package_bytes")" | bc)"
  printf '%-52s %10s MiB\n' "  peak memory" "$((peak / 1024))"

  disc="$work/disc"
  mkdir -p "$disc/ARCHIV"
  if [[ $mode == standard ]]; then
    P="$work/P.tar"
    pipeline=$(seconds bash -c "tar --format=pax -C '$work/data' -cf '$P' zdroje && sha256sum '$P' | sed 's| .*|  ARCHIV/P.tar|' >'$disc/SHA256SUMS.txt' && cp '$P' '$disc/ARCHIV/' && sync && (cd '$disc' && sha256sum -c SHA256SUMS.txt)")
    label="tar && sha256sum && cp && sync && sha256sum -c"
  else
    P="$work/P.tar.age"
    pipeline=$(seconds bash -c "python3 '$here/type_password.py' \"tar --format=pax -C '$work/data' -cf - zdroje | age -p -o '$P'\" && sha256sum '$P' | sed 's| .*|  ARCHIV/P.tar.age|' >'$disc/SHA256SUMS.txt' && cp '$P' '$disc/ARCHIV/' && sync && (cd '$disc' && sha256sum -c SHA256SUMS.txt)")
    label="tar | age -p && sha256sum && cp && sync && sha256sum -c"
  fi
  rm -rf "$disc" "$P"
  printf '%-52s %10s s\n' "$label" "$pipeline"
  printf '%-52s %10s x\n' "  engine / pipeline (goal with SHA instructions: 1)" "$(echo "scale=2; $fresh / $pipeline" | bc)"

  ours resume "$mode"
  echo "   resumption of a fully recorded job:"
  sed 's/^/   /' "$work/phases.txt"
  printf '%-52s %10s x\n' "  resumption / creation (goal: at most 0.6)" "$(echo "scale=2; $seconds_total / $fresh" | bc)"
  printf '%-52s %10s MiB\n' "  peak memory (both runs of the process)" "$((peak / 1024))"
done
