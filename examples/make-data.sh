#!/usr/bin/env bash
# Writes the example data set in examples/data with the simulator:
# 300 cases and 300 controls, 300 markers on 6 linkage groups, one risk locus
# with an ancestry risk ratio of 2.5, a case-control run with 100 extreme-value
# replicates. Usage: examples/make-data.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
cd "$here"
rm -rf data
"$build/bin/vendalor-sim" --cases 300 --controls 300 --loci 300 --groups 6 \
  --risk-ratio 2.5 --mcreps 100 --extremes 100 --whichtest 2 --missing 0.01 \
  --seed 2026 --folder data
