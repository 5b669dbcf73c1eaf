#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test. One clang build holds the tests, the fuzz targets and the
# benches; CTest replays each fuzz corpus through those and runs each bench
# once, briefly, so that a bench that no longer builds, aborts or leaks fails. Every test that runs real
# threads also runs from a ThreadSanitizer build with GCC, which links only
# the test programs that registered such tests (target tsan_tests) and
# compiles every other source too, so that each builds with both compilers. Both builds go
# through ccache, so a second run, or a clone in another folder, compiles
# only what changed.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/setup.sh
source scripts/build-env.sh

# The Wayland test desktop's packages and portal rebuild come in while the
# builds run.
mkdir -p build
bash scripts/wayland-setup.sh >build/wayland-setup.log 2>&1 &
WAYLAND_SETUP=$!

JOBS=${JOBS:-$(nproc)}
TEST_DIR=$PWD/build/test
TSAN_DIR=$PWD/build/tsan

# Sanitizers find the same faults at -O1 as at -O0 and the code under test
# runs faster; -g1 keeps the line tables their reports need. The tests' own
# code, glue around it, compiles at -O0 in a little over half the time. Both
# trees compile the libraries in batches of files (unity build).
FLAGS=(-G Ninja -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
  -DSTEREOVANE_TEST_COMPILE_OPTIONS=-O0 -DSTEREOVANE_WERROR=ON -DSTEREOVANE_UNITY=ON
  "${STEREOVANE_LAUNCHER[@]}")

CC=gcc CXX=g++ cmake -S . -B "$TSAN_DIR" "${FLAGS[@]}" -DSTEREOVANE_THREAD_SANITIZE=ON -DSTEREOVANE_BENCH=ON \
  -DSTEREOVANE_STANDALONE_CHECK=ON >/dev/null
# The ThreadSanitizer tree is GCC's (the test tree is clang's). Beside what
# its tests link, it compiles each batched test source on its own, syntax
# only (standalone_sources), and every object that is not a test program's
# batch, benches included, unlinked: a source that only one compiler takes,
# or that only builds after the files before it in its batch, fails here.
GCC_OBJECTS=$(ninja -C "$TSAN_DIR" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' |
  grep -Ev '^tests/.*(\.unity/batch_[0-9]+\.cpp\.o|_standalone\.dir/.*)$')
# The two trees build side by side, so that neither's last few long steps
# leave cores idle (a compile takes well under 1 GB). The ThreadSanitizer
# tree's output goes to build/tsan-build.log, shown if it fails.
# shellcheck disable=SC2086
ninja -C "$TSAN_DIR" -j "$JOBS" tsan_tests standalone_sources $GCC_OBJECTS >build/tsan-build.log 2>&1 &
TSAN_BUILD=$!
trap 'kill "$TSAN_BUILD" 2>/dev/null || true' EXIT
CC=clang CXX=clang++ cmake -S . -B "$TEST_DIR" "${FLAGS[@]}" -DSTEREOVANE_SANITIZE=ON -DSTEREOVANE_BENCH=ON \
  -DSTEREOVANE_TSAN_BIN_DIR="$TSAN_DIR" >/dev/null
status=0
cmake --build "$TEST_DIR" -j "$JOBS" || status=$?
if ! wait "$TSAN_BUILD"; then
  echo "The ThreadSanitizer build failed (build/tsan-build.log):"
  grep -A 40 '^FAILED:' build/tsan-build.log || tail -n 100 build/tsan-build.log
  exit 1
fi
trap - EXIT
[ "$status" = 0 ] || exit "$status"
if [ -n "${STEREOVANE_LAUNCHER[*]}" ]; then ccache --show-stats | grep -E 'Hits|Misses|Cache size' || true; fi

# Tests that need an X server get a private one.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The Wayland tests bring headless desktops of their own.
if ! wait "$WAYLAND_SETUP"; then
  cat build/wayland-setup.log
  exit 1
fi
bash scripts/wayland-tests.sh "$TEST_DIR"
# The tests' files go to memory where the machine has room for them: the
# analytics store flushes each event to disk, which is not what its tests
# measure.
SHM_FREE_KB=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
if [ -w /dev/shm ] && [ "${SHM_FREE_KB:-0}" -gt 4000000 ]; then
  export TMPDIR=$(mktemp -d /dev/shm/stereovane-tests.XXXXXX)
  trap 'rm -rf "$TMPDIR"' EXIT
fi
CTEST=(ctest --test-dir "$TEST_DIR" --output-on-failure -j "$JOBS" -LE wayland)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  CTEST=(xvfb-run -a -s "-screen 0 3840x1200x24 -noreset" "${CTEST[@]}")
fi
"${CTEST[@]}"
