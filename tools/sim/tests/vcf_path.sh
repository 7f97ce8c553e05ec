#!/usr/bin/env bash
# The whole path from a VCF on simulated data with a known truth: the
# simulator writes a sample with reference individuals and a risk locus as a
# VCF with its genetic map, phenotype and population files; vendalor-import
# turns them into a working folder whose data rows, marker names and map
# distances are those of the working directory the simulator writes for the
# same seed; vendalor-fit converges; the scan's largest |cases-only
# statistic| lies within 3 markers of the risk locus and beyond every
# extreme-value replicate; the report reads the run back. Once phased and
# cases-only, once unphased and case-control with missing genotypes.
# Usage: vcf_path.sh VENDALOR VENDALOR-SIM VENDALOR-IMPORT VENDALOR-FIT VENDALOR-REPORT
set -u
vendalor=$(realpath "$1")
sim=$(realpath "$2")
import=$(realpath "$3")
fit=$(realpath "$4")
report=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($round): $*"; exit 1; }

extremes=20
rounds=(
  "phased-cases-only --cases 300 --controls 0 --reference-inds 100 --loci 300 --groups 6 --risk-ratio 2.5 --seed 11"
  "unphased-case-control --cases 250 --controls 250 --reference-inds 100 --loci 300 --groups 6 --risk-ratio 2.5
   --phased 0 --missing 0.02 --seed 12"
)
for line in "${rounds[@]}"; do
  read -r round options <<< "$(echo $line)"
  cd "$work" || exit 1
  rm -rf ./*
  # The same sample twice: as the importer's inputs and as a working directory.
  "$sim" --folder in --vcf cohort.vcf $options > sim.out || { cat sim.out; fail "the simulator failed on --vcf"; }
  "$sim" --folder direct $options > /dev/null || fail "the simulator failed"
  grep -q '^1	1	M1	' in/cohort.vcf || fail "the first record is not marker M1 at 1:1"

  "$import" --vcf in/cohort.vcf --map in/genetic_map.txt --pheno in/phenotypes.txt --pop in/populations.txt \
    --out scan > import.out 2> import.err || { cat import.out import.err; fail "the import failed"; }
  [ -s import.err ] && { cat import.err; fail "the import wrote to standard error"; }
  [ "$(wc -l < scan/skipped.tsv)" = 1 ] || { cat scan/skipped.tsv; fail "the import skipped markers"; }
  cmp -s <(head -n 1 direct/genotypes) <(head -n 1 scan/genotypes) || fail "the marker names differ"
  paste -d '\n' <(sed -n 2p direct/genotypes | tr ' ' '\n') <(sed -n 2p scan/genotypes | tr ' ' '\n') |
    awk 'NR % 2 { d = $1; next } { if ($1 + 0 != d + 0) { print NR / 2 ": " d " and " $1; bad = 1 } }
         END { exit bad }' || fail "the map distances differ (marker: simulated and imported)"
  # The rows without the label, which the imported data file does not carry.
  cmp -s <(tail -n +3 direct/genotypes | cut -d ' ' -f 2-) <(tail -n +3 scan/genotypes) ||
    fail "the imported rows (population, phenotype, alleles) differ from the simulated ones"

  cd scan || fail "no working folder"
  "$fit" > fit.out 2> fit.err || { cat fit.out fit.err; fail "the fit failed"; }
  grep -q "^Fit            converged" fit.out || { cat fit.out; fail "the fit did not converge"; }
  # A repeatable scan (the importer writes RANDOMIZE 1); the last setting wins.
  echo "#define RANDOMIZE 0" >> extraparams
  "$vendalor" -X $extremes > run.out 2> /dev/null || { tail run.out; fail "the scan failed"; }
  grep -q "Error importing parms" run.out && fail "the loader warned about a frequency sum"

  riskname=$(awk -F'\t' '$7 == 1 { print $2 }' ../in/truth.tsv)
  risk=$(awk -F'\t' -v m="$riskname" '$3 == m { print $1 }' markers.tsv)
  [ -n "$risk" ] || fail "the risk marker $riskname is not in markers.tsv"
  tr ' ' '\n' < output_test1 | grep . > test1.col
  [ "$(wc -l < test1.col)" = "$(($(wc -l < markers.tsv) - 1))" ] || fail "output_test1 does not hold one value per marker"
  read -r best top <<< "$(awk '{ a = $1 < 0 ? -$1 : $1; if (a > top) { top = a; best = NR } }
                               END { print best, top }' test1.col)"
  read -r beyond <<< "$(tr ' ' '\n' < output_extrs1 | grep . |
                        awk -v t="$top" '{ a = $1 < 0 ? -$1 : $1; n += a >= t } END { print n + 0 }')"
  echo "$round: risk locus $risk ($riskname); largest |cases-only statistic| $top at locus $best;" \
       "$beyond of $extremes replicate extremes reach it"
  distance=$((best > risk ? best - risk : risk - best))
  [ "$distance" -le 3 ] || fail "the largest statistic lies $distance markers from the risk locus"
  [ "$beyond" = 0 ] || fail "$beyond extreme-value replicates reach the largest statistic"

  "$report" -X $extremes > report.out 2> report.err || { cat report.out report.err; fail "the report failed"; }
  grep -q "threshold of the cases-only statistic" report.out || fail "no threshold in the report summary"
  [ "$(wc -l < output_report.tsv)" = "$(wc -l < markers.tsv)" ] || fail "the report table lacks rows"
  [ -s output_plot.svg ] || fail "no plot"
done
exit 0
