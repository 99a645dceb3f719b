#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers in
# build-asan/ (outside the normal build and the CI run) and runs the whole test
# suite there, leak checks on. Usage: scripts/sanitize.sh [extra ctest args...]
# Leaks inside the system libraries are suppressed (scripts/lsan-libraries.supp);
# every other report fails the test that made it. Reports of child processes
# (the executable run by the command tests) also go to build-asan/sanitizer-logs/.
# SANITIZE_JOBS sets how many compilers and tests run at once (6 by default, for
# a machine shared with others; CI gives it every core).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-asan
JOBS=${SANITIZE_JOBS:-6}
# float-cast-overflow is not part of "undefined" with g++: a double outside the
# range of the integer it is converted to is undefined behaviour all the same.
SAN="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow"
SAN="$SAN -fno-omit-frame-pointer"
# At -O1 with the sanitizers' instrumentation g++ 12 reports std::function
# members inside <regex> as maybe uninitialized (the normal build does not):
# that check is left to the normal build, whose warnings stay on.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g $SAN -Wno-maybe-uninitialized" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined,float-cast-overflow" >/dev/null
cmake --build "$BUILD" -j"$JOBS"
LOGS="$PWD/$BUILD/sanitizer-logs"
rm -rf "$LOGS" && mkdir -p "$LOGS"
export ASAN_OPTIONS="detect_leaks=1:exitcode=99:log_path=$LOGS/asan"
export UBSAN_OPTIONS="print_stacktrace=1:exitcode=98:log_path=$LOGS/ubsan"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-libraries.supp"
status=0
(cd "$BUILD" && ctest -j"$JOBS" --output-on-failure "$@") || status=$?

if [ "${ORMAVEX_SKIP_MALFORMED:-0}" != 1 ]; then
  INPUTS="$PWD/$BUILD/malformed"
  rm -rf "$INPUTS" && python3 scripts/malformed_inputs.py "$INPUTS" && mkdir -p "$INPUTS/out"
  BIN="$PWD/$BUILD/ormavex"
  while IFS= read -r request; do
    id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$request")
    mapfile -t argv < <(python3 -c 'import json,sys; print("\n".join(json.loads(sys.argv[1])["argv"]))' "$request")
    rc=0
    (cd "$INPUTS" && timeout 300 "$BIN" "${argv[@]}" >"$INPUTS/out/$id.out" 2>"$INPUTS/out/$id.err") || rc=$?
    case $rc in
      0|1|2|22) ;;
      *) echo "malformed input $id (${argv[*]}): status $rc" >&2; status=1 ;;
    esac
  done <"$INPUTS/jobs.jsonl"
  # The same jobs through one worker, then a shutdown request.
  rm -rf "$INPUTS"/out/*/ "$INPUTS"/out/*.nc
  { cat "$INPUTS/jobs.jsonl"; echo '{"type": "shutdown"}'; } |
    (cd "$INPUTS" && timeout 3600 "$BIN" serve >"$INPUTS/events.jsonl" 2>"$INPUTS/serve.err") || {
      echo "the worker ended with status $? on the malformed jobs" >&2; status=1; }
  python3 - "$INPUTS/jobs.jsonl" "$INPUTS/events.jsonl" <<'PY' || status=1
import json, sys
ids = [json.loads(line)["id"] for line in open(sys.argv[1])]
outcomes = {}
for n, line in enumerate(open(sys.argv[2]), 1):
    try:
        event = json.loads(line)
    except ValueError:
        sys.exit(f"worker event line {n} is not JSON: {line[:200]!r}")
    if event.get("type") in ("done", "error") and "id" in event:
        outcomes[event["id"]] = outcomes.get(event["id"], 0) + 1
bad = [i for i in ids if outcomes.get(i) != 1]
if bad:
    sys.exit(f"worker jobs without exactly one outcome: {bad}")
PY
  if find "$INPUTS" -name '.*.??????' -type f | grep .; then
    echo "temporary files left behind (above)" >&2
    status=1
  fi
fi
# A report from a child process whose exit status the test accepted still counts.
if grep -l -E "ERROR: (Address|Leak)Sanitizer|runtime error" "$LOGS"/* 2>/dev/null; then
  echo "sanitizer reports above (files in $LOGS)" >&2
  status=1
fi
exit $status
