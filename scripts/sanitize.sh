#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers in
# build-asan/ (outside the normal build and the CI run) and runs the whole test
# suite there, leak checks on. Usage: scripts/sanitize.sh [extra ctest args...]
# Leaks inside the system libraries are suppressed (scripts/lsan-libraries.supp);
# every other report fails the test that made it. Reports of child processes
# (the executable run by the command tests) also go to build-asan/sanitizer-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-asan
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g $SAN" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" -j6
LOGS="$PWD/$BUILD/sanitizer-logs"
rm -rf "$LOGS" && mkdir -p "$LOGS"
export ASAN_OPTIONS="detect_leaks=1:exitcode=99:log_path=$LOGS/asan"
export UBSAN_OPTIONS="print_stacktrace=1:exitcode=98:log_path=$LOGS/ubsan"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-libraries.supp"
status=0
(cd "$BUILD" && ctest -j6 --output-on-failure "$@") || status=$?
# A report from a child process whose exit status the test accepted still counts.
if grep -l -E "ERROR: (Address|Leak)Sanitizer|runtime error" "$LOGS"/* 2>/dev/null; then
  echo "sanitizer reports above (files in $LOGS)" >&2
  status=1
fi
exit $status
