#!/usr/bin/env bash
# Writes the two example data sets with the simulator (same seed, so the
# same 600 cases and controls in both):
# - examples/vcf: the inputs of vendalor-import, which examples/run.sh takes
#   through the whole path: a gzipped phased VCF of 300 cases, 300 controls
#   and 100 reference individuals of each population at 300 markers on 6
#   chromosomes, with one risk locus (M26, an ancestry risk ratio of 2.5),
#   its genetic map, phenotypes, population codes and the simulated truth;
# - examples/data: a ready working folder of the 600 cases and controls
#   (data file, parameter files, the result file of the true model values),
#   for a case-control run with 100 extreme-value replicates.
# Usage: examples/make-data.sh BUILD_FOLDER [FOLDER]
# (FOLDER, by default examples/, receives data/ and vcf/.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
cd "${2:-$here}"
rm -rf data vcf
"$build/bin/vendalor-sim" --cases 300 --controls 300 --loci 300 --groups 6 \
  --risk-ratio 2.5 --mcreps 100 --extremes 100 --whichtest 2 --missing 0.01 \
  --seed 2026 --folder data
"$build/bin/vendalor-sim" --cases 300 --controls 300 --reference-inds 100 --loci 300 --groups 6 \
  --risk-ratio 2.5 --missing 0.01 --seed 2026 --folder vcf --vcf cohort.vcf
gzip -9 -n vcf/cohort.vcf
