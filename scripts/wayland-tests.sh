#!/usr/bin/env bash
# wayland-tests.sh [BUILD_DIR]: sets up the Wayland test desktop (packages
# and the CI-only portal rebuild, see wayland-setup.sh) and runs the tests
# labelled wayland of a configured and built folder (build/test by
# default), each in a headless desktop of its own (wayland/session.sh).
# Every wait in the desktop's start is bounded, and each test program has
# CTest's time-out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/test}
t0=$(date +%s)
bash scripts/wayland-setup.sh
t1=$(date +%s)
status=0
ctest --test-dir "$BUILD" -L wayland --output-on-failure || status=$?
echo "wayland tests: setup $((t1 - t0)) s, tests $(($(date +%s) - t1)) s"
exit "$status"
