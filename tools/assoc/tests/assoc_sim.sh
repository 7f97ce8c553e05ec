#!/usr/bin/env bash
# vendalor-assoc on simulated data (vendalor-sim: cases selected by an
# ancestry risk at one locus): the binary test of the data file's phenotype
# and a quantitative trait made from it find the risk locus beyond a
# Bonferroni bound, with the same table for 1 and 3 threads; a covariate
# that ties the trait to global ancestry inflates the test without q and not
# the test with q; the binary test ranks loci as the program's case-control
# statistic does.
# Usage: assoc_sim.sh VENDALOR-ASSOC VENDALOR-SIM VENDALOR
set -u
assoc=$(realpath "$1")
sim=$(realpath "$2")
vendalor=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$sim" --folder "$work" --cases 300 --controls 300 --loci 300 --groups 6 --length 1.5 --risk-ratio 2.5 \
  --mcreps 30 --seed 7 > /dev/null || fail "the simulator failed"
cd "$work" || fail "no folder"
risk=$(awk -F'\t' '$7 == 1 { print $1 }' truth.tsv)
bound=$(awk 'BEGIN { print 0.05 / 300 }')

# The locus of the smallest p-value (column COL) of a table, and that p.
best() { awk -F'\t' -v c="$2" 'NR > 1 && $c != "NA" && (best == "" || $c + 0 < p) { p = $c + 0; best = $1 } END { print best, p }' "$1"; }
near() { local d=$(( $1 > risk ? $1 - risk : risk - $1 )); [ "$d" -le 3 ]; }
# Genomic inflation: the median of t^2 over the loci, over its null value.
lambda() { awk -F'\t' -v c="$2" 'NR > 1 && $c != "NA" { print $c * $c }' "$1" | sort -g |
  awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m / 0.454936 }'; }

# The binary trait of the data file.
for threads in 1 3; do
  "$assoc" --threads $threads > assoc.out 2> assoc.err || { cat assoc.out assoc.err; fail "the binary run failed"; }
  cp output_assoc.tsv "binary.$threads"
done
cmp -s binary.1 binary.3 || fail "the table depends on the number of threads"
# The export of local ancestry: a matrix of 600 samples and a VCF of 300
# records beside an unchanged table.
"$assoc" --export-ancestry -o exp > assoc.out 2> assoc.err || { cat assoc.out assoc.err; fail "the export failed"; }
cmp -s binary.1 exp_assoc.tsv || fail "the export changed the table"
[ "$(zcat exp_ancestry.tsv.gz | awk 'NR == 1 { print NF } END { print NR }' | paste -sd' ')" = "602 301" ] ||
  fail "exp_ancestry.tsv.gz is not 300 loci by 600 samples"
[ "$(zcat exp_ancestry.vcf.gz | grep -vc '^#')" = 300 ] || fail "exp_ancestry.vcf.gz does not hold 300 records"
grep -q "300 cases, 300 controls" assoc.out || fail "the console does not count the cases and controls"
# The same records as BCF; bcftools, when the machine has it, reads both
# alike.
"$assoc" --export-bcf -o bcf > assoc.out 2> assoc.err || { cat assoc.out assoc.err; fail "the BCF export failed"; }
[ -s bcf_ancestry.bcf ] && [ ! -e bcf_ancestry.vcf.gz ] || fail "--export-bcf did not write bcf_ancestry.bcf alone"
if command -v bcftools > /dev/null; then
  cmp -s <(bcftools view -H exp_ancestry.vcf.gz) <(bcftools view -H bcf_ancestry.bcf) ||
    fail "bcftools reads other records from the BCF than from the VCF"
  # Its dosages are the matrix's (six significant digits in either).
  paste <(bcftools query -f '[%DS\t]\n' bcf_ancestry.bcf | tr '\t' '\n' | grep .) \
    <(zcat exp_ancestry.tsv.gz | tail -n +2 | cut -f3- | tr '\t' '\n') |
    awk '{ n++; d = $1 - $2; if (d < 0) d = -d; if (d > 1e-5 * ($2 > 0.01 ? $2 : 0.01)) bad++ }
         END { exit !(n == 180000 && bad == 0) }' || fail "bcftools reads other dosages than the matrix holds"
fi
read -r locus p <<< "$(best binary.1 6)"
echo "binary: smallest score p $p at locus $locus (risk locus $risk)"
near "$locus" || fail "the smallest score p-value lies at locus $locus"
awk -v p="$p" -v b="$bound" 'BEGIN { exit !(p < b) }' || fail "the score p-value $p is not below $bound"
awk -F'\t' -v l="$locus" '$1 == l && $7 != "NA" && $7 > 0 && $12 < 0.001 { ok = 1 } END { exit !ok }' binary.1 ||
  fail "no positive effect with a likelihood-ratio p below 0.001 at locus $locus"

# Against the program's case-control statistic on the same data: the
# correlation of |score z| with |statistic| over the loci.
"$vendalor" --threads 2 > run.out 2>&1 || fail "the scan failed"
tr ' ' '\n' < output_test2 | grep . > test2.col
r=$(awk -F'\t' 'NR > 1 { print ($5 < 0 ? -$5 : $5) }' binary.1 | paste - test2.col |
  awk '{ y = $2 < 0 ? -$2 : $2; n++; sx += $1; sy += y; sxx += $1 * $1; syy += y * y; sxy += $1 * y }
       END { printf "%.3f\n", (sxy - sx * sy / n) / sqrt((sxx - sx * sx / n) * (syy - sy * sy / n)) }')
echo "binary: correlation of |score z| with the program's |case-control statistic|: $r"
awk -v r="$r" 'BEGIN { exit !(r > 0.8) }' || fail "the correlation $r is not above 0.8"

# A quantitative trait: 2 for a case plus a normal deviate, by data-file
# number; a covariate of no effect, by label.
awk 'BEGIN { srand(11) } NR > 2 && NR % 2 == 1 { n++; z = sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand());
  print n, 2 * ($3 == 1) + z }' genotypes | { echo "id height"; cat; } > pheno.txt
awk 'BEGIN { srand(12) } NR > 2 && NR % 2 == 1 { print $1 "\t" 40 + 20 * rand() }' genotypes |
  { printf 'sample\tage\n'; cat; } > covar.txt
"$assoc" --pheno pheno.txt --pheno-name height --covar covar.txt -o quant > assoc.out 2> assoc.err ||
  { cat assoc.out assoc.err; fail "the quantitative run failed"; }
grep -q "quantitative" assoc.out || fail "the trait was not taken as quantitative"
grep -q "Model          dosage + q + age" assoc.out || fail "the console does not show the model"
read -r locus p <<< "$(best quant_assoc.tsv 8)"
echo "quantitative: smallest p $p at locus $locus"
near "$locus" || fail "the smallest p-value lies at locus $locus"
awk -v p="$p" -v b="$bound" 'BEGIN { exit !(p < b) }' || fail "the p-value $p is not below $bound"

# Confounding: c = 4 q plus noise, the trait 2 c plus noise, no local effect.
awk '/^ *[0-9]+ +\([0-9]+\) +[0-9]+ +:/ { n++; q[n] = $5 } END { srand(13)
  print "id c y"; for (i = 1; i <= n; i++) { c = 4 * q[i] + 0.5 * (rand() - 0.5); print i, c, 2 * c + (rand() - 0.5) * 3 } }' \
  genotypes_f > confound.txt
"$assoc" --pheno confound.txt --pheno-name y --no-q -o raw > /dev/null 2>&1 || fail "the unadjusted run failed"
"$assoc" --pheno confound.txt --pheno-name y -o adj > /dev/null 2>&1 || fail "the run adjusted for q failed"
raw=$(lambda raw_assoc.tsv 7)
adj=$(lambda adj_assoc.tsv 7)
echo "confounded trait: inflation without q $raw, with q $adj"
awk -v a="$raw" 'BEGIN { exit !(a > 2) }' || fail "the unadjusted test is not inflated ($raw)"
awk -v a="$adj" 'BEGIN { exit !(a > 0.8 && a < 1.25) }' || fail "the test adjusted for q is inflated ($adj)"
ls ./*.tmp* > /dev/null 2>&1 && fail "a temporary file was left"
echo "ok"
