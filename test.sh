#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test. The fuzz targets are built with clang in a build of their
# own; CTest replays their corpora through those binaries. Every test that
# runs real threads also runs from a ThreadSanitizer build, which makes only
# the test programs that registered such tests (target tsan_tests).
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
FUZZ_DIR=$PWD/build/fuzz
TEST_DIR=$PWD/build/test

CC=clang CXX=clang++ cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTEREOVANE_FUZZ=ON >/dev/null
cmake --build "$FUZZ_DIR" --target fuzzers -j "$JOBS"

TSAN_DIR=$PWD/build/tsan
cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTEREOVANE_THREAD_SANITIZE=ON \
  -DSTEREOVANE_BENCH=OFF >/dev/null
cmake --build "$TSAN_DIR" --target tsan_tests -j "$JOBS"

cmake -S . -B "$TEST_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTEREOVANE_SANITIZE=ON \
  -DSTEREOVANE_FUZZ_BIN_DIR="$FUZZ_DIR" -DSTEREOVANE_TSAN_BIN_DIR="$TSAN_DIR" >/dev/null
cmake --build "$TEST_DIR" -j "$JOBS"

# Tests that need an X server get a private one.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The Wayland tests bring headless desktops of their own.
bash scripts/wayland-tests.sh "$TEST_DIR"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 3840x1200x24 -noreset" ctest --test-dir "$TEST_DIR" --output-on-failure -j "$JOBS" -LE wayland
fi
exec ctest --test-dir "$TEST_DIR" --output-on-failure -j "$JOBS" -LE wayland
