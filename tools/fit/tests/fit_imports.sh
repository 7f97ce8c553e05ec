#!/usr/bin/env bash
# Estimates from other tools. A two-cluster ADMIXTURE run whose .bim lists the
# markers in another order, one of them with its alleles the other way round,
# gives the result file's frequencies per data-file allele code (worked out by
# hand below); every mismatch stops with the file and line. --q takes the
# proportions by sample name and fits the frequencies.
# Usage: fit_imports.sh VENDALOR-FIT
set -u
fit=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work" || fail "no folder"

printf '#define INFILE data\n#define NUMINDS 4\n#define NUMLOCI 3\n#define PLOIDY 2\n#define MISSING -9\n' > mainparams
printf '#define LABEL 1\n#define POPDATA 1\n#define POPFLAG 0\n#define PHENOTYPE 0\n#define EXTRACOLS 0\n' >> mainparams
printf '#define MARKERNAMES 1\n#define MAPDISTANCES 1\n#define PHASED 1\n#define MAXPOPS 2\n' >> mainparams
printf '#define LINKAGE 1\n' > extraparams
# Code 1 appears first at every locus.
printf 'rs1 rs2 rs3\n-1 0.1 0.1\na 2 1 1 1\na 2 2 2 2\nb 1 1 1 1\nb 1 2 1 2\nc 3 1 2 1\nc 3 1 1 2\nd 3 2 1 1\nd 3 1 2 2\n' > data
printf 'locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\n' > markers.tsv
printf '1\trs1\trs1\t1\t100\tA\tG\t0.0\tmap\n2\trs2\trs2\t1\t200\tC\tT\t10.0\tmap\n3\trs3\trs3\t1\t300\tA\tC\t20.0\tmap\n' >> markers.tsv
printf '1 rs3 0 300 A C\n1 rs1 0 100 A G\n1 rs2 0 200 T C\n' > run.bim
printf '0.3 0.8\n0.2 0.9\n0.4 0.7\n' > run.P
printf '0.9 0.1\n0.05 0.95\n0.3 0.7\n0.6 0.4\n' > run.Q

"$fit" --admixture-q run.Q --admixture-p run.P --bim run.bim --r 5 > out.txt 2> err.txt ||
  { cat out.txt err.txt; fail "the ADMIXTURE import failed"; }
# rs1: .P holds G = code 2: 0.2, 0.9. rs2: .P holds C = code 1 (0.4, 0.7),
# so code 2 has 0.6, 0.3. rs3: C = code 2: 0.3, 0.8. References a (code 2)
# and b (code 1) agree with column 1 as cluster 1: q = 1, 0, 0.3, 0.6.
expected='  1 0.800000 0.100000
  2 0.200000 0.900000
  1 0.400000 0.700000
  2 0.600000 0.300000
  1 0.700000 0.200000
  2 0.300000 0.800000'
[ "$(grep -E '^  [12] [0-9.]+ [0-9.]+$' data_f)" = "$expected" ] || { cat data_f; fail "wrong imported frequencies"; }
[ "$(awk '/Pop:/ { t = 1; next } t && NF == 0 { exit } t { print $3, $5 }' data_f | tr '\n' ' ')" = \
  "2 1.000000 1 0.000000 3 0.300000 3 0.600000 " ] || { cat data_f; fail "wrong imported q"; }

# Each mismatch: the file, the line and what was found.
expect_stop() {
  local name=$1 text=$2
  shift 2
  rm -f data_f
  "$fit" "$@" > out.txt 2> err.txt
  local status=$?
  [ "$status" = 1 ] || { cat out.txt err.txt; fail "$name: status $status, expected 1"; }
  grep -qF -- "$text" err.txt || { cat out.txt err.txt; fail "$name: no message \"$text\""; }
  [ ! -e data_f ] || fail "$name: a result file was written"
}
admixture() { echo --admixture-q "$1" --admixture-p "$2" --bim "$3" --r 5; }
printf '1 rs3 0 300 A C\n1 rs1 0 100 A T\n1 rs2 0 200 T C\n' > bad.bim
expect_stop "allele letters" 'line 2 of "bad.bim": marker "rs1" has alleles A/T but the data file has A/G' \
  $(admixture run.Q run.P bad.bim)
printf '1 rs3 0 300 A C\n1 rs1 0 100 A G\n' > short.bim
printf '0.3 0.8\n0.2 0.9\n' > short.P
expect_stop "unknown marker" '"short.bim": has no marker "rs2"' $(admixture run.Q short.P short.bim)
printf '0.9 0.1\n0.05 0.95\n1.3 -0.3\n0.6 0.4\n' > range.Q
expect_stop "value outside [0, 1]" 'line 3 of "range.Q": found 1.3 as a proportion' $(admixture range.Q run.P run.bim)
printf '0.3 0.8\n0.2\n0.4 0.7\n' > cols.P
expect_stop "column count" 'line 2 of "cols.P": found 1 columns where 2' $(admixture run.Q cols.P run.bim)

# --q by the data file's labels, with a header; the frequencies are fitted.
printf 'sample\tq\nc\t0.3\nd\t0.6\n' > given.q
"$fit" --q given.q --r 5 > out.txt 2> err.txt || { cat out.txt err.txt; fail "--q failed"; }
[ "$(awk '/Pop:/ { t = 1; next } t && NF == 0 { exit } t { print $5 }' data_f | tr '\n' ' ')" = \
  "1.000000 0.000000 0.300000 0.600000 " ] || { cat data_f; fail "--q did not keep the given q"; }
printf 'sample q\nc 0.3\nzz 0.6\n' > unknown.q
expect_stop "unknown sample" 'line 3 of "unknown.q": the sample "zz" is not in the data file' --q unknown.q --r 5
printf 'c 0.3\n' > missing.q
expect_stop "sample without q" 'individual 4 ("d") of the data file has no q' --q missing.q --r 5
exit 0
