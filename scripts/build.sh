#!/bin/sh
# Configures and builds into build/ (or $BUILD_DIR): every target, or only
# those named in $BUILD_TARGETS. Arguments go to the configure step; with none
# and the folder configured already, the build step re-configures by itself
# when a CMakeLists.txt has changed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
if [ $# -gt 0 ] || [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
