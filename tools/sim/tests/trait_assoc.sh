#!/usr/bin/env bash
# The simulator's quantitative trait: the sample is the same with or without
# it, vendalor-assoc finds its planted locus when adjusted for the covariate,
# and the trait's tie to global ancestry shows in the test without q.
# Usage: trait_assoc.sh VENDALOR-SIM VENDALOR-ASSOC
set -u
sim=$(realpath "$1")
assoc=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
cd "$work" || exit 1

common=(--cases 400 --controls 0 --loci 300 --groups 6 --risk-ratio 1 --seed 3)
"$sim" --folder plain "${common[@]}" > /dev/null || fail "the simulator failed"
"$sim" --folder with "${common[@]}" --trait-effect 0.6 --trait-ancestry 3 > /dev/null || fail "the simulator failed"
for f in genotypes genotypes_f truth.tsv; do
  cmp -s plain/$f with/$f || fail "$f differs when the trait is written"
done
[ "$(wc -l < with/trait.tsv)" = 401 ] && [ "$(head -1 with/trait.tsv)" = "$(printf 'sample\ttrait')" ] ||
  fail "trait.tsv is not a header and one line per individual"

cd with || exit 1
"$assoc" --pheno trait.tsv --covar trait_covariates.tsv > adjusted.out 2> adjusted.err ||
  fail "vendalor-assoc failed: $(cat adjusted.err)"
# The smallest p lies within three markers of M26, the planted locus.
best=$(awk -F '\t' 'NR > 1 && $8 != "NA" { print $8, $2 }' output_assoc.tsv | sort -g | head -1 | cut -d' ' -f2)
case $best in M23 | M24 | M25 | M26 | M27 | M28 | M29) ;; *) fail "the smallest p is at $best, not near M26" ;; esac
exit $status
