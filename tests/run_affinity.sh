#!/usr/bin/env bash
# The default thread count follows the CPUs the process may run on: under
# "taskset -c 0-1" (a 2-CPU cluster allocation) the program runs at most 2
# threads, whatever the machine's core count. The threads are counted from
# /proc while a simulated scan runs; a run with --threads 4 shows that the
# count sees every worker.
# Usage: run_affinity.sh PROGRAM SIMULATOR
set -u
prog=$(realpath "$1") sim=$(realpath "$2")
command -v taskset > /dev/null || { echo "taskset is not installed; nothing to check"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sim" --cases 150 --controls 0 --loci 400 --mcreps 400 --seed 3 --folder "$work/data" > /dev/null ||
  { echo "the simulator failed"; exit 1; }

# Runs the program in a copy of the data and prints the largest number of
# threads it had at once.
most_threads() {
  local dir=$work/run$RANDOM
  cp -a "$work/data" "$dir"
  (cd "$dir" && exec env -u VENDALOR_THREADS "$@" > /dev/null 2>&1) &
  local pid=$! most=0 n
  while kill -0 "$pid" 2> /dev/null; do
    n=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2> /dev/null)
    [ -n "$n" ] && [ "$n" -gt "$most" ] && most=$n
    sleep 0.01
  done
  wait "$pid"
  echo "$most"
}

fail=0
pinned=$(most_threads taskset -c 0-1 "$prog")
echo "threads seen under taskset -c 0-1: $pinned"
if [ "$pinned" -gt 2 ]; then echo "under taskset -c 0-1 the run had $pinned threads, expected at most 2"; fail=1; fi
if [ "$(nproc --all)" -ge 4 ]; then
  four=$(most_threads "$prog" --threads 4)
  echo "threads seen with --threads 4: $four"
  if [ "$four" -lt 4 ]; then echo "with --threads 4 only $four threads were seen: the count misses workers"; fail=1; fi
fi
exit $fail
