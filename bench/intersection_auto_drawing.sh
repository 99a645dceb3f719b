#!/usr/bin/env bash
# Whole-command time of `ormavex toolpath` with `--intersection-mode auto` on a
# drawing of many overlapping pockets (by default Inkscape's example
# eastern-motive-P4G.svg, when the inkscape package is installed), 3 mm cutter,
# 2 mm deep: the median of RUNS runs against the goal of 10 s.
# Usage: bench/intersection_auto_drawing.sh [path/to/ormavex] [DRAWING] [RUNS]
set -euo pipefail
BIN=$(realpath "${1:-build/ormavex}")
DRAWING=${2:-/usr/share/inkscape/examples/eastern-motive-P4G.svg}
RUNS=${3:-5}
GOAL_S=10
if [ ! -f "$DRAWING" ]; then
  echo "no drawing at $DRAWING (install inkscape or give one)" >&2
  exit 2
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$DRAWING" "$dir/in.svg"
times=()
for _ in $(seq "$RUNS"); do
  start=$(date +%s.%N)
  "$BIN" toolpath "$dir/in.svg" "$dir/out.nc" -d 3 --depth 2 --intersection-mode auto >/dev/null
  times+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
printf 'runs: %s\n' "${times[*]}"
printf 'median %.2f s of %d runs (goal < %d s)\n' "$median" "$RUNS" "$GOAL_S"
awk -v m="$median" -v g="$GOAL_S" 'BEGIN { exit !(m < g) }'
