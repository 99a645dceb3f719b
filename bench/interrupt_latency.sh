#!/usr/bin/env bash
# How fast an interrupt (SIGINT, as Ctrl+C sends it) ends `ormavex toolpath`
# while the run sits inside one long geometry-library call: one self-crossing
# zigzag path of POINTS points, whose repair alone lasts tens of seconds. The
# signal is sent at each of the moments given (seconds after the start); for
# each, the time from signal to process exit, the exit status, and whether
# anything but the drawing is left in the folder (an output or its temporary
# file). Goal: under 1 s from signal to exit, status 1, nothing left.
# FRAMED=1 adds a ring around the zigzag in the same path: the pocket then has
# room for the cutter, and the long calls are the clipper's offsets of the
# region (some seconds each) besides the repair.
# SIGNAL names the signal (INT, TERM or HUP; default INT). CPU=1 takes the
# moments as CPU seconds of the run (all its threads) instead of seconds of
# wall time. TOOL is the cutter's diameter (default 2).
# Usage: [FRAMED=1] [SIGNAL=TERM] [CPU=1] [TOOL=3] bench/interrupt_latency.sh [path/to/ormavex] [POINTS] [MOMENTS...]
set -uo pipefail
BIN=$(realpath "${1:-build/ormavex}")
POINTS=${2:-80000}
shift 2 2>/dev/null || shift $#
MOMENTS=("$@")
[ ${#MOMENTS[@]} -gt 0 ] || MOMENTS=(0.5 2 5)
# A run still alive this long after its signal is counted as a hang.
CAP=${INTERRUPT_LATENCY_CAP:-120}
SIGNAL=${SIGNAL:-INT}
TOOL=${TOOL:-2}
CLOCK_TICKS=$(getconf CLK_TCK)

# CPU seconds the process has used (user and system, all threads).
cpu_seconds() {
  awk -v hz="$CLOCK_TICKS" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat" 2>/dev/null
}

# Waits until the process has used MOMENT CPU seconds, or has ended.
wait_for_cpu() {
  local pid=$1 moment=$2 used
  while used=$(cpu_seconds "$pid") && [ -n "$used" ]; do
    awk -v u="$used" -v m="$moment" 'BEGIN { exit !(u >= m) }' && return 0
    sleep 0.02
  done
  return 1
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The zigzag of the toolpath benchmarks.
awk -v points="$POINTS" -v framed="${FRAMED:-0}" -f "$(dirname "$0")/self_crossing_zigzag.awk" >"$dir/zigzag.svg"

worst=0
failed=0
for moment in "${MOMENTS[@]}"; do
  rm -f "$dir"/out*
  "$BIN" toolpath "$dir/zigzag.svg" "$dir/out.nc" -d "$TOOL" --depth-per-pass 1 >"$dir/console.txt" 2>&1 &
  pid=$!
  if [ "${CPU:-0}" = 1 ]; then wait_for_cpu "$pid" "$moment"; else sleep "$moment"; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "signal at ${moment} s: the run had already ended (status $?); use more points"
    failed=1
    continue
  fi
  sent=$(date +%s.%N)
  kill -"$SIGNAL" "$pid"
  # Wait for the exit, with the cap as a guard (its output kept apart, so that
  # a caller reading ours through a pipe does not wait for it).
  ( sleep "$CAP"; kill -KILL "$pid" 2>/dev/null ) >/dev/null 2>&1 &
  guard=$!
  wait "$pid"
  status=$?
  ended=$(date +%s.%N)
  kill "$guard" 2>/dev/null
  wait "$guard" 2>/dev/null
  latency=$(awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
  left=$(cd "$dir" && ls -A | grep -v -e '^zigzag.svg$' -e '^console.txt$' | tr '\n' ' ')
  aborted=$(grep -c '^Aborted!$' "$dir/console.txt")
  echo "SIG${SIGNAL} at ${moment} s$([ "${CPU:-0}" = 1 ] && echo ' of CPU'): exit after ${latency} s, status ${status}, 'Aborted!' lines ${aborted}, left in folder: ${left:-nothing}"
  worst=$(awk -v a="$worst" -v b="$latency" 'BEGIN { print (b > a) ? b : a }')
  if [ "$status" -ne 1 ] || [ -n "$left" ] || [ "$aborted" -ne 1 ]; then failed=1; fi
done
echo "worst signal-to-exit: ${worst} s (goal < 1 s)"
awk -v w="$worst" 'BEGIN { exit !(w < 1.0) }' && [ "$failed" -eq 0 ]
