#!/usr/bin/env bash
# The whole run as one process against the ranks of an MPI job on this
# machine: for each data set and model, runs the program as every shape
# asked for (ranks x threads per rank), in alternated rounds, checks that
# every shape writes the same files and console text as the first, and
# prints each shape's median wall time, its ratio to the first shape's and
# the largest peak resident memory of one rank (of one process).
#
#   bench/mpi_bench.sh [options]
#     --build DIR      build folder with bin/vendalor and bin/vendalor-sim (default: build)
#     --sets "M L"     data sets, as in bench/run_bench.sh (default: M L)
#     --models "phased independent markov"
#     --shapes "1x15 3x5"   ranks x threads; 1 rank runs as one process
#                      without mpirun (default: 1x15 3x5)
#     --rounds N       alternated rounds of every shape (default: 3)
#     --work DIR       where data sets and runs go (default: /tmp/vendalor-bench);
#                      the data sets are those of bench/run_bench.sh, made
#                      with vendalor-sim when missing
#
# The ranks are not bound to cores (--bind-to none): each rank's threads
# spread like those of one process.
set -euo pipefail

build=build
sets="M L"
models="phased independent markov"
shapes="1x15 3x5"
rounds=3
work=/tmp/vendalor-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "mpi_bench.sh: unknown option $1 (see the comment at the top of the script)" >&2; exit 2 ;;
  esac
done

program=$(realpath "$build/bin/vendalor")
sim=$(realpath "$build/bin/vendalor-sim" 2>/dev/null || true)
[ -x "$program" ] || { echo "mpi_bench.sh: no program at $build/bin/vendalor" >&2; exit 2; }
launch=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && launch+=(--allow-run-as-root)
mkdir -p "$work/data" "$work/mpi"

sim_options() {
  case "$1" in
    M) echo "--cases 1000 --controls 1000 --loci 2000 --whichtest 2 --extremes 20" ;;
    L) echo "--cases 2000 --controls 0 --loci 10000" ;;
  esac
}
model_options() {
  case "$1" in
    phased) echo "--phased 1" ;;
    independent) echo "--phased 0 --markovphase 0" ;;
    markov) echo "--phased 0 --markovphase 1" ;;
  esac
}

# A run's folder: the parameter and result files copied, the data file
# linked.
prepare_run() {
  rm -rf "$2"
  mkdir -p "$2"
  for f in mainparams extraparams genotypes_f; do cp "$1/$f" "$2/"; done
  ln -s "$1/genotypes" "$2/genotypes"
}

printf '| set | model | ranks x threads | median wall (s) | walls (s) | ratio to %s | peak RSS of a rank (MB) | same files |\n' \
  "${shapes%% *}"
printf '|---|---|---|---|---|---|---|---|\n'
for set in $sets; do
  for model in $models; do
    data="$work/data/$set-$model"
    if [ ! -f "$data/mainparams" ]; then
      [ -n "$sim" ] || { echo "mpi_bench.sh: vendalor-sim is needed to make $data" >&2; exit 2; }
      # shellcheck disable=SC2046
      "$sim" $(sim_options "$set") $(model_options "$model") --mcreps 100 --seed 2024 --folder "$data" > /dev/null
    fi
    declare -A walls=() rss=()
    for round in $(seq 1 "$rounds"); do
      for shape in $shapes; do
        ranks=${shape%x*}
        threads=${shape#*x}
        run="$work/mpi/$set-$model-$shape"
        prepare_run "$data" "$run"
        if [ "$ranks" = 1 ]; then
          (cd "$run" && VENDALOR_THREADS=$threads /usr/bin/time -f "%e" -o .time \
            /usr/bin/time -f "%M" -o .rss.0 "$program" > .stdout 2> .stderr)
        else
          # Each rank's peak memory in a file of its own.
          # shellcheck disable=SC2016
          (cd "$run" && VENDALOR_THREADS=$threads /usr/bin/time -f "%e" -o .time \
            "${launch[@]}" -n "$ranks" sh -c 'exec /usr/bin/time -f "%M" -o .rss.$OMPI_COMM_WORLD_RANK "$0"' \
            "$program" > .stdout 2> .stderr)
        fi
        rss[$shape]=$(cat "$run"/.rss.* | sort -n | tail -1)
        walls[$shape]="${walls[$shape]:-} $(cat "$run/.time")"
      done
    done
    first=${shapes%% *}
    firstRun="$work/mpi/$set-$model-$first"
    median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    base=$(median "${walls[$first]}")
    for shape in $shapes; do
      run="$work/mpi/$set-$model-$shape"
      same=yes
      for f in "$firstRun"/output_* "$firstRun/.stdout" "$firstRun/debugdatain"; do
        # The record holds the thread count, the folder and the times.
        [ "$(basename "$f")" = output_run.tsv ] && continue
        cmp -s "$f" "$run/$(basename "$f")" || same=NO
      done
      m=$(median "${walls[$shape]}")
      ratio=$(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      mb=$(awk -v k="${rss[$shape]}" 'BEGIN { printf "%.0f", k / 1024 }')
      printf '| %s | %s | %s | %s |%s | %s | %s | %s |\n' "$set" "$model" "$shape" "$m" "${walls[$shape]}" "$ratio" \
        "$mb" "$same"
    done
    unset walls rss
  done
done
