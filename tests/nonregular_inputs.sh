#!/usr/bin/env bash
# Inputs that are not regular files (a FIFO with no writer, a device) are
# refused at once with a message naming them, never read without end or
# waited on. Usage: nonregular_inputs.sh VENDALOR EXAMPLE_FOLDER
set -u
vendalor=$(realpath "$1")
example=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# expect NAME WANTED_LINE ARGS...: the run stops with status 1 within the
# time limit and prints WANTED_LINE and the closing line of the fatal exit.
expect() {
  local name=$1 wanted=$2
  shift 2
  timeout 20 "$vendalor" "$@" > "$work/out" 2>&1
  local got=$?
  [ $got -eq 124 ] && { fail "$name: the run waited on the input"; return; }
  [ $got -eq 1 ] || fail "$name: status $got, expected 1"
  grep -q -F -x -- "$wanted" "$work/out" || { fail "$name: no line \"$wanted\""; cat "$work/out"; }
}

cd "$work" || exit 1
cp -a "$example/." .

# The data file is a FIFO: the converter reads its own result file first.
mkfifo pipe
cp genotypes_f pipe_f
expect "data file FIFO" '"pipe" is a pipe or FIFO, not a regular file: input files are read from disk (some of them twice), so save the input as a file and give its name.' -i pipe
grep -q -F -x 'Unable to open the file pipe.' out || fail "data file FIFO: no line of the reader"

# The result file is a FIFO; its estimates stay as they were.
mv genotypes_f genotypes_f.saved
mkfifo genotypes_f
expect "result file FIFO" '"genotypes_f" is a pipe or FIFO, not a regular file: input files are read from disk (some of them twice), so save the input as a file and give its name.'
grep -q -F -x 'Cannot open ploven output file genotypes_f' out || fail "result file FIFO: no line of the converter"
rm genotypes_f
mv genotypes_f.saved genotypes_f

# A parameter file that is a device.
expect "device as parameter file" '"/dev/zero" is a device, not a regular file: input files are read from disk (some of them twice), so save the input as a file and give its name.' -m /dev/zero

ls ./*.XXXXXX ./*_ests.* 2> /dev/null | grep -q . && fail "a temporary file was left behind"
exit $status
