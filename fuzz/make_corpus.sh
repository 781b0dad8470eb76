#!/bin/bash
# Rebuilds the seed corpora committed under fuzz/corpus/<target>/. Run by
# hand when a format changes; the test and fuzz commands only read them.
#   - archives of a tiny tree made by GNU tar (posix, gnu, ustar, and sparse
#     files in GNU and pax form) and by bsdtar (pax, ustar);
#   - older archives' TAR streams with and without their manifest, by GNU
#     tar and bsdtar, for the legacy extraction;
#   - a PAR2 recovery volume made by par2 (par2cmdline);
#   - a file encrypted by `age -p` (the passphrase typed through a
#     pseudo-terminal; age -p always uses its normal work factor);
#   - what fuzz_seeds writes with the program's own writers (packages, an
#     age file at the work factor the target decrypts, metadata records);
#   - valid and invalid JSON of every metadata record and stored times;
#   - documents for the strict JSON reader and path lists for the path rules.
# fuzz_seeds comes from the fuzz build (build/fuzz, made here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="$root/fuzz/corpus"
build="$root/build/fuzz"

if [[ ! -x "$build/fuzz/fuzz_seeds" ]]; then
  CC=clang-19 CXX=clang++-19 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLORAN_FUZZ=ON >/dev/null
  ninja -C "$build" fuzz_seeds
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"
for t in age_decrypt json_strict legacy_extract metadata package_reader par2 path_rules tar_reader; do
  mkdir -p "$corpus/${t}_fuzz"
done

# Reproducible archives: fixed owner and times, 512-byte records, and in
# pax form no access or change times and no process ids in header names.
gnutar() {
  local pax=()
  [[ $1 == --format=posix ]] && pax=(--pax-option=delete=atime,delete=ctime,exthdr.name=%d/PaxHeaders/%f)
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@1700000000 -b 1 "${pax[@]}" "$@"
}

# --- archives of a tiny tree -------------------------------------------------
tree="$work/strom"
long="dlhý priečinok $(printf 'p%.0s' {1..60})/$(printf 's%.0s' {1..70}).txt"
mkdir -p "$tree/koreň/prázdny" "$(dirname "$tree/koreň/$long")"
printf 'Príliš žluťoučký kôň\n' >"$tree/koreň/žltý kôň.txt"
printf 'long name\n' >"$tree/koreň/$long"
: >"$tree/koreň/prázdny.txt"
ln -s "žltý kôň.txt" "$tree/koreň/odkaz"
stamp() { find "$1" -depth -exec touch -h -d @1700000000 {} +; }  # fixed times for bsdtar
stamp "$tree"
t="$corpus/tar_reader_fuzz"
for format in posix gnu ustar; do
  gnutar --format="$format" -C "$tree" -cf "$t/gnu-$format.tar" koreň
done
bsdtar --format=pax --uid 0 --gid 0 -C "$tree" -cf "$t/bsdtar-pax.tar" koreň
bsdtar --format=ustar --uid 0 --gid 0 -C "$tree" -cf "$t/bsdtar-ustar.tar" koreň

sparse="$work/riedky"
mkdir "$sparse"
truncate -s 40960 "$sparse/riedky.bin"
printf 'začiatok' | dd of="$sparse/riedky.bin" conv=notrunc status=none
printf 'koniec' | dd of="$sparse/riedky.bin" bs=1 seek=36864 conv=notrunc status=none
gnutar --format=gnu --sparse -C "$sparse" -cf "$t/gnu-sparse-gnu.tar" riedky.bin
gnutar --format=posix --sparse --sparse-version=1.0 -C "$sparse" -cf "$t/gnu-sparse-pax.tar" riedky.bin

# --- older archives' TAR streams ----------------------------------------------
old="$work/stary"
mkdir -p "$old/dokumenty" "$old/prázdny priečinok" "$old/.velloran"
printf 'abc' >"$old/a.txt"
printf 'zmluva\n' >"$old/dokumenty/zmluva ň.txt"
: >"$old/prázdny.txt"
python3 - "$old" <<'EOF'
import hashlib, json, os, sys
root = sys.argv[1]
files = []
for rel in ["a.txt", "dokumenty/zmluva ň.txt", "prázdny.txt"]:
    data = open(os.path.join(root, rel), "rb").read()
    files.append({"path": rel, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()})
manifest = {"format": "VELLORAN", "version": 1, "files": files,
            "directories": ["dokumenty", "prázdny priečinok"]}
with open(os.path.join(root, ".velloran", "manifest.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
EOF
stamp "$old"
l="$corpus/legacy_extract_fuzz"
gnutar --format=posix -C "$old" -cf "$l/gnu-manifest.tar" .
bsdtar --format=pax --uid 0 --gid 0 -C "$old" -cf "$l/bsdtar-manifest.tar" .velloran a.txt dokumenty "prázdny priečinok" prázdny.txt
gnutar --format=gnu -C "$old" -cf "$l/gnu-plain.tar" --exclude=.velloran a.txt dokumenty "prázdny priečinok" prázdny.txt

# --- age -p --------------------------------------------------------------------
printf 'malý obsah\n' >"$work/obsah.txt"
VELLORAN_BENCH_PASSWORD=fuzz python3 "$root/bench/type_password.py" \
  "age -p -o '$corpus/age_decrypt_fuzz/age-p.age' '$work/obsah.txt'" >/dev/null

# --- par2 (par2cmdline) --------------------------------------------------------
# The files of par2_fuzz: "a.bin" as the target has it, "b.bin" missing there.
mkdir "$work/par2"
printf 'velloran par2' >"$work/par2/a.bin"
printf 'fuzz!' >"$work/par2/b.bin"
(cd "$work/par2" && OMP_WAIT_POLICY=PASSIVE par2 create -q -q -s4 -c6 -n1 set.par2 a.bin b.bin >/dev/null)
cp "$work/par2"/set.vol*.par2 "$corpus/par2_fuzz/par2cmdline-volume.par2"

# --- the program's own writers -------------------------------------------------
"$build/fuzz/fuzz_seeds" "$corpus" >/dev/null
cp "$t/gnu-posix.tar" "$corpus/package_reader_fuzz/gnu-posix.tar"
python3 - "$l/gnu-manifest.tar" "$corpus/metadata_fuzz/4-legacy.json" <<'EOF'
import sys, tarfile
with tarfile.open(sys.argv[1]) as tar:
    data = tar.extractfile("./.velloran/manifest.json").read()
open(sys.argv[2], "wb").write(b"4" + data)
EOF

# --- invalid records and times -------------------------------------------------
python3 - "$corpus/metadata_fuzz" <<'EOF'
import json, os, re, sys
out = sys.argv[1]

def put(name, text):
    with open(os.path.join(out, name), "wb") as f:
        f.write(text.encode("utf-8") if isinstance(text, str) else text)

for name in sorted(os.listdir(out)):
    if re.match(r"1-package-[2-9]", name):
        continue  # one package manifest's faults are enough
    raw = open(os.path.join(out, name), "rb").read()
    selector, text = raw[:1].decode(), raw[1:].decode("utf-8")
    doc = json.loads(text)
    base = name[:-len(".json")]
    first = next(iter(doc))
    unknown = dict(doc, navyse=1)
    missing = {k: v for k, v in doc.items() if k != first}
    variants = {
        "unknown-key": json.dumps(unknown, ensure_ascii=False),
        "missing-key": json.dumps(missing, ensure_ascii=False),
        "duplicate-key": "{" + json.dumps(first) + ": " + json.dumps(doc[first]) + ", " + text.strip()[1:],
        "cut": text[: len(text) // 2],
        "after-value": text + "{}",
        "null": text.replace(json.dumps(doc[first]), "null", 1),
    }
    if "schema" in doc:
        variants["schema"] = text.replace(doc["schema"], re.sub(r"\.v\d+$", ".v9", doc["schema"]), 1)
    digest = re.search(r'"[0-9a-f]{64}"', text)
    if digest:
        variants["upper-digest"] = text.replace(digest.group(0), digest.group(0).upper(), 1)
    for kind, body in variants.items():
        put(f"{base}-bad-{kind}.json", selector + body)

times = {
    "utc": "2026-03-01T14:05:09Z",
    "offset-fraction": "2026-03-01T15:05:09.25+01:00",
    "leap-second": "2016-12-31t23:59:60z",
    "far-offset": "0000-01-01T00:00:00+23:59",
    "bad-day": "2026-02-29T00:00:00Z",
    "bad-space": "2026-03-01 14:05:09Z",
    "bad-hour": "2026-03-01T24:00:00Z",
    "bad-no-offset": "2026-03-01T14:05:09",
}
for kind, text in times.items():
    put(f"5-time-{kind}.txt", "5" + text)
EOF

# --- strict JSON and path rules ------------------------------------------------
j="$corpus/json_strict_fuzz"
printf '%s' '{"schema":"strom","count":-2,"total":18446744073709551615,"labels":{"a":"b","\u0161":"c"},"leaves":[{"name":"list","size":1,"small":255,"flag":true,"tags":["x","y"]}],"children":[{"schema":"vetva","leaves":[],"main":{"name":"m"}}],"main":{"name":"hlavný"}}' >"$j/tree.json"
printf '%s' '{"schema":"strom","leaves":[],"main":{"name":"a"},"main":{"name":"b"}}' >"$j/duplicate.json"
printf '%s' '{"schema":"strom","leaves":[{"name":"n","small":256}],"main":{"name":"a"}}' >"$j/out-of-range.json"
p="$corpus/path_rules_fuzz"
printf '\x05koreň\nkoreň/žltý kôň.txt\nkoreň/prázdny\n.velloran/package.json\n' >"$p/tree.txt"
printf '\x00CON.txt\na/../b\n/absolútna\nkoreň//dvojitá\nkoniec.\nKoreň/ŽLTÝ KÔŇ.TXT\n' >"$p/refused.txt"

echo "$(find "$corpus" -type f | wc -l) seeds, $(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}') bytes"
