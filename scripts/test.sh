#!/usr/bin/env bash
# Installs what the tests need, checks that includes run one way between
# the source folders, builds the two configurations developers use (Debug
# with the sanitizers, and Release with the tests, which meets the warnings
# that only optimisation brings out), and runs the whole test suite:
#   1. every unit, interop and GUI test once under AddressSanitizer and
#      UndefinedBehaviorSanitizer, inside one virtual X display (Xvfb),
#      together with the Windows recovery program, cross-built first (into
#      build/asan/windows) and run under Wine;
#   2. every fuzz target for a short fixed time with clang's libFuzzer,
#      starting from the seeds committed under fuzz/corpus (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/install-deps.sh --with-tests

echo "== include direction"
./scripts/check-layering.sh

jobs=$(nproc)
fuzz_seconds=${VELLORAN_FUZZ_SECONDS:-30}

echo "== build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLORAN_SANITIZE=ON \
  -DVELLORAN_WINDOWS_BUILD="$root/build/asan/windows" >/dev/null
ninja -C build/asan -j"$jobs"

# The program is built in the Release configuration too, so that warnings
# that only optimisation brings out in its code are met here and not on a
# developer's machine. Its tests are not: they run above, and building them
# twice would take a quarter of the whole command on two cores.
echo "== build (Release, the programs)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
ninja -C build/release -j"$jobs"

echo "== Windows recovery program (mingw-w64)"
VELLORAN_JOBS=$jobs ./scripts/build-windows.sh build/asan/windows

echo "== tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests run in parallel; those that open windows on the display (label gui)
# find them by title, drive them with synthetic key presses and run alone,
# after the others. A key press that a window mapped a moment before has not
# yet taken can be lost on a loaded machine, so a GUI test that fails is run
# once more (its first failure stays in the log); every other test gets one
# run. The second pass reuses what the first one's fixtures built.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  ctest --test-dir build/asan --output-on-failure --timeout 900 -j"$1" -LE gui &&
  ctest --test-dir build/asan --output-on-failure --timeout 900 -L gui -FS ".*" --repeat until-pass:2' \
  tests "$jobs"

echo "== fuzz targets (${fuzz_seconds} s each, from the committed seeds)"
# The suite is over by now, so every processor fuzzes a target of its own.
VELLORAN_FUZZ_JOBS=${VELLORAN_FUZZ_JOBS:-$jobs} ./scripts/fuzz.sh "$fuzz_seconds"

cd "$root"
