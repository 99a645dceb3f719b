#!/usr/bin/env bash
# Start-up cost of the program: shared libraries it loads and the CPU time of
# `ormavex --version` (the median of RUNS runs), against the goal of 25 ms.
# Usage: bench/startup.sh [path/to/ormavex] [RUNS]
set -euo pipefail
BIN=${1:-build/ormavex}
RUNS=${2:-21}
GOAL_MS=25

echo "shared libraries: $(ldd "$BIN" | wc -l)"
times=()
for _ in $(seq "$RUNS"); do
  t=$( { /usr/bin/time -f "%U %S" "$BIN" --version >/dev/null; } 2>&1 | tail -1)
  times+=("$(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$t")")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
echo "--version CPU: median ${median} ms of ${RUNS} runs (goal < ${GOAL_MS} ms)"
peak=$( { /usr/bin/time -f "%M" "$BIN" --version >/dev/null; } 2>&1 | tail -1)
echo "--version peak memory: $((peak / 1024)) MiB"
[ "$median" -lt "$GOAL_MS" ]
