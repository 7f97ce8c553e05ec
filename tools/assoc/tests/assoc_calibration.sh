#!/usr/bin/env bash
# Calibration of vendalor-assoc on simulated null data sets, and a planted
# quantitative effect found beyond the genome-wide threshold of the null
# replicates.
#
# Null: 10 data sets of 400 admixed individuals and 400 loci (40 short
# linkage groups and a fast jump rate, so that most loci carry their own
# information), each with five quantitative traits tied to global ancestry
# and a covariate (the simulator's, and four written here: covariate + 3 q +
# a normal deviate) and four binary traits tied to global ancestry
# (P(case) = logistic(3 q - 1.5)), none with a local effect. Pooled over the
# sets, the genomic inflation factor (the median of t^2 or score z^2 over
# the loci, over 0.454936, the median of a chi-square of one degree of
# freedom) must lie within 0.95 to 1.05 for either kind of trait. With 50
# null replicates per set, at most 2 of the 10 sets (5% each by design) may
# show a locus beyond the fitted 5% genome-wide threshold.
#
# Planted: 400 individuals, a trait of 0.6 per copy at one locus: its
# strongest locus lies within three markers of the planted one, with both
# genome-wide p-values below 0.05, and the same tables for 1 and 3 threads.
# Usage: assoc_calibration.sh VENDALOR-ASSOC VENDALOR-SIM
set -u
export VENDALOR_THREADS=2
assoc=$(realpath "$1")
sim=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work" || fail "no folder"

# Pooled inflation of the squared statistics in files of one value a line.
lambda() { sort -g "$@" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "%.4f %d\n", m / 0.454936, NR }'; }

beyond=0
for seed in 1 2 3 4 5 6 7 8 9 10; do
  set=null$seed
  "$sim" --folder $set --cases 400 --controls 0 --loci 400 --groups 40 --length 0.5 --r 20 --risk-ratio 1 \
    --trait-effect 0 --trait-ancestry 3 --seed $seed > /dev/null || fail "the simulator failed"
  cd $set || fail "no folder $set"
  # q of every individual (cluster 1), in the order of the data file.
  awk '/^ *[0-9]+ +\([0-9]+\) +[0-9]+ +:/ { print $5 }' genotypes_f > q.col
  tail -n +2 trait_covariates.tsv | paste - q.col | awk -v s="$seed" 'BEGIN { srand(100 + s) }
    function normal() { return sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand()) }
    function bern(q) { return rand() < 1 / (1 + exp(1.5 - 3 * q)) ? 1 : 0 }
    { printf "%s", $1; for (k = 0; k < 4; k++) printf " %.6f", $2 + 3 * $3 + normal();
      for (k = 0; k < 4; k++) printf " %d", bern($3); print "" }' |
    { echo "id y1 y2 y3 y4 b1 b2 b3 b4"; cat; } > traits.txt
  "$assoc" --pheno trait.tsv --covar trait_covariates.tsv --replicates 50 --seed $seed -o sim > sim.out 2>&1 ||
    { cat sim.out; fail "set $seed: the run of the simulated trait failed"; }
  awk -F'\t' 'NR > 1 && $7 != "NA" { print $7 * $7 }' sim_assoc.tsv >> ../quantitative.sq
  # A locus beyond the fitted 5% threshold of the replicates.
  awk -F'\t' 'NR > 1 && $10 != "NA" && $10 < 0.05 { hit = 1 } END { exit !hit }' sim_assoc.tsv && beyond=$((beyond + 1))
  for y in y1 y2 y3 y4; do
    "$assoc" --pheno traits.txt --pheno-name $y --covar trait_covariates.tsv -o $y > $y.out 2>&1 ||
      { cat $y.out; fail "set $seed: the run of $y failed"; }
    awk -F'\t' 'NR > 1 && $7 != "NA" { print $7 * $7 }' ${y}_assoc.tsv >> ../quantitative.sq
  done
  for b in b1 b2 b3 b4; do
    "$assoc" --pheno traits.txt --pheno-name $b -o $b > $b.out 2>&1 || { cat $b.out; fail "set $seed: the run of $b failed"; }
    grep -q "binary" $b.out || fail "set $seed: $b was not taken as binary"
    awk -F'\t' 'NR > 1 && $5 != "NA" { print $5 * $5 }' ${b}_assoc.tsv >> ../binary.sq
  done
  cd .. || fail "no folder"
done
read -r lq nq <<< "$(lambda quantitative.sq)"
read -r lb nb <<< "$(lambda binary.sq)"
echo "null: genomic inflation $lq over $nq quantitative tests, $lb over $nb binary score tests;" \
  "$beyond of 10 sets beyond the fitted 5% genome-wide threshold"
[ "$nq" = 20000 ] && [ "$nb" = 16000 ] || fail "not every locus of every null trait was tested"
awk -v a="$lq" -v b="$lb" 'BEGIN { exit !(a >= 0.95 && a <= 1.05 && b >= 0.95 && b <= 1.05) }' ||
  fail "the inflation lies outside 0.95 to 1.05"
[ "$beyond" -le 2 ] || fail "$beyond of 10 null sets pass the genome-wide threshold"

# The planted effect.
"$sim" --folder planted --cases 400 --controls 0 --loci 300 --groups 6 --risk-ratio 1 --trait-effect 0.6 \
  --trait-ancestry 3 --seed 3 > /dev/null || fail "the simulator failed"
cd planted || fail "no folder"
for threads in 1 3; do
  "$assoc" --pheno trait.tsv --covar trait_covariates.tsv --replicates 100 --seed 9 --threads $threads -o t$threads \
    > t$threads.out 2>&1 || { cat t$threads.out; fail "the planted run failed"; }
done
cmp -s t1_assoc.tsv t3_assoc.tsv && cmp -s t1_assoc_extremes.tsv t3_assoc_extremes.tsv ||
  fail "the tables depend on the number of threads"
[ "$(wc -l < t1_assoc_extremes.tsv)" = 101 ] || fail "the extremes table does not hold 100 replicates"
grep -q "^Genome-wide    5% threshold |t|" t1.out || fail "the console gives no genome-wide threshold"
read -r name t pe pf <<< "$(awk -F'\t' 'NR > 1 && $7 != "NA" { v = $7 < 0 ? -$7 : $7; if (v > best) { best = v;
  line = $2 " " v " " $9 " " $10 } } END { print line }' t1_assoc.tsv)"
echo "planted: strongest $name, |t| $t, genome-wide p $pe (empirical), $pf (fitted)"
case $name in M23 | M24 | M25 | M26 | M27 | M28 | M29) ;; *) fail "the strongest locus is $name, not near M26" ;; esac
awk -v e="$pe" -v f="$pf" 'BEGIN { exit !(e < 0.05 && f < 0.05) }' || fail "the planted locus is not genome-wide significant"
echo "ok"
