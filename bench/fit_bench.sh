#!/usr/bin/env bash
# The benchmark of vendalor-fit: makes the M and L data sets of run_bench.sh
# (phased) with 100 reference individuals per population added, fits each
# with the thread counts asked for, checks that every thread count writes the
# same result file, and prints wall time, the cost per individual x locus,
# the speed-up over one thread, the peak resident memory, and the fit's
# cycles, passes over the data and HMM passes. With --pin CPU the one-thread
# runs are held to that CPU (taskset), so that they are not moved about.
#
#   bench/fit_bench.sh [--build DIR] [--sets "M L"] [--threads "1 2 all"] [--work DIR] [--pin CPU]
set -euo pipefail

build=build
sets="M L"
threads="1 2 all"
work=/tmp/vendalor-bench/fit
pin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    *) echo "fit_bench.sh: unknown option $1 (see the comment at the top of the script)" >&2; exit 2 ;;
  esac
done
fit=$(realpath "$build/bin/vendalor-fit")
sim=$(realpath "$build/bin/vendalor-sim")
mkdir -p "$work"

sim_options() {
  case "$1" in
    M) echo --cases 1000 --controls 1000 --loci 2000 --groups 10 --reference-inds 100 ;;
    L) echo --cases 2000 --controls 0 --loci 10000 --groups 20 --reference-inds 100 ;;
  esac
}

printf '%-4s %-8s %10s %14s %9s %10s  %s\n' set threads "wall (s)" "ns/ind.locus" speed-up "peak MB" "fit"
for set in $sets; do
  data="$work/$set"
  if [ ! -e "$data/genotypes" ]; then
    "$sim" $(sim_options "$set") --seed 2024 --folder "$data" > /dev/null
    rm -f "$data/genotypes_f"
  fi
  inds=$(awk '$2 == "NUMINDS" { print $3 }' "$data/mainparams")
  loci=$(awk '$2 == "NUMLOCI" { print $3 }' "$data/mainparams")
  one=""
  for t in $threads; do
    n=$t
    [ "$t" = all ] && n=$(nproc)
    run="$work/$set.t$n"
    rm -rf "$run"
    cp -r "$data" "$run"
    held=()
    [ -n "$pin" ] && [ "$n" = 1 ] && held=(taskset -c "$pin")
    (cd "$run" && VENDALOR_THREADS=$n "${held[@]}" /usr/bin/time -f "%e %M" -o .time "$fit" > .stdout 2> .stderr)
    read -r wall rss < "$run/.time"
    [ -z "$one" ] && { one=$run; wall1=$wall; }
    cmp -s "$one/genotypes_f" "$run/genotypes_f" || echo "  $set: $n threads wrote another result file than $(basename "$one")"
    summary=$(grep -E '^Fit|^Jump' "$run/.stdout" | sed 's/  */ /g' | tr '\n' ';')
    awk -v s="$set" -v n="$n" -v w="$wall" -v w1="$wall1" -v m="$rss" -v i="$inds" -v l="$loci" -v f="$summary" \
      'BEGIN { printf "%-4s %-8s %10.2f %14.0f %9.2f %10.0f  %s\n", s, n, w, w * 1e9 / (i * l), w1 / w, m / 1024, f }'
  done
done
