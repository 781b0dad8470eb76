#!/usr/bin/env bash
# Builds TOOLS/age-linux of the recovery distribution: the real age
# command-line tool compiled from Debian's own Go sources (GOPATH mode, cgo
# off), so that it is one static program that runs on a bare Linux machine.
# The build is reproducible: paths are trimmed and the build id left out.
#
# Usage: build-age-linux.sh OUTPUT [WORK_DIR]
# WORK_DIR keeps Go's build cache (default: beside OUTPUT).
set -euo pipefail

fail() {
  echo "build-age-linux: $*" >&2
  exit 1
}

[ $# -ge 1 ] && [ $# -le 2 ] || fail "usage: build-age-linux.sh OUTPUT [WORK_DIR]"
out=$1
work=${2:-$(dirname "$out")/age-linux-build}

# The age sources and every Go package they import, as Debian ships them.
packages=(golang-go golang-filippo-age-dev golang-filippo-edwards25519-dev
          golang-golang-x-crypto-dev golang-golang-x-sys-dev golang-golang-x-term-dev)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    fail "the Debian package $p is missing (scripts/install-deps.sh --distribution installs it)"
done

# "1.1.1-1" -> "v1.1.1", what `age --version` prints for a release.
version=$(dpkg-query -W -f='${Version}' golang-filippo-age-dev)
version=${version#*:}
version=v${version%%-*}

mkdir -p "$work" "$(dirname "$out")"
echo "age-linux: building age $version with go"
env GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= GOPROXY=off CGO_ENABLED=0 \
  GOOS=linux GOARCH=amd64 GOCACHE="$work/cache" \
  go build -trimpath -buildvcs=false -ldflags "-s -w -buildid= -X main.Version=$version" \
  -o "$out.tmp" filippo.io/age/cmd/age || fail "go build failed"

kind=$(file -b "$out.tmp")
case $kind in
  *"statically linked"*) ;;
  *) rm -f "$out.tmp"; fail "not statically linked: $kind" ;;
esac
printed=$("$out.tmp" --version) || fail "--version failed"
[ "$printed" = "$version" ] || fail "--version printed \"$printed\", expected \"$version\""
mv -f "$out.tmp" "$out"
echo "age-linux: $version, $(stat -c %s "$out") bytes"
