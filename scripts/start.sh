#!/usr/bin/env bash
# Installs what the program needs, builds it and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
ninja -C build/release velloran
exec ./build/release/shell/velloran "$@"
