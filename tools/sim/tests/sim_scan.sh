#!/usr/bin/env bash
# A simulated cases-only sample with one risk locus, scanned by the program:
# the largest absolute cases-only statistic lies within a few markers of the
# risk locus, the statistics of the other linkage groups have a standard
# deviation near 1, the estimates load without a frequency-sum warning, and
# the report reads the run back.
# Usage: sim_scan.sh VENDALOR VENDALOR-SIM VENDALOR-REPORT
set -u
vendalor=$(realpath "$1")
sim=$(realpath "$2")
report=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$sim" --folder "$work" --cases 300 --controls 0 --loci 300 --groups 10 --risk-ratio 2.5 --mcreps 50 \
  --extremes 20 --seed 1 > /dev/null || fail "the simulator failed"
cd "$work" || fail "no folder"
"$vendalor" > run.out 2> /dev/null
status=$?
[ "$status" = 0 ] || fail "the run ended with status $status"
grep -q "Error importing parms" run.out && fail "the loader warned about a frequency sum"
tail -c 13 run.out | cmp -s - <(printf '\n All done. \n') || fail "the run did not end with All done"

risk=$(awk -F'\t' '$7 == 1 { print $1 }' truth.tsv)
[ -n "$risk" ] || fail "no risk locus in truth.tsv"
riskgroup=$(awk -F'\t' -v r="$risk" '$1 == r { print $3 }' truth.tsv)
tr ' ' '\n' < output_test1 | grep . > test1.col
[ "$(wc -l < test1.col)" = 300 ] || fail "output_test1 does not hold 300 values"
awk -F'\t' 'NR > 1 { print $3 }' truth.tsv | paste - test1.col > group_stat
read -r best sd <<< "$(awk -v g="$riskgroup" '
  { v = $2 + 0; a = v < 0 ? -v : v; if (a > top) { top = a; best = NR }
    if ($1 != g) { n++; s += v; s2 += v * v } }
  END { m = s / n; printf "%d %.4f\n", best, sqrt(s2 / n - m * m) }' group_stat)"
echo "risk locus $risk, largest |cases-only statistic| at locus $best; sd away from it $sd"
distance=$((best > risk ? best - risk : risk - best))
[ "$distance" -le 3 ] || fail "the largest statistic lies $distance markers from the risk locus"
awk -v s="$sd" 'BEGIN { exit !(s >= 0.7 && s <= 1.3) }' || fail "standard deviation $sd outside [0.7, 1.3]"

"$report" > report.out || { cat report.out; fail "the report failed"; }
grep -q "threshold of the cases-only statistic" report.out || fail "no threshold in the report summary"
[ "$(wc -l < output_report.tsv)" = 301 ] || fail "the report table does not have 300 rows"
if command -v xmllint > /dev/null; then
  xmllint --noout output_plot.svg || fail "the plot is not well-formed XML"
fi
exit 0
