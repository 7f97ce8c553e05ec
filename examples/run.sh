#!/usr/bin/env bash
# Runs the whole path on the example VCF (examples/vcf) in a scratch folder,
# so that the repository stays clean: vendalor-import turns the VCF, its
# genetic map, phenotypes and population codes into a working folder,
# vendalor-fit estimates the two-population model from the genotypes,
# vendalor scans, and vendalor-report writes the report.
# Usage: examples/run.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
for tool in vendalor-import vendalor-fit vendalor vendalor-report; do
  if [ ! -x "$bin/$tool" ]; then
    echo "examples/run.sh: \"$bin/$tool\" is missing; build the project first (see the README's set-up)." >&2
    exit 1
  fi
done
vcf=$here/vcf
work=$(mktemp -d "${TMPDIR:-/tmp}/vendalor-example-XXXXXX")
echo "Running the example in $work"
echo
"$bin/vendalor-import" --vcf "$vcf/cohort.vcf.gz" --map "$vcf/genetic_map.txt" \
  --pheno "$vcf/phenotypes.txt" --pop "$vcf/populations.txt" --out "$work"
cd "$work"
# Genome-wide thresholds from 100 extreme-value replicates, and a repeatable
# run: the last setting of a key in the file wins.
printf '\n#define EXTREMES 100\n#define RANDOMIZE 0\n' >> extraparams
echo
"$bin/vendalor-fit"
echo
"$bin/vendalor"
echo
"$bin/vendalor-report"
cp "$vcf/truth.tsv" .
echo
echo "Results are in $work (truth.tsv holds the simulated truth)."
