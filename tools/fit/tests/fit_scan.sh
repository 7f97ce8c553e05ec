#!/usr/bin/env bash
# The whole path on simulated data: vendalor-sim writes a sample with
# reference individuals and a risk locus, vendalor-fit replaces the result
# file by its own estimates (the same file for 1, 2 and 4 threads), and
# vendalor scans on them: the estimates load without a warning, the largest
# cases-only statistic lies at the risk locus and passes 4 (beyond a
# Bonferroni bound for 400 loci), and the statistic away from the risk locus
# has a standard deviation within [0.85, 1.15]: with the default frequencies
# (refitted under the linkage model, the admixed copies weighed half) and
# with the frequencies taken from the reference individuals alone.
# Usage: fit_scan.sh VENDALOR VENDALOR-FIT VENDALOR-SIM
set -u
vendalor=$(realpath "$1")
fit=$(realpath "$2")
sim=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$sim" --folder "$work" --cases 300 --controls 0 --reference-inds 200 --loci 400 --groups 8 --length 1.5 \
  --risk-ratio 2.5 --mcreps 50 --seed 5 > /dev/null || fail "the simulator failed"
cd "$work" || fail "no folder"
rm genotypes_f
for threads in 1 2 4; do
  VENDALOR_THREADS=$threads "$fit" > fit.out 2> fit.err || { cat fit.out fit.err; fail "the fit failed on $threads threads"; }
  cp genotypes_f "f.$threads"
done
cmp -s f.1 f.2 && cmp -s f.1 f.4 || fail "the result file depends on the number of threads"
grep -q "Fit            converged" fit.out || fail "the fit did not say it converged"
grep -q "Jump rate r .*95% interval" fit.out || fail "no jump rate with an interval"
[ "$(wc -l < genotypes_fit_q.tsv)" = 701 ] || fail "genotypes_fit_q.tsv does not have 700 rows"
ls genotypes_f.* > /dev/null 2>&1 && fail "a temporary file was left"

risk=$(awk -F'\t' '$7 == 1 { print $1 }' truth.tsv)
riskgroup=$(awk -F'\t' -v r="$risk" '$1 == r { print $3 }' truth.tsv)
# Scans on the current result file: prints the largest |statistic|, its
# locus and the standard deviation away from the risk group.
scan() {
  "$vendalor" > run.out 2> /dev/null
  local status=$?
  [ "$status" = 0 ] || fail "the scan ended with status $status"
  grep -q "Error importing parms" run.out && fail "the loader warned about a frequency sum"
  grep -q "All done" run.out || fail "the scan did not finish"
  tr ' ' '\n' < output_test1 | grep . > test1.col
  awk -F'\t' 'NR > 1 { print $3 }' truth.tsv | paste - test1.col > group_stat
  awk -v g="$riskgroup" '
    { v = $2 + 0; a = v < 0 ? -v : v; if (a > top) { top = a; best = NR }
      if ($1 != g) { n++; s += v; s2 += v * v } }
    END { m = s / n; printf "%d %.3f %.4f\n", best, top, sqrt(s2 / n - m * m) }' group_stat
}
read -r best top sd <<< "$(scan)"
echo "all individuals' frequencies: largest |statistic| $top at locus $best (risk locus $risk); sd $sd"
check() {
  local distance=$((best > risk ? best - risk : risk - best))
  [ "$distance" -le 3 ] || fail "$1: the largest statistic lies $distance markers from the risk locus"
  awk -v t="$top" 'BEGIN { exit !(t > 4) }' || fail "$1: the largest statistic $top is not above 4"
  awk -v s="$sd" 'BEGIN { exit !(s >= 0.85 && s <= 1.15) }' || fail "$1: standard deviation $sd outside [0.85, 1.15]"
}
check "fitted frequencies"

"$fit" --reference-frequencies > fit.out 2> fit.err || { cat fit.out fit.err; fail "the fit failed"; }
read -r best top sd <<< "$(scan)"
echo "reference frequencies: largest |statistic| $top at locus $best; sd $sd"
check "reference frequencies"
exit 0
