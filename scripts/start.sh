#!/usr/bin/env bash
# Installs what the program needs, builds the distributed program (the one
# that carries the recovery distribution and can therefore create archives)
# and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --distribution
if ! ./scripts/build-distribution.sh; then
  echo "start: the distributed program could not be built (see the messages above); nothing was started" >&2
  exit 1
fi
exec ./build/distribution/velloran "$@"
