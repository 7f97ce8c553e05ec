#!/usr/bin/env bash
# Every tool answers --help and --version without reading any file, and a
# problem that stops it goes to standard error with exit status 1 and leaves
# standard output to the tool's own console text.
# Usage: cli.sh VENDALOR_SIM VENDALOR_REPORT VENDALOR_FIT [VENDALOR_IMPORT]
set -u
sim=$1 report=$2 fit=$3 import=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
check() {  # name, expected status, expected stdout pattern ('' for empty), expected stderr ('' for empty), command...
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  "$@" > .out 2> .err
  local got=$?
  if [ "$got" != "$status" ]; then echo "$name: status $got, expected $status"; fail=1; fi
  if [ -z "$out" ]; then [ -s .out ] && { echo "$name: unexpected standard output:"; cat .out; fail=1; }
  elif ! grep -q -- "$out" .out; then echo "$name: standard output lacks \"$out\":"; cat .out; fail=1; fi
  if [ -z "$err" ]; then [ -s .err ] && { echo "$name: unexpected standard error:"; cat .err; fail=1; }
  elif [ "$(cat .err)" != "$err" ]; then echo "$name: standard error is:"; cat .err; echo "expected: $err"; fail=1; fi
  rm -f .out .err
  if [ -n "$(ls -A)" ]; then echo "$name: left files: $(ls -A)"; fail=1; rm -rf ./*; fi
}
tools=("$sim" "$report" "$fit")
[ -n "$import" ] && tools+=("$import")
for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  check "$name --help" 0 "^Usage: $name" "" "$tool" --help
  check "$name -h" 0 "^Usage: $name" "" "$tool" -h
  check "$name --version" 0 "^$name 1.0 (September 2004)\$" "" "$tool" --version
done
check "report without a run" 1 "" \
  "Can't open the parameter file \"mainparams\". Run the report in the folder of the finished run, with the same -m and -e options as the run." \
  "$report"
check "sim with an unknown option" 1 "" "vendalor-sim: unknown option --case (see --help)." "$sim" --case=3
if [ -n "$import" ]; then
  check "import without genotypes" 1 "" \
    "Error: give exactly one of --vcf FILE and --bfile PREFIX (see vendalor-import --help)." "$import" --out=x
fi
exit $fail
