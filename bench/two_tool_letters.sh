#!/usr/bin/env bash
# CPU seconds (user + sys), wall seconds and peak memory of the whole
# `ormavex toolpath` command on 5,000 glyphs of 20 mm text cut as pockets
# 2 mm deep, 1 mm a pass: with one 2 mm tool, and with a 2 mm roughing and a
# 1 mm finishing tool, side by side with a second build. The runs of the two
# builds alternate, and the medians of RUNS runs are printed with the ratio of
# two tools to one tool (goal: at most 2.5) and whether the programs of the two
# builds are the same. The drawing is the one of BM_Letters in
# bench_toolpath_command, which writes it.
# Usage: bench/two_tool_letters.sh [path/to/ormavex] [path/to/other/ormavex] [RUNS] [path/to/bench_toolpath_command]
set -euo pipefail
BIN=$(realpath "${1:-build/ormavex}")
OTHER=$(realpath "${2:-$BIN}")
RUNS=${3:-5}
BENCH=$(realpath "${4:-$(dirname "$BIN")/bench_toolpath_command}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
kept=$(cd "$dir" && ORMAVEX_BENCH_KEEP=1 "$BENCH" --benchmark_filter='BM_Letters/1/' 2>&1 >/dev/null |
  sed -n 's/^kept //p')
cp "$kept/letters.svg" "$dir/letters.svg"
rm -rf "$kept"
one=(-d 2 --depth-per-pass 1)
two=("${one[@]}" --enable-tool-switching --rough-tool 2 --finish-tool 1)
# One run: appends "cpu wall MiB" to the file $1.
run() {
  local log=$1
  shift
  /usr/bin/time -f "%U %S %e %M" -o "$dir/t" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f %.0f\n", $1 + $2, $3, $4 / 1024 }' "$dir/t" >>"$log"
}
for _ in $(seq "$RUNS"); do
  run "$dir/this_one" "$BIN" toolpath "$dir/letters.svg" "$dir/a1.nc" "${one[@]}"
  run "$dir/other_one" "$OTHER" toolpath "$dir/letters.svg" "$dir/b1.nc" "${one[@]}"
  run "$dir/this_two" "$BIN" toolpath "$dir/letters.svg" "$dir/a2.nc" "${two[@]}"
  run "$dir/other_two" "$OTHER" toolpath "$dir/letters.svg" "$dir/b2.nc" "${two[@]}"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
row() {
  printf '%-8s %-9s %8s %8s %8s\n' "$1" "$2" "$(column_median "$dir/$1_$2" 1)" "$(column_median "$dir/$1_$2" 2)" \
    "$(column_median "$dir/$1_$2" 3)"
}
printf '%-8s %-9s %8s %8s %8s\n' build tools "cpu s" "wall s" MiB
for build in this other; do
  row "$build" one
  row "$build" two
done
for build in this other; do
  printf '%-8s two / one tool: %.2f (cpu)\n' "$build" \
    "$(echo "$(column_median "$dir/${build}_two" 1) / $(column_median "$dir/${build}_one" 1)" | bc -l)"
done
same=yes
cmp -s "$dir/a1.nc" "$dir/b1.nc" || same=no
for part in rough finish; do cmp -s "$dir/a2_$part.nc" "$dir/b2_$part.nc" || same=no; done
echo "programs identical: $same"
