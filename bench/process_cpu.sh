# Sourced by the benchmark scripts: `process_cpu DIR RUNS COMMAND...` prints
# the medians over RUNS runs of the command's CPU seconds (user + sys), its
# wall seconds and its peak memory in MiB, as measured by /usr/bin/time.
process_cpu() {
  local dir=$1 runs=$2
  shift 2
  : >"$dir/runs"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%U %S %e %M" -o "$dir/t" "$@" >/dev/null 2>&1
    cat "$dir/t" >>"$dir/runs"
  done
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  printf '%.2f %.2f %.0f' "$(awk '{ print $1 + $2 }' "$dir/runs" | median)" \
    "$(awk '{ print $3 }' "$dir/runs" | median)" "$(awk '{ print $4 / 1024 }' "$dir/runs" | median)"
}
