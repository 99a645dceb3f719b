#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp; scripts/fuzz-<name>.sh builds and
# runs one) and runs each for a short budget on its corpus: a crash, a
# sanitizer report or a timeout fails the run. Usage: scripts/fuzz-all.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
status=0
found=0
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  script="scripts/fuzz-${name//_/-}.sh"
  found=1
  if [ ! -f "$script" ]; then
    echo "fuzz target $source has no script $script" >&2
    status=1
    continue
  fi
  echo "== fuzz target $name: ${SECONDS_EACH}s"
  bash "$script" "$SECONDS_EACH" -print_final_stats=1 || { echo "fuzz target $name failed" >&2; status=1; }
done
[ "$found" = 1 ] || { echo "no fuzz targets found" >&2; status=1; }
exit "$status"
