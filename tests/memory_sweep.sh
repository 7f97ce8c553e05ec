#!/usr/bin/env bash
# Runs the example under a sweep of address-space limits, on one thread and
# on four: every run either completes or ends with the memory message and
# the fatal exit (status 1), never an abort or a signal, and leaves no
# temporary file. A limit hits a different allocation at each size.
# Usage: memory_sweep.sh VENDALOR EXAMPLE_FOLDER SANITIZED
set -u
vendalor=$(realpath "$1")
example=$(realpath "$2")
if [ "${3:-0}" = 1 ]; then
  echo "skipped: the sanitizers reserve more address space than any limit allows"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
cd "$work" || exit 1
for threads in 1 4; do
  for mb in $(seq 12 3 45); do
    rm -rf run && cp -a "$example" run
    (cd run && ulimit -v $((mb * 1024)) && VENDALOR_THREADS=$threads "$vendalor" -R 10 -X 2 > out 2> /dev/null)
    got=$?
    case $got in
      0) tail -1 run/out | grep -q 'All done.' || { echo "FAIL: $mb MB, $threads threads: status 0 without the closing line"; status=1; } ;;
      1) grep -q -x 'Error in assigning memory (not enough space?)' run/out ||
           { echo "FAIL: $mb MB, $threads threads: status 1 without the memory message"; tail -3 run/out; status=1; } ;;
      *) echo "FAIL: $mb MB, $threads threads: status $got"; tail -3 run/out; status=1 ;;
    esac
    ls run | grep -q -E '\.[A-Za-z0-9]{6}$' && { echo "FAIL: $mb MB: a temporary file was left"; status=1; }
  done
done
exit $status
