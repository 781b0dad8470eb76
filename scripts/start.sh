#!/usr/bin/env bash
# Installs what the program needs, builds the distributed program (the one
# that carries the recovery distribution and can therefore create archives)
# and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --distribution
status=0
./scripts/build-distribution.sh || status=$?
if [ "$status" -eq 0 ]; then
  exec ./build/distribution/velloran "$@"
fi
# Status 3: the builds of the two disc programs are missing, so no
# distribution can be made. The program restores and checks archives all the
# same; creating one tells the operator what is missing.
[ "$status" -eq 3 ] || exit "$status"
echo "start: VELLORAN starts without the recovery distribution: restoring and checking work, creating archives does not" >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
ninja -C build/release velloran
exec ./build/release/shell/velloran "$@"
