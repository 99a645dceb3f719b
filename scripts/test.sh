#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Everything is built, the benchmarks too (not run), so a change that breaks one
# shows here; a compiler warning in the project's own code fails the build.
BUILD_TARGETS=all bash scripts/build.sh -DORMAVEX_BENCH=ON -DORMAVEX_WERROR=ON
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" --timeout 600
