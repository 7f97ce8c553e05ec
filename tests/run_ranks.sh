#!/usr/bin/env bash
# The same results from the ranks of an MPI job as from one process.
#
#   run_ranks.sh case PROGRAM CASE_DIR [RANKS...]
#     runs the end-to-end case under mpirun with each rank count (default 1,
#     2 and 3), each time against its expected console text, exit status
#     and files;
#   run_ranks.sh sim PROGRAM SIMULATOR SIMULATOR-OPTIONS...
#     simulates a working directory and runs it as one process on one
#     thread, then as 2 ranks x 2 threads and 3 ranks x 1 and x 3 threads:
#     the console text, the exit status and every file must be the same;
#   run_ranks.sh zero PROGRAM SIMULATOR
#     a simulated sample in which two cases, in the blocks of ranks 1 and 2
#     of 3, carry an allele that both clusters lack: every rank count stops
#     as one process does, naming the first of them, and writes no series;
#   run_ranks.sh fault PROGRAM CASE_DIR
#     rank 1 runs in a folder without the data file, or with a data file
#     that differs from rank 0's: the run stops, rank 0 naming the rank and
#     the cause; or rank 1 is killed as it starts. Each time the run leaves
#     no series, no record and no temporary file.
set -u
mode=$1
prog=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mpirun refuses root unless told; on one machine the ranks may outnumber
# the cores and must not be bound to one core each.
launch=(mpirun --oversubscribe --bind-to none --mca btl self,vader)
[ "$(id -u)" = 0 ] && launch+=(--allow-run-as-root)

# A program that run_case.sh can start: the program under mpirun.
wrapper() {  # ranks
  local w=$work/vendalor-ranks-$1
  printf '#!/usr/bin/env bash\nexec %s -n %s %q "$@"\n' "${launch[*]}" "$1" "$prog" > "$w"
  chmod +x "$w"
  echo "$w"
}

# Runs the program in a copy of folder $1 as $2 ranks x $3 threads into
# $work/$4 (rank count 0: one process without mpirun); the record is masked.
run_in() {
  cp -a "$1" "$work/$4"
  if [ "$2" = 0 ]; then
    (cd "$work/$4" && VENDALOR_THREADS=$3 "$prog" > .stdout 2> /dev/null; echo $? > .status)
  else
    (cd "$work/$4" && VENDALOR_THREADS=$3 "${launch[@]}" -n "$2" "$prog" > .stdout 2> /dev/null; echo $? > .status)
  fi
  if [ -f "$work/$4/output_run.tsv" ]; then
    "$here/mask_run_record.sh" "$work/$4/output_run.tsv" | grep -v '^run	threads' > "$work/$4/.record"
    rm "$work/$4/output_run.tsv"
  fi
}

same_as() {  # reference, run
  if ! diff -r "$work/$1" "$work/$2" > /dev/null; then
    echo "$2 differs from $1:"
    diff -r "$work/$1" "$work/$2" | head -20
    fail=1
  fi
}

case "$mode" in
  case)
    case_dir=$3
    shift 3
    ranks=("$@")
    [ ${#ranks[@]} -gt 0 ] || ranks=(1 2 3)
    for n in "${ranks[@]}"; do
      out=$("$here/run_case.sh" "$(wrapper "$n")" "$case_dir") || { echo "with $n ranks:"; echo "$out"; fail=1; }
    done
    ;;
  sim)
    sim=$(realpath "$3")
    shift 3
    "$sim" "$@" --folder "$work/data" > /dev/null || { echo "the simulator failed"; exit 1; }
    run_in "$work/data" 0 1 one
    for shape in "2 2" "3 1" "3 3"; do
      read -r n t <<< "$shape"
      run_in "$work/data" "$n" "$t" "ranks$n-threads$t"
      same_as one "ranks$n-threads$t"
    done
    [ "$(cat "$work/one/.status")" = 0 ] || { echo "the run ended with status $(cat "$work/one/.status")"; fail=1; }
    ;;
  zero)
    sim=$(realpath "$3")
    "$sim" --cases 90 --controls 0 --loci 40 --mcreps 5 --seed 7 --phased 1 --folder "$work/data" > /dev/null ||
      { echo "the simulator failed"; exit 1; }
    # Marker M1's second allele (in the order of first appearance, which
    # the result file follows): carried only by the first copies of
    # individuals 60 and 85, and given frequency 0 in both clusters.
    read -r first second < <(awk '/^Locus 1 : / { on = 1; next } on && /^  / { codes = codes " " $1 }
                                  /^Locus 2 : / { print codes; exit }' "$work/data/genotypes_f")
    awk -v a="$first" -v b="$second" 'NR <= 2 { print; next }
         { row = NR - 2; ind = int((row + 1) / 2); copy = (row - 1) % 2
           if ($4 == b) $4 = a
           if (copy == 0 && (ind == 60 || ind == 85)) $4 = b
           print }' "$work/data/genotypes" > "$work/genotypes" && mv "$work/genotypes" "$work/data/genotypes"
    awk -v a="$first" -v b="$second" '/^Locus 1 : / { on = 1 } /^Locus 2 : / { on = 0 }
         on && /^  / && $1 == a { print "  " a " 1.000000 1.000000"; next }
         on && /^  / && $1 == b { print "  " b " 0.000000 0.000000"; next }
         { print }' "$work/data/genotypes_f" > "$work/f" && mv "$work/f" "$work/data/genotypes_f"
    run_in "$work/data" 0 1 one
    grep -q "^Individual 60 has zero likelihood" "$work/one/.stdout" ||
      { echo "one process does not name individual 60:"; tail -5 "$work/one/.stdout"; fail=1; }
    [ "$(cat "$work/one/.status")" = 1 ] || { echo "one process ended with status $(cat "$work/one/.status")"; fail=1; }
    ls "$work/one" | grep -q output && { echo "one process left series"; fail=1; }
    for shape in "1 2" "2 1" "3 2" "4 1"; do
      read -r n t <<< "$shape"
      run_in "$work/data" "$n" "$t" "ranks$n-threads$t"
      same_as one "ranks$n-threads$t"
    done
    ;;
  fault)
    case_dir=$3
    cp -a "$case_dir/input" "$work/first"
    data=$(sed -n 's/^#define INFILE *\([^ \t]*\).*/\1/p' "$work/first/mainparams" "$work/first/extraparams" | tail -1)
    # Rank 1 without the data file; rank 1 with the data file of rank 0 but
    # one allele changed.
    cp -a "$work/first" "$work/missing"
    rm "$work/missing/$data"
    cp -a "$work/first" "$work/other"
    awk 'NR == 3 { $NF = ($NF == 1 ? 2 : 1) } { print }' "$work/first/$data" > "$work/other/$data"
    # And rank 1 killed as it starts: mpirun ends the job.
    for other in missing other killed; do
      rm -rf "$work/run0"
      cp -a "$work/first" "$work/run0"
      second=(-wdir "$work/$other" "$prog")
      # shellcheck disable=SC2016
      [ "$other" = killed ] && second=(sh -c 'kill -9 $$')
      (cd "$work/run0" && "${launch[@]}" -n 1 -wdir "$work/run0" "$prog" : -n 1 "${second[@]}" \
        > "$work/$other.stdout" 2> /dev/null)
      status=$?
      [ "$status" != 0 ] || { echo "rank 1 $other: status 0"; fail=1; }
      case $other in
        missing) expected=$(printf '\nRank 1 of 2 stopped:\nReading data file "%s" ...\n\nUnable to open the file %s.\n\nExiting the program due to error(s) listed above.' "$data" "$data") ;;
        other) expected=$'\nRank 1 of 2 read other parameters, data or estimates than rank 0 (checksum' ;;
        killed) expected="" ;;
      esac
      if [ -n "$expected" ] && ! grep -qF -- "$expected" "$work/$other.stdout"; then
        echo "rank 1 $other: no message naming it; the console text ends:"
        tail -6 "$work/$other.stdout"
        fail=1
      fi
      # No series, no record, no temporary file (a name, a dot, six characters).
      left=$(cd "$work/run0" && ls -A | grep -E '^output|\.[A-Za-z0-9]{6}$' || true)
      [ -z "$left" ] || { echo "rank 1 $other: files left: $left"; fail=1; }
    done
    ;;
esac
exit $fail
