#!/usr/bin/env bash
# Configures and builds ormavex into ./build (or $BUILD_DIR). By default only the
# executable and the library it links are built; BUILD_TARGETS names other
# targets ("all": the tests, the viewer library and, when configured, the
# benchmarks too). Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
read -r -a targets <<<"${BUILD_TARGETS:-ormavex}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"
