#!/usr/bin/env bash
# Makes the Debian package of the distributed program:
# OUT_DIR/velloran_<version>-1_amd64.deb, with
#   /usr/bin/velloran                         the distributed program (it
#                                             carries the recovery distribution)
#   /usr/share/applications/ID.desktop        the desktop entry (Slovak, English fallback)
#   /usr/share/icons/hicolor/256x256/apps/ID.png   the program's icon (drawn by
#                                             assets/make_icon.py, 256 x 256 only)
#   /usr/share/metainfo/ID.metainfo.xml       the AppStream description
#   /usr/share/man/man1/velloran.1.gz         the manual page
#   /usr/share/doc/velloran/copyright         machine-readable: what is linked and carried
#   /usr/share/doc/velloran/changelog.Debian.gz
# where ID is sk.kavero.velloran. The package depends on what the program
# starts: Python 3 with GTK 3 for its screens, Zenity, xdg-open and the font
# of the screens.
#
# Usage: scripts/build-deb.sh [DIST_DIR] [OUT_DIR]
#   DIST_DIR  the distribution build (scripts/build-distribution.sh; default
#             build/distribution): its velloran and staging/LICENSES/
#   OUT_DIR   where the package is written (default build/deb)
#
# The package is reproducible: the time of every file and of the changelog
# is SOURCE_DATE_EPOCH (default: the time of the last commit), files are
# owned by root and have fixed modes.
#
# Settings (environment):
#   VELLORAN_DEB_MAINTAINER  the Maintainer field (default: KAVERO s.r.o. <velloran@kavero.sk>)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
dist=$(absolute "${1:-build/distribution}")
out=$(absolute "${2:-build/deb}")
id=sk.kavero.velloran
maintainer=${VELLORAN_DEB_MAINTAINER:-"KAVERO s.r.o. <velloran@kavero.sk>"}
website=$(sed -n 's/^set(VELLORAN_WEBSITE "\([^"]*\)".*/\1/p' CMakeLists.txt)
# What the program starts: the screens (Python 3 with GTK 3 through
# PyGObject, with cairo), the dialogs (Zenity), the desktop's opener and the
# font of the screens' style sheet.
depends="python3, python3-gi, python3-gi-cairo, gir1.2-gtk-3.0, zenity, xdg-utils, fonts-liberation2"

fail() {
  echo "build-deb: $*" >&2
  exit 1
}

program=$dist/velloran
licenses=$dist/staging/LICENSES
[ -x "$program" ] || fail "$program is missing (scripts/build-distribution.sh makes it)"
[ -f "$licenses/README.txt" ] || fail "$licenses is missing (scripts/build-distribution.sh makes it)"
[ -n "$website" ] || fail "VELLORAN_WEBSITE not found in CMakeLists.txt"
printed=$("$program" --version) || fail "$program --version failed"
upstream=${printed#VELLORAN }
[[ $printed == "VELLORAN "* && $upstream =~ ^[0-9][0-9.]*$ ]] || fail "$program --version printed \"$printed\""
version=$upstream-1

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -c safe.directory="$root" log -1 --format=%ct 2>/dev/null) || fail "SOURCE_DATE_EPOCH is not set and git has no commit"
fi
export SOURCE_DATE_EPOCH
date_rfc=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" -R)
date_iso=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
pkg=$work/root
fill() { sed -e "s|@VERSION@|$upstream|g" -e "s|@WEBSITE@|$website|g" -e "s|@DATE@|$date_iso|g" "$1"; }
gz() { gzip -9n; }

install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/applications" "$pkg/usr/share/metainfo" \
  "$pkg/usr/share/icons/hicolor/256x256/apps" "$pkg/usr/share/man/man1" "$pkg/usr/share/doc/velloran"
# The symbols only serve a debugger; the carried archive is data of the program.
strip --strip-all -o "$pkg/usr/bin/velloran" "$program"
chmod 0755 "$pkg/usr/bin/velloran"
fill packaging/$id.desktop >"$pkg/usr/share/applications/$id.desktop"
fill packaging/$id.metainfo.xml >"$pkg/usr/share/metainfo/$id.metainfo.xml"
python3 assets/make_icon.py "$pkg/usr/share/icons/hicolor/256x256/apps/$id.png" >/dev/null ||
  fail "the icon could not be drawn"
fill packaging/velloran.1 | gz >"$pkg/usr/share/man/man1/velloran.1.gz"
python3 packaging/make_copyright.py "$licenses" "$website" >"$pkg/usr/share/doc/velloran/copyright" ||
  fail "the copyright file could not be written"
{
  echo "velloran ($version) unstable; urgency=medium"
  echo
  echo "  * VELLORAN $upstream."
  echo
  echo " -- $maintainer  $date_rfc"
} | gz >"$pkg/usr/share/doc/velloran/changelog.Debian.gz"
install -d "$pkg/usr/share/lintian/overrides"
cp packaging/lintian-overrides "$pkg/usr/share/lintian/overrides/velloran"

installed_size=$(du -sk --apparent-size "$pkg/usr" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: velloran
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: utils
Priority: optional
Homepage: $website
Description: long-term archiving on optical discs
 VELLORAN prepares archives for DVD and Blu-ray discs: packages of the
 chosen files (pax TAR, optionally encrypted with age), split across discs,
 with a manifest, checksums, a README and the recovery programs for Linux
 and Windows on every disc, so that an archive can be restored without
 installing anything. It checks burned discs against the reference saved
 before they were written, and restores archives, from its screens or from
 the command line. The program's texts are in Slovak.
CONTROL
(cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"

find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f ! -path "$pkg/usr/bin/*" -exec chmod 0644 {} +
find "$pkg" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$out"
deb=$out/velloran_${version}_amd64.deb
dpkg-deb --root-owner-group -Zgzip --build "$pkg" "$deb" >/dev/null || fail "dpkg-deb failed"
echo "$deb: $(stat -c %s "$deb") bytes"
