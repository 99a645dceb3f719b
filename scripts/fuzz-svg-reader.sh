#!/usr/bin/env bash
# Builds the SVG reader fuzz target with clang, libFuzzer and the address and
# undefined-behaviour sanitizers (outside the normal build and test run), then
# runs it. Usage: scripts/fuzz-svg-reader.sh [seconds] [extra libFuzzer args...]
# FUZZ_JOBS sets how many compilers run at once (6 by default).
# The working corpus and the findings stay in build-fuzz/ (corpus/, findings/);
# the seeds are the fixtures in tests/data/svg.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-300}
shift || true
BUILD=build-fuzz
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORMAVEX_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$SAN -fsanitize=fuzzer-no-link" \
  $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
cmake --build "$BUILD" -j"${FUZZ_JOBS:-6}" --target ormavex_core
clang++ -std=c++20 -O1 -g $SAN -fsanitize=fuzzer -Isrc fuzz/svg_reader_fuzz.cpp "$BUILD/libormavex_core.a" \
  $(pkg-config --libs geos pugixml polyclipping) -lspatialindex_c -lspatialindex -o "$BUILD/svg_reader_fuzz"
mkdir -p "$BUILD/corpus" "$BUILD/findings"
LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
"$BUILD/svg_reader_fuzz" -max_total_time="$SECONDS_TO_RUN" -timeout=30 -rss_limit_mb=3072 -max_len=8192 \
  -dict=fuzz/svg.dict -artifact_prefix="$BUILD/findings/" "$@" "$BUILD/corpus" tests/data/svg tests/data/svg/fuzz
