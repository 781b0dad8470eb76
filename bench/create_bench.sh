#!/bin/bash
# The whole creation of an archive through the engine (scan and names, the
# source digest, which also takes the digests of the parts of split files,
# package writing and verification, the move into the output folder (a
# copy only across file systems), media preparation with a small stand-in
# recovery distribution, publishing) beside the standard tools doing similar
# durable work on the same data, in one run. For every row: wall time, the
# bytes read and written (rchar/wchar through read and write calls,
# read/written to the storage; /proc/<pid>/io) and the bytes hashed.
#
# Our rows: one line per phase of the creation (the phase changes when the
# progress activity does; every SHA-256 update is counted) and the whole.
# Peers:
#   tar --format=pax -cf - | split, sha256sum of the pieces, sync;
#   dar with slices and a hash file per slice (dar offers md5, sha1 and
#     sha512, not SHA-256: sha512 is used), sync;
#   PRIVATE: tar -cf - | age -p (the passphrase typed through a
#     pseudo-terminal), sync;
#   the floor: one read and one write+fsync of the data (measured: find |
#     cat | dd conv=fsync) plus one SHA-256 pass at OpenSSL's single-core
#     rate measured now ("hashing floor").
# Also the resumption of a job whose packages are all recorded (nothing is
# rewritten) and the peak memory of a creation (/usr/bin/time -v). The goals
# are printed beside their figures: bytes hashed at most 3.2 times the data,
# PRIVATE at most 1.3 times STANDARD, a resumption at most 0.6 times its
# creation.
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

mb() { echo "scale=0; $1 / 1000000" | bc; }
row() {  # label seconds rchar wchar read written hashed(bytes or text)
  local hashed=$7
  [[ $hashed =~ ^[0-9]+$ ]] && hashed=$(mb "$hashed")
  printf '%-52s %8.2f %9s %9s %9s %9s %9s\n' "$1" "$2" "$(mb "$3")" "$(mb "$4")" "$(mb "$5")" "$(mb "$6")" "$hashed"
}
header() {
  printf '%-52s %8s %9s %9s %9s %9s %9s\n' "" "seconds" "rchar MB" "wchar MB" "read MB" "write MB" "hashed MB"
}

# One creation through the engine, with its phases and peak memory.
ours() {  # $1 create|resume, $2 standard|private
  local out="$work/out-$1-$2"
  mkdir -p "$out"
  /usr/bin/time -v -o "$work/time.txt" "$BENCH_BIN" "$1" "$2" "$out" "$dist" "$limit" "$src" >"$work/phases.txt"
  packages=$(ls "$out/VELLORAN/disk01/ARCHIV" 2>/dev/null | wc -l)
  package_bytes=$(du -sb --apparent-size "$out/VELLORAN/disk01/ARCHIV" | cut -f1)
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  seconds_total=$(awk '/^total/ {print $2}' "$work/phases.txt")
  hashed_total=$(awk '/^hashed-bytes/ {print $2}' "$work/phases.txt")
  read -r io_rchar io_wchar io_read io_write < <(awk '/^io-bytes/ {print $2, $3, $4, $5}' "$work/phases.txt")
  rm -rf "$out"
}

# A peer pipeline: prints its row; $1 label, $2 the shell command.
peer() {
  local t r w rb wb
  read -r t r w rb wb < <(python3 "$here/io_run.py" "$2")
  row "$1" "$t" "$r" "$w" "$rb" "$wb" "${3:-0}"
}

hash_floor=$(echo "scale=2; $total / $rate" | bc)
for mode in standard private; do
  ours create "$mode"
  echo "== $mode: $packages packages, $package_bytes bytes"
  grep -v '^\(total\|data\|hashed-bytes\|io-bytes\) ' "$work/phases.txt" | sed 's/^/   /'
  fresh=$seconds_total
  header
  row "engine, whole creation" "$fresh" "$io_rchar" "$io_wchar" "$io_read" "$io_write" "$hashed_total"
  printf '%-52s %8.2f\n' "  its hashing alone at one core (hashed / rate)" "$(echo "scale=2; $hashed_total / $rate" | bc)"
  printf '%-52s %8.2f x\n' "  hashed / data (goal: at most 3.2)" "$(echo "scale=2; $hashed_total / $total" | bc)"
  if [[ $mode == standard ]]; then
    standard_seconds=$fresh
  else
    printf '%-52s %8.2f x\n' "  PRIVATE / STANDARD (goal: at most 1.3)" "$(echo "scale=2; $fresh / $standard_seconds" | bc)"
  fi
  printf '%-52s %8s MiB\n' "  peak memory" "$((peak / 1024))"

  peers="$work/peers"
  mkdir -p "$peers"
  if [[ $mode == standard ]]; then
    peer "tar | split, sha256sum of the pieces, sync" \
      "tar --format=pax -C '$work/data' -cf - zdroje | split -b $limit - '$peers/P.tar.' && sha256sum '$peers'/P.tar.* >'$peers/SHA256SUMS.txt' && sync" \
      "$total"
    rm -rf "$peers"/*
    if command -v dar >/dev/null; then
      peer "dar, slices with sha512 files, sync" \
        "dar -Q -c '$peers/P' -R '$src' -s $limit -3 sha512 >/dev/null 2>&1 && sync" "$total"
    else
      echo "   (dar is not installed: apt-get install dar)"
    fi
  else
    peer "tar | age -p (scrypt), sync" \
      "python3 '$here/type_password.py' \"tar --format=pax -C '$work/data' -cf - zdroje | age -p -o '$peers/P.tar.age'\" && sync" \
      "0"
  fi
  rm -rf "$peers"
  # The floor: the data read once and written once with an fsync (timed),
  # and hashed once at the single-core rate (computed).
  mkdir -p "$work/floor"
  read -r ft fr fw frb fwb < <(python3 "$here/io_run.py" \
    "cd '$src' && find . -type f -print0 | xargs -0 cat | dd of='$work/floor/data' bs=1M conv=fsync status=none")
  rm -rf "$work/floor"
  row "physical floor: one read, one write+fsync" "$ft" "$fr" "$fw" "$frb" "$fwb" "0"
  row "hashing floor: one SHA-256 pass at one core" "$hash_floor" 0 0 0 0 "$total"
  floor=$(echo "scale=2; $ft + $hash_floor" | bc)
  row "floor: both, one after the other" "$floor" "$fr" "$fw" "$frb" "$fwb" "$total"
  printf '%-52s %8.2f x\n' "  engine / floor" "$(echo "scale=2; $fresh / $floor" | bc)"

  ours resume "$mode"
  echo "   resumption of a fully recorded job:"
  grep -v '^\(total\|data\|hashed-bytes\|io-bytes\) ' "$work/phases.txt" | sed 's/^/   /'
  header
  row "engine, resumption" "$seconds_total" "$io_rchar" "$io_wchar" "$io_read" "$io_write" "$hashed_total"
  printf '%-52s %8.2f x\n' "  resumption / creation (goal: at most 0.6)" "$(echo "scale=2; $seconds_total / $fresh" | bc)"
  printf '%-52s %8s MiB\n' "  peak memory (both runs of the process)" "$((peak / 1024))"
done
