#!/usr/bin/env bash
# The report follows the run's record: after a case-control run and then a
# cases-only run in one folder it reports the cases-only run alone; a series
# changed after the run is refused; without a record it warns and reads the
# parameter files. Usage: report_record.sh VENDALOR VENDALOR-REPORT EXAMPLE
set -u
vendalor=$(realpath "$1")
report=$(realpath "$2")
example=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
cd "$work" || exit 1
cp -a "$example/." .

"$vendalor" -X 25 -R 10 > first.out || fail "the case-control run failed"
# The report adds its fits to the record, once however often it runs.
"$report" > /dev/null 2> first.err || fail "the report of the first run failed: $(cat first.err)"
"$report" > /dev/null 2>> first.err || fail "the second report of the first run failed: $(cat first.err)"
[ "$(grep -c -P '^report\tfit\.test1\tGumbel of -ln p, maximum likelihood on 25 replicates\tlocation ' output_run.tsv)" = 1 ] ||
  fail "the record does not hold the cases-only fit once"
grep -q -P '^report\tthreshold\.test2\tfitted 5% \|z\| >= ' output_run.tsv || fail "the record lacks the case-control threshold"
"$vendalor" -T 0 -X 0 -R 10 > second.out || fail "the cases-only run failed"
"$report" > report.out 2> report.err || fail "the report failed: $(cat report.err)"
head -1 report.out | grep -q -F -- '-T 0 -X 0 -R 10" that finished at ' || fail "the report does not name the cases-only run"
grep -q 'cases-only run, no extreme-value replicates' report.out || fail "the report did not take the run's settings"
grep -q -i 'case-control statistic (' report.out && fail "the report shows the earlier run's case-control statistic"
grep -q -i 'genome-wide threshold of' report.out && fail "the report shows the earlier run's thresholds"

# A series changed after the run is not the run's.
cp output_test1 saved_test1
sed -i 's/^/0.12345 /' output_test1
"$report" > changed.out 2> changed.err
[ $? -eq 1 ] || fail "a changed series was reported"
grep -q -F '"output_test1" is not the file the run recorded in "output_run.tsv" wrote' changed.err ||
  fail "no message for the changed series: $(cat changed.err)"
mv saved_test1 output_test1

# The report's files replace what stands at their names, never writing
# through a link, and leave no temporary file.
echo "not the report's" > elsewhere.txt
ln -sf "$work/elsewhere.txt" output_report.tsv
"$report" > linked.out 2> linked.err || fail "the report failed: $(cat linked.err)"
[ "$(cat elsewhere.txt)" = "not the report's" ] || fail "the report wrote through a symbolic link"
[ -f output_report.tsv ] && [ ! -L output_report.tsv ] || fail "output_report.tsv is not the report's own file"
leftovers=$(ls | grep -E '\.[A-Za-z0-9]{6}$')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# Without a record: a warning, and the parameter files and options decide.
rm output_run.tsv
"$report" -T 0 -X 0 > old.out 2> old.err || fail "the report without a record failed"
head -1 old.out | grep -q '^Warning: there is no run record "output_run.tsv"' || fail "no warning without a record"
exit $status
