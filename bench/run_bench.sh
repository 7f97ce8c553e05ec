#!/usr/bin/env bash
# The whole-run benchmark: generates the data sets with vendalor-sim, runs the
# program on each with the thread counts asked for, checks that every thread
# count gives the same files and console text, and prints a table of wall
# time, the cost per unit of work, the speed-up over one thread and the peak
# resident memory.
#
#   bench/run_bench.sh [options]
#     --build DIR      build folder with bin/vendalor and bin/vendalor-sim (default: build)
#     --label TEXT     name of the build in the table (default: after)
#     --sets "S M L"   data sets (default: S M L)
#     --models "phased independent markov"
#     --threads "1 2 all"   thread counts; "all" is every core (default: 1 2 all)
#     --threads-XL "all"    thread counts of the XL set (default: all)
#     --work DIR       where data sets and runs go (default: /tmp/vendalor-bench)
#     --mcreps-S N, --mcreps-M N, --mcreps-L N
#                      run a set with fewer replicates than its data set's 100 (the
#                      cost per unit of work counts the HMM runs made)
#     --fit            also time vendalor-fit on the M and L sets (bench/fit_bench.sh)
#     --compare DIR    a folder of earlier runs (another --work) to check this
#                      build's files against, run by run (same set, model, MCREPS)
#
# Data sets (MCREPS 100 in every parameter file but XL's, seed fixed):
#   S: 200 cases x 500 loci, cases-only
#   M: 1000 cases + 1000 controls x 2000 loci, WHICHTEST 2, EXTREMES 20
#   L: 2000 cases x 10,000 loci, cases-only
# each phased, unphased with the independent-phase model (MARKOVPHASE 0) and
# unphased with the Markov-phase model (MARKOVPHASE 1); and, only when asked
# for (--sets XL),
#   XL: 25,000 cases + 25,000 controls x 20,000 loci on 22 linkage groups,
#       WHICHTEST 2, MCREPS 20, EXTREMES 10, unphased with the
#       independent-phase model only: a data file of about 4 GB, a run of
#       some minutes on 15 cores and about 2.5 GB of memory.
#
# A unit of work is one individual x copy x locus x HMM run for phased data
# and one individual x locus x HMM run for unphased data; every scanned
# individual takes 1 + MCREPS + EXTREMES HMM runs.
#
# "fixed (s)" is the wall time of the same run with MCREPS 0 and EXTREMES 0
# on one thread: reading and recoding the data, the conversion, the
# initialization and the observed scan, which run (mostly) on one thread;
# "rest speed-up" is the speed-up of what remains, (T1 - fixed) / (T - fixed).
set -euo pipefail

build=build
label=after
sets="S M L"
models="phased independent markov"
threads="1 2 all"
work=/tmp/vendalor-bench
compare=""
fit=0
threadsXL="all"
declare -A mcreps=([S]=100 [M]=100 [L]=100 [XL]=20)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --label) label=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --threads-XL) threadsXL=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    --fit) fit=1; shift ;;
    --mcreps-S|--mcreps-M|--mcreps-L) mcreps[${1#--mcreps-}]=$2; shift 2 ;;
    *) echo "run_bench.sh: unknown option $1 (see the comment at the top of the script)" >&2; exit 2 ;;
  esac
done

program=$(realpath "$build/bin/vendalor")
sim=$(realpath "$build/bin/vendalor-sim" 2>/dev/null || true)
cores=$(nproc)
[ -x "$program" ] || { echo "run_bench.sh: no program at $build/bin/vendalor" >&2; exit 2; }
mkdir -p "$work/data" "$work/runs"

# Sample size and options of each set.
sim_options() {
  case "$1" in
    S) echo "--cases 200 --controls 0 --loci 500" ;;
    M) echo "--cases 1000 --controls 1000 --loci 2000 --whichtest 2 --extremes 20" ;;
    L) echo "--cases 2000 --controls 0 --loci 10000" ;;
    XL) echo "--cases 25000 --controls 25000 --loci 20000 --groups 22 --whichtest 2 --extremes 10" ;;
  esac
}
model_options() {
  case "$1" in
    phased) echo "--phased 1" ;;
    independent) echo "--phased 0 --markovphase 0" ;;
    markov) echo "--phased 0 --markovphase 1" ;;
  esac
}
# Individuals scanned, loci, copies per unit, extreme-value replicates.
set_sizes() {
  case "$1" in
    S) echo "200 500 0" ;;
    M) echo "2000 2000 20" ;;
    L) echo "2000 10000 0" ;;
    XL) echo "50000 20000 10" ;;
  esac
}

# A run's folder: the data set's files, the data file itself linked (the
# program writes nothing beside it but the estimates file).
prepare_run() {
  rm -rf "$2"
  mkdir -p "$2"
  for f in "$1"/*; do
    if [ "$(basename "$f")" = genotypes ]; then ln -s "$f" "$2/genotypes"; else cp "$f" "$2/"; fi
  done
}

printf '| set | model | build | threads | MCREPS | wall (s) | ns per unit | speed-up | fixed (s) | rest speed-up | peak RSS (MB) | same files |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for set in $sets; do
  for model in $models; do
    setThreads=$threads
    if [ "$set" = XL ]; then
      [ "$model" = independent ] || continue
      setThreads=$threadsXL
    fi
    data="$work/data/$set-$model"
    if [ ! -f "$data/mainparams" ]; then
      [ -n "$sim" ] && [ -x "$sim" ] || { echo "run_bench.sh: vendalor-sim is needed to make $data" >&2; exit 2; }
      # shellcheck disable=SC2046
      dataReps=100
      [ "$set" = XL ] && dataReps=20
      "$sim" $(sim_options "$set") $(model_options "$model") --mcreps "$dataReps" --seed 2024 \
        --folder "$data" > /dev/null
    fi
    read -r inds loci extremes < <(set_sizes "$set")
    reps=${mcreps[$set]}
    copies=1
    [ "$model" = phased ] && copies=2
    units=$((inds * copies * loci * (1 + reps + extremes)))
    # The fixed part of the run.
    run="$work/runs/$label-$set-$model-fixed"
    prepare_run "$data" "$run"
    (cd "$run" && VENDALOR_THREADS=1 /usr/bin/time -f "%e" -o .time "$program" -R 0 -X 0 > .stdout 2> .stderr) || true
    fixed=$(cat "$run/.time")
    one=""
    for t in $setThreads; do
      n=$t
      [ "$t" = all ] && n=$cores
      run="$work/runs/$label-$set-$model-R$reps-T$n"
      prepare_run "$data" "$run"
      status=0
      (cd "$run" && VENDALOR_THREADS=$n /usr/bin/time -f "%e %M" -o .time "$program" -R "$reps" > .stdout 2> .stderr) ||
        status=$?
      read -r wall rss < "$run/.time"
      [ "$status" = 0 ] || echo "run_bench.sh: $run ended with status $status" >&2
      # Every file the run wrote and its console text, against one thread's.
      same="-"
      if [ -z "$one" ]; then
        one=$run
        onewall=$wall
        # The speed-up is over one thread: without a one-thread run there is none.
        [ "$n" = 1 ] || onewall=""
      else
        same=yes
        for f in "$one"/output_* "$one/.stdout"; do
          # The run record holds the thread count and the times.
          [ "$(basename "$f")" = output_run.tsv ] && continue
          cmp -s "$f" "$run/$(basename "$f")" || same=NO
        done
      fi
      if [ -n "$compare" ]; then
        other=$(ls -d "$compare/runs/"*"-$set-$model-R$reps-T"* 2>/dev/null | head -1 || true)
        if [ -n "$other" ]; then
          for f in "$other"/output_* "$other/.stdout"; do
            [ "$(basename "$f")" = output_run.tsv ] && continue
            cmp -s "$f" "$run/$(basename "$f")" || same=NO
          done
          [ "$same" = "-" ] && same=yes
        fi
      fi
      ns=$(awk -v w="$wall" -v u="$units" 'BEGIN { printf "%.2f", w * 1e9 / u }')
      speedup=$(awk -v a="$onewall" -v b="$wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      [ -n "$onewall" ] || speedup="-"
      mb=$(awk -v k="$rss" 'BEGIN { printf "%.0f", k / 1024 }')
      rest=$(awk -v a="$onewall" -v b="$wall" -v f="$fixed" 'BEGIN { printf "%.2f", (b > f ? (a - f) / (b - f) : 0) }')
      [ -n "$onewall" ] || rest="-"
      printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$set" "$model" "$label" "$n" "$reps" "$wall" \
        "$ns" "$speedup" "$fixed" "$rest" "$mb" "$same"
    done
  done
done

if [ "$fit" = 1 ]; then
  echo
  "$(dirname "$0")/fit_bench.sh" --build "$build" --threads "$threads" --work "$work/fit"
fi
