#!/usr/bin/env bash
# Configures and builds the station and its tests into build/ (BUILD_DIR); arguments go to
# CMake's configure step (e.g. -DSTATION_SANITIZE=ON), JOBS caps the parallel compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
# Automoc misses a Q_OBJECT header added to a globbed folder unless it rescans.
rm -f "$BUILD_DIR"/*_autogen/timestamp "$BUILD_DIR"/tests/*_autogen/timestamp
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
