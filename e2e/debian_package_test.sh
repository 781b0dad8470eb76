#!/bin/bash
# The Debian package of the distributed program (scripts/build-deb.sh), made
# from the distribution build BUILD_DIR: built twice to the same bytes;
# lintian finds no error or warning (the accepted ones are overridden in the
# package, each with its reason, in packaging/lintian-overrides); the
# desktop entry passes desktop-file-validate and the AppStream description
# appstreamcli; the manual page names every switch that --help lists. Then,
# as root only (77 otherwise), the package is installed with dpkg, the
# program found on PATH prepares a small archive and checks its disc folder
# against the pre-write reference (a folder copy passes at best as
# "diagnostic_pass", status 2), and the package is removed without leaving a
# file behind.
#
# Usage: debian_package_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail

src=$1
dist=$2
work=$3

fail() {
  echo "debian package: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
"$src/scripts/build-deb.sh" "$dist" "$work/first" >/dev/null || fail "build-deb.sh failed"
"$src/scripts/build-deb.sh" "$dist" "$work/second" >/dev/null || fail "build-deb.sh failed the second time"
version=$("$dist/velloran" --version)
deb=$work/first/velloran_${version#VELLORAN }-1_amd64.deb
[ -s "$deb" ] || fail "no $deb"
cmp "$deb" "$work/second/$(basename "$deb")" || fail "two builds of the package differ"

lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' >&2 ||
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian found problems (above)"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/sk.kavero.velloran.desktop" ||
  fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/sk.kavero.velloran.metainfo.xml" >&2 ||
  fail "appstreamcli refused the AppStream description"
manual=$(zcat "$work/root/usr/share/man/man1/velloran.1.gz" | sed 's/\\-/-/g')
for switch in $("$dist/velloran" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$switch" <<<"$manual" || fail "the manual page does not name $switch"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "debian package: skipped installing it: dpkg -i needs root" >&2
  exit 77
fi
if dpkg-query -W -f='${Status}' velloran 2>/dev/null | grep -q "ok installed"; then
  echo "debian package: skipped installing it: a velloran package is installed on this machine already" >&2
  exit 77
fi

trap 'dpkg -r velloran >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed (scripts/install-deps.sh installs what the package depends on)"
mapfile -t files < <(dpkg -L velloran)
[ "$(command -v velloran)" = /usr/bin/velloran ] || fail "velloran is not found on PATH as /usr/bin/velloran"
[ "$(velloran --version)" = "$version" ] || fail "the installed velloran --version printed another version"

mkdir -p "$work/archive/source/folder"
echo "zachovať" >"$work/archive/source/folder/a.txt"
printf 'b' >"$work/archive/source/b.bin"
result=$(cd "$work/archive" && velloran --create --medium dvd --work-folder "$work/archive" source </dev/null) ||
  fail "the installed velloran could not prepare an archive"
[ -f "$result/disk01/manifest.json" ] || fail "the prepared archive has no disk01/manifest.json"
status=0
printed=$(velloran --check-archive "$work/archive/protokol.json" "$result/predzapisova-referencia.json" \
  "$result/disk01" 2>/dev/null) || status=$?
[ "$status" -eq 2 ] && [ "$printed" = "Kontrola: diagnostic_pass · výsledok: protokol.json" ] ||
  fail "the check of the prepared disc folder ended with status $status: $printed"
grep -q '"outcome": "diagnostic_pass"' "$work/archive/protokol.json" || fail "the protocol has no diagnostic_pass"

dpkg -r velloran >/dev/null || fail "dpkg -r failed"
trap - EXIT
! dpkg-query -W -f='${Status}' velloran 2>/dev/null | grep -q "ok installed" || fail "velloran is still installed"
left=()
for f in "${files[@]}"; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then left+=("$f"); fi
done
[ "${#left[@]}" -eq 0 ] || fail "dpkg -r left ${left[*]}"
echo "debian package: $(basename "$deb"), $(stat -c %s "$deb") bytes: built twice alike, lintian clean, installed, used and removed"
