#!/usr/bin/env bash
# What a cancelled job leaves in the worker (`ormavex serve`): the host sends a
# job on a large drawing (the self-crossing zigzag in a frame, POINTS points:
# its repair and offsets are long library calls), interrupts the worker
# DELAY seconds after the job started, and again for each of CANCELS jobs.
# For each: the time from signal to the job's Abort event, then, from 1 to
# 2 s after that event, the cores the worker uses, its threads and child
# processes, and its resident memory before the job and after. A last job
# shows the worker still answers. Goal: Abort within 1 s; 2 s after it no
# core (under 0.1), no child process, memory within 10 % of before the job.
# Usage: bench/worker_cancel.sh [path/to/ormavex] [POINTS] [DELAY] [CANCELS]
set -uo pipefail
BIN=$(realpath "${1:-build/ormavex}")
POINTS=${2:-60000}
DELAY=${3:-3}
CANCELS=${4:-4}
CLOCK_TICKS=$(getconf CLK_TCK)

dir=$(mktemp -d)
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
awk -v points="$POINTS" -v framed=1 -f "$(dirname "$0")/self_crossing_zigzag.awk" >"$dir/zigzag.svg"

mkfifo "$dir/requests"
"$BIN" serve <"$dir/requests" >"$dir/events" 2>"$dir/stderr" &
pid=$!
exec 3>"$dir/requests"

cpu_seconds() { awk -v hz="$CLOCK_TICKS" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$pid/stat"; }
resident_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }
threads() { ls "/proc/$pid/task" | wc -l; }
children() { cat /proc/"$pid"/task/*/children 2>/dev/null | wc -w; }
# Waits until the events hold the text (at most a minute); false when not.
wait_event() {
  for _ in $(seq 3000); do grep -qF "$1" "$dir/events" && return 0; sleep 0.02; done
  return 1
}

wait_event '"type": "ready"' || { echo "the worker did not start"; exit 1; }
failed=0
for round in $(seq "$CANCELS"); do
  before=$(resident_mb)
  printf '{"id": "big%s", "argv": ["toolpath", "%s", "%s", "-d", "3"]}\n' "$round" "$dir/zigzag.svg" "$dir/out.nc" >&3
  wait_event "{\"id\": \"big$round\", \"type\": \"started\"}"
  sleep "$DELAY"
  sent=$(date +%s.%N)
  kill -INT "$pid"
  wait_event "{\"id\": \"big$round\", \"type\": \"error\", \"code\": \"Abort\"" || {
    echo "job $round: no Abort; its last events:"; grep -F "\"id\": \"big$round\"" "$dir/events" | tail -n 3
    failed=1
    break
  }
  aborted=$(date +%s.%N)
  sleep 1
  cpu0=$(cpu_seconds)
  sleep 1
  cpu1=$(cpu_seconds)
  cores=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.2f", b - a }')
  after=$(resident_mb)
  echo "job $round: Abort after $(awk -v a="$sent" -v b="$aborted" 'BEGIN { printf "%.3f", b - a }') s;" \
       "1-2 s after it: ${cores} cores, $(threads) threads, $(children) child processes, memory ${before} -> ${after} MB"
  awk -v c="$cores" 'BEGIN { exit !(c < 0.1) }' || failed=1
done
printf '{"id": "last", "argv": ["toolpath", "%s", "%s", "-d", "3", "--depth", "1"]}\n' "$dir/zigzag.svg" "$dir/last.nc" >&3
started=$(date +%s.%N)
if wait_event '{"id": "last", "type": "done"'; then
  echo "the next job: done in $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
else
  echo "the next job did not end within a minute"
  failed=1
fi
printf '{"type": "shutdown"}\n' >&3
exec 3>&-
wait "$pid"
exit "$failed"
