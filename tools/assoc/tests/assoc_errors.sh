#!/usr/bin/env bash
# The inputs vendalor-assoc refuses: each stops with status 1, a message on
# standard error that names the file and line (or the option) and what was
# expected, and no result table.
# Usage: assoc_errors.sh VENDALOR-ASSOC VENDALOR-SIM
set -u
assoc=$(realpath "$1")
sim=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# --help and --version read no file (an empty folder).
mkdir "$work/empty" && cd "$work/empty" || fail "no folder"
"$assoc" --help > out.txt 2> err.txt && grep -q "^Usage: vendalor-assoc" out.txt && [ ! -s err.txt ] || fail "--help"
"$assoc" --pheno x.txt -h > out.txt 2> err.txt && grep -q "^Usage: vendalor-assoc" out.txt || fail "-h"
"$assoc" --version > out.txt 2> err.txt && [ "$(cat out.txt)" = "vendalor-assoc 1.0 (September 2004)" ] || fail "--version"
[ "$(ls -A)" = "$(printf 'err.txt\nout.txt')" ] || fail "--help or --version wrote a file: $(ls -A)"

"$sim" --folder "$work" --cases 20 --controls 20 --loci 30 --groups 2 --mcreps 5 --seed 3 > /dev/null || fail "the simulator failed"
cd "$work" || fail "no folder"
printf 'id t u\n1 0.5 1\n2 0.7\n' > short.txt
printf 'id t\n1 0.5\n1 0.7\n' > twice.txt
printf 'id t\n1 0.5\n2 tall\n' > word.txt
printf 'id t\nnobody 0.5\n' > strangers.txt
printf 'id t\n1 0\n2 1\n3 2\n' > notbinary.txt
printf 'id c\n' > empty.txt
printf 'id t\n' > header.txt; for i in $(seq 40); do echo "$i 0.$i" >> header.txt; done
printf 'id c\n' > collinear.txt; for i in $(seq 40); do echo "$i 1" >> collinear.txt; done
printf 'locus\tname\tmarker\tchrom\tpos\n1\tX1\trs1\t1\t100\n' > badmarkers.tsv

# args | what the message must contain
while IFS='|' read -r args expected; do
  rm -f output_assoc.tsv
  # shellcheck disable=SC2086
  "$assoc" $args > out.txt 2> err.txt
  status=$?
  [ "$status" = 1 ] || fail "\"$args\" ended with status $status, not 1"
  grep -qF -- "$expected" err.txt || { cat err.txt; fail "\"$args\": the message lacks \"$expected\""; }
  [ -e output_assoc.tsv ] && fail "\"$args\" left a result table"
  ls output_assoc.tsv.* > /dev/null 2>&1 && fail "\"$args\" left a temporary file"
done <<'CASES'
--pheno missing.txt|cannot open "missing.txt"
--pheno short.txt|line 3 of "short.txt" has 2 entries; expected 3
--pheno twice.txt|line 3 of "twice.txt" names sample "1" again (first on line 2)
--pheno word.txt|line 3 of "word.txt" has "tall" as the trait "t" of sample "2"
--pheno strangers.txt|no sample of "strangers.txt" is found
--pheno notbinary.txt --binary|line 4 of "notbinary.txt" gives the binary trait "t" the value 2
--pheno header.txt --pheno-name height|"header.txt" has no trait column "height"; its columns are t.
--pheno empty.txt|"empty.txt" holds no sample
--pheno header.txt --covar collinear.txt|column 3 of the design is a combination of the columns before it (columns: intercept, q, c)
--pheno header.txt --covar-name c|--covar-name needs --covar
--refit-p 2|--refit-p needs a p-value from 0 to 1
--threads 0|--threads
--markers badmarkers.tsv|line 2 of "badmarkers.tsv" names locus 1 "X1", but the data file names it "M1"
--replicates -1|--replicates needs a whole number from 0 to 1000000, not "-1"
--replicates 5x|--replicates needs a whole number
--replicates 5 --seed -3|--seed needs a whole number from 0 to 4294967295, not "-3"
--seed 4|--seed needs --replicates
--frobnicate 1|unknown option --frobnicate
CASES
echo "ok"
