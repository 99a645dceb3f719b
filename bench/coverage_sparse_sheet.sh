#!/usr/bin/env bash
# CPU seconds and peak memory of the whole `ormavex toolpath` command (3 mm
# cutter, pockets 1 mm deep, outlines of the same depth) where the coverage
# picture is most of the work, side by side with a second build:
#   two 10 mm pockets 988 mm apart diagonally (a 10,000 x 9,999 pixel picture,
#   nearly all white), the same two 88 mm apart, and 10,000 circles of 5 mm
#   cut on their outline over a 1 x 1 m sheet.
# With NOPICTURE set to a build of the same code whose toolpath command skips
# its coverage picture, each job is also run with that build, interleaved run
# by run with this one, and the picture's share of the job is printed: the
# median over the paired runs of (this - no picture) / this, in CPU seconds.
# Usage: [NOPICTURE=path/to/ormavex] bench/coverage_sparse_sheet.sh [path/to/ormavex] [path/to/other/ormavex] [RUNS]
set -euo pipefail
BIN=$(realpath "${1:-build/ormavex}")
OTHER=$(realpath "${2:-$BIN}")
RUNS=${3:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/process_cpu.sh"
pockets() {  # the second pocket's corner, mm
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="1010mm" height="1010mm" viewBox="0 0 1010 1010">
<rect x="1" y="1" width="10" height="10" fill="black"/>
<rect x="$1" y="$1" width="10" height="10" fill="black"/>
</svg>
SVG
}
pockets 999 >"$dir/far.svg"
pockets 99 >"$dir/near.svg"
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="1000mm" height="1000mm" viewBox="0 0 1000 1000">'
  for i in $(seq 0 99); do
    for j in $(seq 0 99); do
      echo "<circle cx=\"$((5 + 10 * i))\" cy=\"$((5 + 10 * j))\" r=\"2.5\" fill=\"none\" stroke=\"black\"/>"
    done
  done
  echo '</svg>'
} >"$dir/circles.svg"
printf '%-24s %28s %28s %10s\n' job "this (cpu s, wall s, MiB)" "other (cpu s, wall s, MiB)" "cpu ratio"
for job in "far pocket" "near pocket" "circles outline"; do
  set -- $job
  a=$(process_cpu "$dir" "$RUNS" "$BIN" toolpath "$dir/$1.svg" "$dir/a.nc" -d 3 -t "$2" --depth 1)
  b=$(process_cpu "$dir" "$RUNS" "$OTHER" toolpath "$dir/$1.svg" "$dir/b.nc" -d 3 -t "$2" --depth 1)
  cmp -s "$dir/a.nc" "$dir/b.nc" && same="programs identical" || same="PROGRAMS DIFFER"
  printf '%-24s %28s %28s %10.3f  %s\n' "$1 ($2)" "$a" "$b" "$(echo "${a%% *} / ${b%% *}" | bc -l)" "$same"
done
if [ -n "${NOPICTURE:-}" ]; then
  NOPIC=$(realpath "$NOPICTURE")
  printf '\n%-24s %14s %14s %14s\n' job "picture cpu s" "job cpu s" "picture share"
  for job in "far pocket" "near pocket" "circles outline"; do
    set -- $job
    : >"$dir/pairs"
    for _ in $(seq "$RUNS"); do
      /usr/bin/time -f "%U %S" -o "$dir/t1" "$BIN" toolpath "$dir/$1.svg" "$dir/a.nc" -d 3 -t "$2" --depth 1 >/dev/null 2>&1
      /usr/bin/time -f "%U %S" -o "$dir/t2" "$NOPIC" toolpath "$dir/$1.svg" "$dir/c.nc" -d 3 -t "$2" --depth 1 >/dev/null 2>&1
      paste -d' ' "$dir/t1" "$dir/t2" | awk '{ a = $1 + $2; b = $3 + $4; print a - b, a, (a > 0 ? (a - b) / a : 0) }' >>"$dir/pairs"
    done
    median_of() { cut -d' ' -f"$1" "$dir/pairs" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    printf '%-24s %14.3f %14.2f %13.1f%%\n' "$1 ($2)" "$(median_of 1)" "$(median_of 2)" "$(echo "$(median_of 3) * 100" | bc -l)"
  done
fi
