#!/bin/sh
# Cross-builds the Windows recovery program with mingw-w64 into build/windows
# (or the folder given): VELLORAN-Windows.exe with the two libgcrypt DLLs
# beside it, LICENSES/ with their licence texts, and the unit tests run
# under Wine. The Linux build is not touched.
#   scripts/build-windows.sh [BUILD_FOLDER]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/windows}
jobs=${VELLORAN_JOBS:-$(nproc)}
cmake -S windows -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64.cmake" >/dev/null
ninja -C "$build" -j"$jobs"
