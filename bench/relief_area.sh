#!/usr/bin/env bash
# CPU seconds of the whole `ormavex relief` command with its defaults on the
# closed wavy relief at one cell per millimetre over 150 x 100, 300 x 200 and
# 600 x 400 mm (30,000 to 480,000 triangles in the surface), side by side with
# a second build (the two runs of each pair one after the other, so that both
# see the same load), and the exponent of CPU seconds against area fitted over
# the three sizes (least squares on the logarithms).
# Usage: bench/relief_area.sh [path/to/ormavex] [path/to/other/ormavex] [path/to/bench_stl_models] [RUNS]
set -euo pipefail
BIN=$(realpath "${1:-build/ormavex}")
OTHER=$(realpath "${2:-$BIN}")
WRITER=$(realpath "${3:-build/bench_stl_models}")
RUNS=${4:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/process_cpu.sh"
# The medians of each column of the lines of "cpu wall MiB".
medians() {
  local out=""
  for column in 1 2 3; do
    out="$out $(awk -v c=$column '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
  done
  printf '%.2f %.2f %.0f' $out
}
printf '%-12s %28s %28s %8s  %s\n' size "this (cpu s, wall s, MiB)" "other (cpu s, wall s, MiB)" this/other programs
fit=""
for size in "150 100" "300 200" "600 400"; do
  set -- $size
  stl="$dir/relief_$1.stl"
  "$WRITER" --write-relief "$1" "$2" "$stl"
  : >"$dir/this"
  : >"$dir/other"
  for _ in $(seq "$RUNS"); do
    rm -rf "$dir/a" "$dir/b"
    echo "$(process_cpu "$dir" 1 "$BIN" relief "$stl" "$dir/a")" >>"$dir/this"
    echo "$(process_cpu "$dir" 1 "$OTHER" relief "$stl" "$dir/b")" >>"$dir/other"
  done
  a=$(medians "$dir/this")
  b=$(medians "$dir/other")
  diff -r -q "$dir/a" "$dir/b" >/dev/null && same="identical" || same="DIFFER"
  printf '%-12s %28s %28s %8.2f  %s\n' "$1 x $2" "$a" "$b" "$(echo "${a%% *} / ${b%% *}" | bc -l)" "$same"
  fit="$fit $(( $1 * $2 )) ${a%% *} ${b%% *}"
done
echo "$fit" | awk '{ n = 0; for (i = 1; i <= NF; i += 3) { x[n] = log($i); a[n] = log($(i + 1)); b[n] = log($(i + 2)); n++ }
  for (k = 0; k < n; k++) { mx += x[k] / n; ma += a[k] / n; mb += b[k] / n }
  for (k = 0; k < n; k++) { sxx += (x[k] - mx) ^ 2; sxa += (x[k] - mx) * (a[k] - ma); sxb += (x[k] - mx) * (b[k] - mb) }
  printf "exponent of CPU s in area: this %.2f, other %.2f\n", sxa / sxx, sxb / sxx }'
