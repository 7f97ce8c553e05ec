#!/usr/bin/env bash
# Identical results for every thread count.
#
#   run_threads.sh case PROGRAM CASE_DIR
#     runs the end-to-end case with VENDALOR_THREADS=1, 2 and 4, each time
#     against its expected console text, exit status and files;
#   run_threads.sh sim PROGRAM SIMULATOR SIMULATOR-OPTIONS...
#     simulates a working directory and runs the program in a copy of it with
#     VENDALOR_THREADS=1, 2 and 4: the console text, the exit status and every
#     file must be the same byte for byte;
#   run_threads.sh bad PROGRAM
#     a VENDALOR_THREADS that is not a positive whole number stops the run
#     right after the banner with a message naming it and its value.
set -u
mode=$1
prog=$2
here=$(cd "$(dirname "$0")" && pwd)
fail=0

case "$mode" in
  case)
    for t in 1 2 4; do
      out=$(VENDALOR_THREADS=$t "$here/run_case.sh" "$prog" "$3") || { echo "with $t threads:"; echo "$out"; fail=1; }
    done
    ;;
  sim)
    sim=$3
    shift 3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$sim" "$@" --folder "$work/data" > /dev/null || { echo "the simulator failed"; exit 1; }
    for t in 1 2 4; do
      cp -a "$work/data" "$work/run$t"
      (cd "$work/run$t" && VENDALOR_THREADS=$t "$prog" > .stdout 2> /dev/null; echo $? > .status)
      # The record differs by the folder, the times and the thread count only.
      if [ -f "$work/run$t/output_run.tsv" ]; then
        "$(dirname "$0")/mask_run_record.sh" "$work/run$t/output_run.tsv" > "$work/run$t/.record"
        rm "$work/run$t/output_run.tsv"
      fi
    done
    for t in 2 4; do
      if ! diff -r "$work/run1" "$work/run$t" > /dev/null; then
        echo "$t threads differ from one thread:"
        diff -r "$work/run1" "$work/run$t" | head -20
        fail=1
      fi
    done
    [ "$(cat "$work/run1/.status")" = 0 ] || { echo "the run ended with status $(cat "$work/run1/.status")"; fail=1; }
    ;;
  bad)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    dashes=-------------------------------------------------------------
    for value in 0 00 -2 abc 3x "" " 4" +2; do
      expected=$(printf '\n\n%s\n  Vendalor 1.0 (September 2004) \n  Software for Mapping by Admixture Linkage Disequilibrium  \n%s\n\n\nThe environment variable VENDALOR_THREADS is "%s", which is not a positive whole number. Set it to the number of threads to run on (1 runs everything on one thread), or unset it to use every CPU the run may use.\n\nExiting the program due to error(s) listed above.\n\nx' "$dashes" "$dashes" "$value")
      got=$(cd "$work" && VENDALOR_THREADS=$value "$prog" 2> /dev/null; status=$?; printf x; exit $status)
      status=$?
      if [ "$got" != "$expected" ] || [ "$status" != 1 ]; then
        echo "VENDALOR_THREADS=\"$value\": status $status, output:"
        echo "$got"
        fail=1
      fi
    done
    ;;
esac
exit $fail
