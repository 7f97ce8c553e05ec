#!/usr/bin/env bash
# How often the null genome passes the report's genome-wide thresholds: many
# simulated data sets without a risk locus, each scanned with its own
# extreme-value replicates; a calibrated 5% threshold is passed by the
# observed largest |z| in about 5% of them. Too slow for the test suite (a
# few minutes on a small genome, about half an hour on 22 chromosomes); the
# README quotes its result.
#
# Usage: null_calibration.sh BUILD_FOLDER [options]
#   --sets N      null data sets (default 1000)
#   --jobs N      data sets simulated and scanned at once (default 4)
#   --loci N      markers (default 300)
#   --groups N    linkage groups (default 6)
#   --length M    Morgans per linkage group (default 1)
#   --extremes N  extreme-value replicates of each data set (default 100)
#   --keep DIR    keep each scanned data set in DIR (its parameters, the head
#                 of its data file and its series files), so that a later
#                 report can be judged on the same data sets with --reuse,
#                 and the fit alone with report_holdout DIR
#   --reuse DIR   scan nothing: run the report again on the data sets kept
#                 in DIR
#   --check       fail (exit status 1) when the fitted genome-wide p-values
#                 of the data sets' largest |z|, uniform on a calibrated fit,
#                 are further from uniform than the Kolmogorov-Smirnov 1%
#                 critical distance
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sets=1000 jobs=4 loci=300 groups=6 length=1 extremes=100 keep="" reuse="" check=0
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1; shift; continue ;;
    --sets) sets=$2 ;;
    --jobs) jobs=$2 ;;
    --loci) loci=$2 ;;
    --groups) groups=$2 ;;
    --length) length=$2 ;;
    --extremes) extremes=$2 ;;
    --keep) keep=$2 ;;
    --reuse) reuse=$2 ;;
    *) echo "null_calibration.sh: unknown option \"$1\"" >&2; exit 2 ;;
  esac
  shift 2
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vendalor-null-XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "$keep" ] && mkdir -p "$keep" && keep=$(cd "$keep" && pwd)
[ -n "$reuse" ] && reuse=$(cd "$reuse" && pwd)

# Per statistic of one reported data set: the observed largest |z|, the
# empirical, fitted 5% and fitted 1% thresholds, and the smallest fitted
# genome-wide p-value of the table (that of the largest |z|).
tally() {
  awk -F'\t' -v seed="$2" '
    FNR == NR { v[$1 "," $2] = $3; next }
    FNR == 1 { for (c = 1; c <= NF; c++) col[$c] = c; p["test1"] = p["test2"] = 1; next }
    { for (s = 1; s <= 2; s++) { k = "test" s; q = $col["p_" k "_fit"]; if (q != "" && q + 0 < p[k]) p[k] = q + 0 } }
    END { for (s = 1; s <= 2; s++) { k = "test" s; z = v[k ",largest_z"]; if (z < 0) z = -z
            print seed, k, z, v[k ",threshold_5_empirical"], v[k ",threshold_5_fit"], v[k ",threshold_1_fit"], p[k] } }' \
    "$1/output_summary.tsv" "$1/output_report.tsv"
}

# The report in the current folder, without the PNG of its plot (a search
# path without the converter), which would take most of its time.
report() { PATH=/nonexistent "$build/bin/vendalor-report" > report.out; }

# One null data set: 200 cases and 200 controls, no risk locus.
one() {
  local build=$1 seed=$2 dir
  dir=$(mktemp -d "$3/set-XXXXXX")
  "$build/bin/vendalor-sim" --folder "$dir" --cases 200 --controls 200 --loci "$loci" --groups "$groups" \
    --length "$length" --risk-ratio 1 --mcreps 30 --extremes "$extremes" --seed "$seed" > /dev/null
  (cd "$dir" && VENDALOR_THREADS=1 "$build/bin/vendalor" > run.out && report)
  tally "$dir" "$seed"
  if [ -n "$keep" ]; then
    # The report reads only the marker names and distances at the head of
    # the data file.
    mkdir -p "$keep/$seed"
    head -n 2 "$dir/genotypes" > "$keep/$seed/genotypes"
    cp "$dir"/mainparams "$dir"/extraparams "$dir"/output_run.tsv "$dir"/output_acas "$dir"/output_actr \
      "$dir"/output_test1 "$dir"/output_test_ctr "$dir"/output_test2 "$dir"/output_extrs1 "$dir"/output_extrs2 \
      "$keep/$seed/"
  fi
  rm -rf "$dir"
}

# The report again on one kept data set, in a copy of its folder.
again() {
  local build=$1 seed=$2 dir
  dir=$(mktemp -d "$3/set-XXXXXX")
  cp "$reuse/$seed"/* "$dir/"
  (cd "$dir" && report)
  tally "$dir" "$seed"
  rm -rf "$dir"
}
export -f one again tally report
export loci groups length extremes keep reuse
if [ -n "$reuse" ]; then
  ls "$reuse" | xargs -P "$jobs" -I{} bash -c 'again "$@"' _ "$build" {} "$work" > "$work/results"
else
  seq 1 "$sets" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ "$build" {} "$work" > "$work/results"
fi

# Rates with 95% Wilson intervals.
awk '
  function wilson(k, n,   p, z, c, h) { z = 1.96; p = k / n; c = (p + z*z/(2*n)) / (1 + z*z/n)
    h = z * sqrt(p*(1-p)/n + z*z/(4*n*n)) / (1 + z*z/n); return sprintf("%5.2f%% [%5.2f%%, %5.2f%%]", 100*p, 100*(c-h), 100*(c+h)) }
  { n[$2]++; e5[$2] += $3 >= $4; f5[$2] += $3 >= $5; f1[$2] += $3 >= $6 }
  END { for (k in n) printf "%s: %d null data sets; passing the empirical 5%%: %s; the fitted 5%%: %s; the fitted 1%%: %s\n",
          k, n[k], wilson(e5[k], n[k]), wilson(f5[k], n[k]), wilson(f1[k], n[k]) }' "$work/results" | sort

# The fitted p-values of the largest |z| against the uniform law.
sort -k2,2 -k7,7g "$work/results" | awk -v check="$check" '
  { k = $2; i = ++n[k]; p[k, i] = $7 }
  END { bad = 0
    for (k in n) { d = 0; sum = 0
      for (i = 1; i <= n[k]; i++) { sum += p[k, i]; a = i / n[k] - p[k, i]; b = p[k, i] - (i - 1) / n[k]
        if (a > d) d = a; if (b > d) d = b }
      limit = 1.63 / sqrt(n[k])
      printf "%s: fitted p-value of the largest |z|: mean %.3f, Kolmogorov-Smirnov distance from uniform %.3f (1%% critical %.3f)\n",
        k, sum / n[k], d, limit
      if (d > limit) bad = 1 }
    exit check && bad }' | sort
