#!/usr/bin/env bash
# CPU seconds of `ormavex finish` (3.175 mm ball, stepover 0.15) on large
# surface-only reliefs, side by side with a second build and with the one-core
# floor of bench_finish_floor: 980 x 980 cells over 300 mm (1,920,800
# triangles) and 1414 x 1414 cells over 433 mm (3,998,792 triangles).
# Usage: bench/finish_floor.sh [path/to/ormavex] [path/to/other/ormavex] [path/to/bench_finish_floor] [RUNS]
set -euo pipefail
BIN=$(realpath "${1:-build/ormavex}")
OTHER=$(realpath "${2:-$BIN}")
FLOOR=$(realpath "${3:-build/bench_finish_floor}")
RUNS=${4:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/process_cpu.sh"
printf '%-22s %28s %28s %16s %10s %10s\n' model "this (cpu s, wall s, MiB)" "other (cpu s, wall s, MiB)" "floor (cpu s)" this/floor other/floor
for model in "980 300" "1414 433"; do
  set -- $model
  stl="$dir/relief_$1.stl"
  "$FLOOR" --write-relief "$1" "$2" "$stl"
  a=$(process_cpu "$dir" "$RUNS" "$BIN" finish "$stl" "$dir/a.nc" --tool-diameter 3.175 --stepover 0.15)
  b=$(process_cpu "$dir" "$RUNS" "$OTHER" finish "$stl" "$dir/b.nc" --tool-diameter 3.175 --stepover 0.15)
  f=$(process_cpu "$dir" "$RUNS" "$FLOOR" --floor "$stl")
  cmp -s "$dir/a.nc" "$dir/b.nc" && same="programs identical" || same="PROGRAMS DIFFER"
  printf '%-22s %28s %28s %16s %10.2f %10.2f  %s\n' "$(( 2 * $1 * $1 )) triangles" "$a" "$b" "${f%% *}" \
    "$(echo "${a%% *} / ${f%% *}" | bc -l)" "$(echo "${b%% *} / ${f%% *}" | bc -l)" "$same"
done
