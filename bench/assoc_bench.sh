#!/usr/bin/env bash
# The benchmark of vendalor-assoc: makes a data set with vendalor-sim (the M
# set of run_bench.sh, phased: 1000 cases + 1000 controls x 2000 loci, with
# a quantitative trait and a covariate), runs the association of the
# quantitative trait and of the binary phenotype with the thread counts
# asked for, with and without null replicates, checks that every thread
# count writes the same tables, and prints the tool's own split of the time
# (local ancestry, tests, null replicates), the wall time, the cost per
# individual x locus of one pass, the cost per replicate and the peak
# resident memory.
#
#   bench/assoc_bench.sh [--build DIR] [--threads "1 4"] [--replicates N] [--work DIR]
set -euo pipefail

build=build
threads="1 4"
replicates=20
work=/tmp/vendalor-bench/assoc
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --replicates) replicates=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "assoc_bench.sh: unknown option $1 (see the comment at the top of the script)" >&2; exit 2 ;;
  esac
done
assoc=$(realpath "$build/bin/vendalor-assoc")
sim=$(realpath "$build/bin/vendalor-sim")
mkdir -p "$work"
data="$work/M"
if [ ! -e "$data/genotypes" ]; then
  "$sim" --cases 1000 --controls 1000 --loci 2000 --groups 10 --trait-effect 0.3 --trait-ancestry 2 --seed 2024 \
    --folder "$data" > /dev/null
fi
inds=$(awk '$2 == "NUMINDS" { print $3 }' "$data/mainparams")
loci=$(awk '$2 == "NUMLOCI" { print $3 }' "$data/mainparams")

printf '%-13s %-4s %7s %9s %9s %9s %9s %12s %12s %8s\n' trait reps threads "wall (s)" "ancestry" tests \
  replicates "ns/ind.locus" "s/replicate" "peak MB"
for trait in quantitative binary; do
  for reps in 0 "$replicates"; do
    one=""
    for t in $threads; do
      run="$work/$trait.r$reps.t$t"
      rm -rf "$run"
      cp -r "$data" "$run"
      args=(--threads "$t")
      [ "$trait" = quantitative ] && args+=(--pheno trait.tsv --covar trait_covariates.tsv)
      [ "$reps" != 0 ] && args+=(--replicates "$reps")
      (cd "$run" && /usr/bin/time -f "%e %M" -o .time "$assoc" "${args[@]}" > .stdout 2> .stderr)
      read -r wall rss < "$run/.time"
      [ -z "$one" ] && one=$run
      for f in output_assoc.tsv output_assoc_extremes.tsv; do
        [ -e "$one/$f" ] || continue
        cmp -s "$one/$f" "$run/$f" || echo "  $trait: $t threads wrote another $f than $(basename "$one")"
      done
      # Time  W s (local ancestry A s, tests T s[, null replicates R s])
      read -r a b r <<< "$(sed -n 's/^Time .*local ancestry \([0-9.]*\) s, tests \([0-9.]*\) s\(, null replicates \([0-9.]*\) s\)*).*/\1 \2 \4/p' "$run/.stdout")"
      awk -v tr="$trait" -v reps="$reps" -v t="$t" -v w="$wall" -v a="$a" -v b="$b" -v r="${r:-0}" -v m="$rss" \
        -v i="$inds" -v l="$loci" 'BEGIN { printf "%-13s %-4s %7s %9.2f %9.2f %9.2f %9.2f %12.1f %12s %8.0f\n",
        tr, reps, t, w, a, b, r, a * 1e9 / (i * l), (reps > 0 ? sprintf("%.3f", r / reps) : "-"), m / 1024 }'
    done
  done
done
