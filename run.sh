#!/usr/bin/env bash
# Sets up, builds and starts Stereovane. With no glasses attached it runs on
# the simulated glasses and displays. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/setup.sh
source scripts/build-env.sh

BUILD_DIR=$PWD/build/release
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEREOVANE_TESTS=OFF -DSTEREOVANE_BENCH=OFF \
  "${STEREOVANE_LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --target stereovane -j "$(nproc)"
# A build-tree program names its resources folder; an installed one finds it beside itself.
export STEREOVANE_RESOURCES="$PWD/resources"
exec "$BUILD_DIR/src/app/stereovane" "$@"
