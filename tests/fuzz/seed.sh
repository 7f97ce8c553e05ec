#!/usr/bin/env bash
# Makes starting inputs for each fuzzing target from the end-to-end cases:
#   seed.sh OUTDIR
# writes OUTDIR/params, OUTDIR/data, OUTDIR/result and OUTDIR/estimates.
# The data file of a case is renamed "data", the name the harness gives it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/../cases
out=$1
mkdir -p "$out"/params "$out"/data "$out"/result "$out"/estimates
marker='====='

for c in "$cases"/*/; do
  name=$(basename "$c")
  in=$c/input
  [ -f "$in/mainparams" ] || continue
  # The data file the case's main parameter file names.
  datafile=$(sed -n 's/^#define[ \t]*INFILE[ \t]*\([^ \t/]*\).*/\1/p' "$in/mainparams" | head -1 | tr -d '\r')
  renamed=$(sed 's/^\(#define[ \t]*INFILE[ \t]*\)[^ \t/]*/\1data/' "$in/mainparams")
  {
    printf '%s\n' "$renamed"
    if [ -f "$in/extraparams" ] || [ -f "$c/args" ]; then
      echo "$marker"
      [ -f "$in/extraparams" ] && cat "$in/extraparams"
      if [ -f "$c/args" ]; then
        echo "$marker"
        cat "$c/args"
      fi
    fi
  } > "$out/params/$name"
  if [ -n "$datafile" ] && [ -f "$in/$datafile" ]; then
    {
      printf '%s\n' "$renamed"
      echo "$marker"
      cat "$in/$datafile"
      if [ -f "$in/${datafile}_f" ]; then
        echo "$marker"
        cat "$in/${datafile}_f"
      fi
    } > "$out/data/$name"
    cp "$in/$datafile" "$out/data/$name.only"
  fi
  for f in "$in"/*_f; do
    [ -f "$f" ] && cp "$f" "$out/result/$name"
  done
  for f in "$c"/expected/files/*_ests; do
    [ -f "$f" ] && cp "$f" "$out/estimates/$name"
  done
done

# Estimates for the harness's fixed sample: r, six proportions, then per locus
# (2, 3, 0, 1 and 2 alleles) one block of frequencies for each population.
printf '%s\n' 0.05 0.3 0.6 0 1 0.25 0.5 0.3 0.7 0.8 0.2 0.2 0.3 0.5 0.1 0.1 0.8 1 1 0.5 0.5 0.25 0.75 \
  > "$out/estimates/fixed-sample"
echo "0.05 0.3 0.6 0 1 0.25 0.5 0.3 0.7 0.8 0.2 0.2 0.3 0.5 0.1 0.1 0.8 1 1 0.5 0.5 0.25 0.75" \
  > "$out/estimates/fixed-sample-one-line"
printf '%s\n' 5e-2 .3 6E-1 -0 1.0 nan inf 0x1p-2 0.7 0.8 0.2 0.333 0.333 0.333 0.1 0.1 0.8 1 1 0.5 0.5 0.25 \
  > "$out/estimates/fixed-sample-odd-forms"
