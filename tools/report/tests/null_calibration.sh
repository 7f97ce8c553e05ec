#!/usr/bin/env bash
# How often the null genome passes the report's genome-wide thresholds: many
# simulated data sets without a risk locus, each scanned with its own
# extreme-value replicates; a calibrated 5% threshold is passed by the
# observed largest |z| in about 5% of them. Too slow for the test suite (a
# few minutes); the README quotes its result.
# Usage: null_calibration.sh BUILD_FOLDER [DATA_SETS] [PARALLEL_JOBS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
sets=${2:-1000}
jobs=${3:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/vendalor-null-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One null data set: 200 cases and 200 controls at 300 markers on 6 linkage
# groups, 100 extreme-value replicates; prints, per statistic, the observed
# largest |z| and the empirical, fitted 5% and fitted 1% thresholds.
one() {
  local build=$1 seed=$2 dir
  dir=$(mktemp -d "$3/set-XXXXXX")
  "$build/bin/vendalor-sim" --folder "$dir" --cases 200 --controls 200 --loci 300 --groups 6 --risk-ratio 1 \
    --mcreps 30 --extremes 100 --seed "$seed" > /dev/null
  (cd "$dir" && VENDALOR_THREADS=1 "$build/bin/vendalor" > run.out && "$build/bin/vendalor-report" > report.out)
  awk -F'\t' -v seed="$seed" '
    { v[$1 "," $2] = $3 }
    END { for (s = 1; s <= 2; s++) { k = "test" s; z = v[k ",largest_z"]; if (z < 0) z = -z
            print seed, k, z, v[k ",threshold_5_empirical"], v[k ",threshold_5_fit"], v[k ",threshold_1_fit"] } }' \
    "$dir/output_summary.tsv"
  rm -rf "$dir"
}
export -f one
seq 1 "$sets" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ "$build" {} "$work" > "$work/results"

# Rates with 95% Wilson intervals.
awk '
  function wilson(k, n,   p, z, c, h) { z = 1.96; p = k / n; c = (p + z*z/(2*n)) / (1 + z*z/n)
    h = z * sqrt(p*(1-p)/n + z*z/(4*n*n)) / (1 + z*z/n); return sprintf("%5.2f%% [%5.2f%%, %5.2f%%]", 100*p, 100*(c-h), 100*(c+h)) }
  { n[$2]++; e5[$2] += $3 >= $4; f5[$2] += $3 >= $5; f1[$2] += $3 >= $6 }
  END { for (k in n) printf "%s: %d null data sets; passing the empirical 5%%: %s; the fitted 5%%: %s; the fitted 1%%: %s\n",
          k, n[k], wilson(e5[k], n[k]), wilson(f5[k], n[k]), wilson(f1[k], n[k]) }' "$work/results" | sort
