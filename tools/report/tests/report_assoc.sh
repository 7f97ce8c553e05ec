#!/usr/bin/env bash
# vendalor-report --assoc on the results of vendalor-assoc: a simulated
# quantitative trait with a planted effect at M26, 30 null replicates. The
# report's one peak lies at the planted locus, and its genome-wide p-values,
# which the report computes afresh from the replicates' extremes file, agree
# with those vendalor-assoc wrote into its table; the peaks table and the
# plot are written, and a folder without results is refused.
# Usage: report_assoc.sh VENDALOR-REPORT VENDALOR-ASSOC VENDALOR-SIM
set -u
export VENDALOR_THREADS=2
report=$(realpath "$1")
assoc=$(realpath "$2")
sim=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$sim" --folder "$work" --cases 400 --controls 0 --loci 300 --groups 6 --risk-ratio 1 --trait-effect 0.6 --seed 3 \
  > /dev/null || fail "the simulator failed"
cd "$work" || fail "no folder"
"$report" --assoc > none.out 2> none.err && fail "the report ran without association results"
grep -q 'output_assoc.tsv' none.err || fail "the refusal does not name output_assoc.tsv: $(cat none.err)"
"$assoc" --pheno trait.tsv --covar trait_covariates.tsv --replicates 30 --seed 2 > assoc.out 2>&1 ||
  { cat assoc.out; fail "vendalor-assoc failed"; }
"$report" --assoc > report.out 2> report.err || { cat report.out report.err; fail "the report failed"; }
grep -q "^Association t (\"output_assoc.tsv\")" report.out || fail "the console does not name the statistic"
grep -q "30 replicates' genome-wide largest" report.out || fail "the console does not show the Gumbel fit"
[ -s output_assoc_plot.svg ] && grep -q ">tested</text>" output_assoc_plot.svg || fail "no plot of the association"
# The ancestry at a peak is that of every tested individual, and is named so.
grep -q "p (Gumbel)    tested " report.out || fail "the console's peak table does not name the tested individuals"
head -1 output_assoc_peaks.tsv | tr '\t' '\n' | grep -qx tested_ancestry ||
  fail "the peak table has no tested_ancestry column"
# The first peak: its locus, and its p-values beside those of the tool's table.
read -r locus pe pf <<< "$(awk -F'\t' '$1 == "assoc" && $2 == 1 { print $4, $9, $10 }' output_assoc_peaks.tsv)"
echo "report: first peak at locus $locus, genome-wide p $pe (replicates), $pf (Gumbel)"
[ -n "$locus" ] && [ "$locus" -ge 23 ] && [ "$locus" -le 29 ] || fail "the first peak is at locus $locus, not near 26"
awk -F'\t' -v l="$locus" -v e="$pe" -v f="$pf" '$1 == l { ok = ($9 == e) && ($10 - f < 1e-3 * f) && (f - $10 < 1e-3 * f) }
  END { exit !ok }' output_assoc.tsv || fail "the report's p-values at locus $locus differ from the tool's"
echo "ok"
