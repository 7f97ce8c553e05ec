#!/usr/bin/env bash
# The shipped example: examples/make-data.sh still writes exactly the
# committed data sets, and examples/run.sh (the README's first set-up
# command) takes the example VCF through import, fit, scan and report in a
# scratch folder, leaves the repository as it was, and finds the risk locus
# of truth.tsv: the largest |cases-only statistic| within 3 markers of it,
# above the 5% genome-wide threshold the report prints.
# Usage: example_run.sh SOURCE_DIR BUILD_DIR
set -u
source=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/made"
"$source/examples/make-data.sh" "$build" "$work/made" > /dev/null || fail "examples/make-data.sh failed"
diff -r "$work/made/data" "$source/examples/data" > /dev/null ||
  fail "examples/make-data.sh no longer writes examples/data as committed"
for file in genetic_map.txt phenotypes.txt populations.txt truth.tsv; do
  cmp -s "$work/made/vcf/$file" "$source/examples/vcf/$file" || fail "examples/vcf/$file differs from what make-data.sh writes"
done
# The decompressed VCF: the compressed bytes may depend on the gzip version.
cmp -s <(gzip -dc "$work/made/vcf/cohort.vcf.gz") <(gzip -dc "$source/examples/vcf/cohort.vcf.gz") ||
  fail "examples/vcf/cohort.vcf.gz differs from what make-data.sh writes"

before=$(git -C "$source" status --porcelain --untracked-files=all -- examples 2> /dev/null)
mkdir "$work/tmp"
TMPDIR="$work/tmp" "$source/examples/run.sh" "$build" > "$work/run.out" 2>&1 || { cat "$work/run.out"; fail "examples/run.sh failed"; }
after=$(git -C "$source" status --porcelain --untracked-files=all -- examples 2> /dev/null)
[ "$before" = "$after" ] || fail "examples/run.sh changed the repository: $after"
run=$(ls -d "$work"/tmp/vendalor-example-*) || fail "no scratch folder in TMPDIR"
cd "$run" || fail "no scratch folder"
grep -q "^Fit            converged" "$work/run.out" || fail "the fit did not converge"
grep -q "All done" "$work/run.out" || fail "the scan did not finish"

riskname=$(awk -F'\t' '$7 == 1 { print $2 }' truth.tsv)
risk=$(awk -F'\t' -v m="$riskname" '$3 == m { print $1 }' markers.tsv)
[ -n "$risk" ] || fail "the risk marker $riskname is not in markers.tsv"
threshold=$(sed -n 's/^5% genome-wide threshold of the cases-only statistic: |z| >= //p' "$work/run.out")
[ -n "$threshold" ] || fail "the report printed no cases-only threshold"
# The locus number and the cases-only statistic, by their column names.
read -r best top <<< "$(awk -F'\t' 'NR == 1 { for (k = 1; k <= NF; k++) col[$k] = k; i = col["index"]; t = col["test1"]; next }
                                    i && t { v = $t + 0; a = v < 0 ? -v : v; if (a > top) { top = a; best = $i } }
                                    END { print best + 0, top + 0 }' output_report.tsv)"
echo "risk locus $risk ($riskname); largest |cases-only statistic| $top at locus $best; threshold $threshold"
distance=$((best > risk ? best - risk : risk - best))
[ "$distance" -le 3 ] || fail "the largest statistic lies $distance markers from the risk locus"
awk -v t="$top" -v h="$threshold" 'BEGIN { exit !(t >= h) }' || fail "the largest statistic is below the threshold"
exit 0
