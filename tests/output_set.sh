#!/usr/bin/env bash
# A run replaces the outputs of the run before it as a set: a run that
# fails after writing some series leaves the earlier series and record as
# they were and no temporary file, and the temporary files a killed run
# left behind are removed by the next run of the prefix.
# Usage: output_set.sh VENDALOR EXAMPLE_FOLDER
set -u
vendalor=$(realpath "$1")
example=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
cd "$work" || exit 1
cp -a "$example/." .

"$vendalor" -X 2 -R 10 > first.out || fail "the first run failed"
for f in output_acas output_test1 output_test2 output_extrs1 output_run.tsv; do
  [ -f $f ] || fail "the first run wrote no $f"
done
mkdir before && cp output_* before/

# A temporary file a killed run left, and a second run whose record cannot
# be written (a folder in its place) after all its series are done.
echo partial > output_test1.Ab12Cd
mv output_run.tsv before-record && mkdir output_run.tsv
"$vendalor" -X 3 -R 12 > second.out
got=$?
[ $got -eq 1 ] || fail "the failed run ended with status $got"
grep -q -x -F 'Can'"'"'t create the output file "output_run.tsv".' second.out || fail "no message for the record"
rmdir output_run.tsv && mv before-record output_run.tsv
for f in before/*; do
  cmp -s "$f" "${f#before/}" || fail "${f#before/} changed although the run failed"
done
[ -e output_test1.Ab12Cd ] && fail "the stale temporary file was kept"
leftovers=$(ls | grep -E '\.[A-Za-z0-9]{6}$')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# A third run completes and replaces the whole set.
"$vendalor" -X 3 -R 12 > third.out || fail "the third run failed"
cmp -s before/output_extrs1 output_extrs1 && fail "the complete run did not replace the series"
grep -q -P '^series\textrs1\toutput_extrs1\t' output_run.tsv || fail "the record lists no extrs1"
exit $status
