#!/usr/bin/env bash
# The tools refuse inputs that are not regular files (a FIFO with no
# writer, a folder) at once, naming them, with status 1: never a wait, never
# a folder read as an empty file.
# Usage: nonregular_inputs.sh VENDALOR VENDALOR-SIM VENDALOR-FIT VENDALOR-REPORT VENDALOR-ASSOC
set -u
vendalor=$(realpath "$1")
sim=$(realpath "$2")
fit=$(realpath "$3")
report=$(realpath "$4")
assoc=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
cd "$work" || exit 1
"$sim" --folder run --cases 60 --controls 0 --loci 40 --groups 2 --mcreps 5 --seed 2 > /dev/null || fail "the simulator failed"
cd run || exit 1
"$vendalor" > /dev/null || fail "the scan failed"
mkfifo pipe.tsv

# expect NAME WANTED_TEXT COMMAND...: status 1 within the limit, and the text
# on standard error.
expect() {
  local name=$1 wanted=$2
  shift 2
  timeout 20 "$@" > out.txt 2> err.txt
  local got=$?
  [ $got -eq 124 ] && { fail "$name: waited on the input"; return; }
  [ $got -eq 1 ] || fail "$name: status $got, expected 1"
  grep -q -F -- "$wanted" err.txt || fail "$name: no \"$wanted\" on standard error: $(cat err.txt)"
}
expect "fit, --q a FIFO" '"pipe.tsv": it is a pipe or FIFO, not a regular file' "$fit" --q pipe.tsv
expect "assoc, --pheno a FIFO" '"pipe.tsv" is a pipe or FIFO, not a regular file' "$assoc" --pheno pipe.tsv
mkdir folder.tsv
expect "assoc, --pheno a folder" '"folder.tsv" is a folder, not a regular file' "$assoc" --pheno folder.tsv
mv output_test1 saved && mkfifo output_test1
expect "report, a series that is a FIFO" '"output_test1" is a pipe or FIFO, not a regular file' "$report"
rm output_test1 && mv saved output_test1
mkdir markers.tsv
expect "report, markers.tsv a folder" '"markers.tsv" is a folder, not a regular file' "$report"
exit $status
