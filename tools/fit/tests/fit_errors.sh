#!/usr/bin/env bash
# Inputs the fit refuses: each case stops with status 1 and a message that
# names the problem, and leaves no result file. A locus with one observed
# allele is no error: it is written with frequency 1 in both clusters.
# Usage: fit_errors.sh VENDALOR-FIT
set -u
fit=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work" || fail "no folder"

# Four individuals, three loci, phased diploid rows: label, population, genotypes.
params() {
  printf '#define INFILE data\n#define NUMINDS 4\n#define NUMLOCI 3\n#define PLOIDY 2\n#define MISSING -9\n'
  printf '#define LABEL 1\n#define POPDATA 1\n#define POPFLAG 0\n#define PHENOTYPE 0\n#define EXTRACOLS 0\n'
  printf '#define MARKERNAMES 0\n#define MAPDISTANCES 1\n#define PHASED 1\n#define MAXPOPS 2\n'
}
params > mainparams
printf '#define LINKAGE 1\n' > extraparams

# case NAME, data file, expected text of the message, options
expect_stop() {
  local name=$1 data=$2 text=$3
  shift 3
  rm -f data_f
  printf '%b' "$data" > data
  "$fit" "$@" > out.txt 2> err.txt
  local status=$?
  [ "$status" = 1 ] || { cat out.txt err.txt; fail "$name: status $status, expected 1"; }
  grep -qF -- "$text" err.txt out.txt || { cat out.txt err.txt; fail "$name: no message \"$text\""; }
  [ ! -e data_f ] || fail "$name: a result file was written"
  ls data_f.* > /dev/null 2>&1 && fail "$name: a temporary file was left"
  return 0
}

map='0 0.1 0.1\n'
expect_stop "references of one cluster" \
  "$map"'a 2 1 1 2\na 2 1 1 2\nb 3 1 2 2\nb 3 2 1 2\nc 3 2 2 1\nc 3 1 2 1\nd 3 1 1 1\nd 3 2 2 2\n' \
  "reference individuals with population code 2 but none with code 1"
expect_stop "no observed genotype" \
  "$map"'a 2 1 1 2\na 2 1 1 2\nb 1 2 2 1\nb 1 2 2 1\nc 3 -9 -9 -9\nc 3 -9 -9 -9\nd 3 1 2 1\nd 3 2 2 2\n' \
  'individual 3 ("c") of "data" has no observed genotype'
expect_stop "short data file (the program's reader)" \
  "$map"'a 2 1 1 2\na 2 1 1 2\nb 1 2 2 1\n' \
  "Unexpected end of input file"
expect_stop "three clusters" \
  "$map"'a 2 1 1 2\na 2 1 1 2\nb 1 2 2 1\nb 1 2 2 1\nc 3 1 2 1\nc 3 1 2 2\nd 3 1 2 1\nd 3 2 2 2\n' \
  "could only handle MAXPOPS=2" -K 3
expect_stop "unknown option" "$map" "unknown option --rate" --rate 3
expect_stop "bad jump rate" "$map" "--r needs a jump rate" --r abc
expect_stop "bad admixed weight" "$map" "--admixed-weight needs a number from 0 to 1" --admixed-weight 1.5

# A fit that does not converge within the limit (--tol 0 never converges):
# with the default limit it says so and writes nothing; with --max-iter
# given, or --accept-unconverged, it says so and writes the estimates.
unconverged='a 2 1 1 2\na 2 1 2 2\nb 1 2 2 2\nb 1 2 1 2\nc 3 1 2 2\nc 3 2 2 2\nd 3 1 1 2\nd 3 2 2 2\n'
expect_stop "unconverged" "$map$unconverged" \
  "did not converge in 2000 cycles (the last cycle changed the log-likelihood by more than 0). Nothing was written" \
  --tol 0 --r 5
for written in "--max-iter 7:7" "--accept-unconverged:2000"; do
  options=${written%:*} cycles=${written#*:}
  rm -f data_f
  # shellcheck disable=SC2086
  "$fit" --tol 0 --r 5 $options > out.txt 2> err.txt || { cat out.txt err.txt; fail "$options: the fit failed"; }
  grep -q "did not converge in $cycles cycles .*written all the same" err.txt || { cat err.txt; fail "$options: no notice"; }
  grep -q "^Fit            NOT converged after $cycles cycles" out.txt || { cat out.txt; fail "$options: no summary"; }
  [ -s data_f ] || fail "$options: no result file"
done

# Haploid data (one row per individual) are fitted as one copy each.
mkdir haploid
params | sed 's/PLOIDY 2/PLOIDY 1/' > haploid/mainparams
cp extraparams haploid/
printf '%b' "$map"'a 2 1 1 2\nb 1 2 2 2\nc 3 1 2 2\nd 3 1 1 2\n' > haploid/data
(cd haploid && "$fit" --r 5 > out.txt 2> err.txt) || { cat haploid/out.txt haploid/err.txt; fail "haploid data: the fit failed"; }
grep -q "^Fit            converged" haploid/out.txt || { cat haploid/out.txt; fail "haploid data: not converged"; }

# A locus with one observed allele (locus 3) is written with frequency 1.
printf '%b' "$map"'a 2 1 1 2\na 2 1 2 2\nb 1 2 2 2\nb 1 2 1 2\nc 3 1 2 2\nc 3 2 2 2\nd 3 1 1 2\nd 3 2 2 2\n' > data
"$fit" --r 5 > out.txt 2> err.txt || { cat out.txt err.txt; fail "one-allele locus: the fit failed"; }
grep -q "1 with one observed allele" out.txt || fail "one-allele locus not counted"
grep -q "^  2 1.000000 1.000000$" data_f || fail "one-allele locus not written with frequency 1"
grep -q "^Mean value of r = 5.000000$" data_f || fail "the given r was not written"
exit 0
