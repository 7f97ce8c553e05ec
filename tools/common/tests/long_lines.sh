#!/usr/bin/env bash
# Every reader of the tools' text tables stops at a line longer than 1 MiB
# (1,048,576 characters), and a series file at a value that long: status 1,
# a message naming the file and the line (or entry), and nothing written.
# Usage: long_lines.sh VENDALOR VENDALOR-SIM VENDALOR-FIT VENDALOR-REPORT VENDALOR-ASSOC [VENDALOR-IMPORT]
set -u
vendalor=$(realpath "$1")
sim=$(realpath "$2")
fit=$(realpath "$3")
report=$(realpath "$4")
assoc=$(realpath "$5")
import=${6:+$(realpath "$6")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
cd "$work" || exit 1

# One character over the bound, with no line end.
long=$(head -c 1048577 /dev/zero | tr '\0' 'x')
# with_long FILE FIRST_LINE: FIRST_LINE, then the over-long line.
with_long() { printf '%s\n%s' "$2" "$long" > "$1"; }

options="--cases 20 --controls 20 --loci 12 --groups 2 --mcreps 3 --seed 5"
# shellcheck disable=SC2086
"$sim" --folder run $options > /dev/null || fail "the simulator failed"
# shellcheck disable=SC2086
"$sim" --folder in --vcf cohort.vcf $options > /dev/null || fail "the simulator failed on --vcf"
cd run || exit 1
"$vendalor" > /dev/null || fail "the scan failed"
mkdir -p saved
cp -p ./* saved/ 2> /dev/null

# Each row: a name, the file given the over-long line as its line 2 (or, for
# a series, its third value), the message, the command. The file is put back
# after each row.
rows=(
  "fit --q|ref.tsv|line 2 of \"ref.tsv\": the line is longer than 1048576 characters.|$fit --q ref.tsv"
  "fit .Q|run.Q|line 2 of \"run.Q\": the line is longer than 1048576 characters.|$fit --admixture-q run.Q --admixture-p run.P --bim run.bim"
  "fit .P|run.P|line 2 of \"run.P\": the line is longer than 1048576 characters.|$fit --admixture-q ok.Q --admixture-p run.P --bim ok.bim"
  "fit .bim|run.bim|line 2 of \"run.bim\": the line is longer than 1048576 characters.|$fit --admixture-q ok.Q --admixture-p ok.P --bim run.bim"
  "assoc --pheno|trait.tsv|line 2 of \"trait.tsv\" is longer than 1048576 characters.|$assoc --pheno trait.tsv"
  "assoc --covar|covar.tsv|line 2 of \"covar.tsv\" is longer than 1048576 characters.|$assoc --pheno ok.tsv --covar covar.tsv"
  "assoc --samples|samples.tsv|line 2 of \"samples.tsv\" is longer than 1048576 characters.|$assoc --pheno ok.tsv --samples samples.tsv"
  "assoc --markers|markers.tsv|line 2 of \"markers.tsv\" is longer than 1048576 characters.|$assoc --pheno ok.tsv --markers markers.tsv"
  "report, marker table|markers.tsv|Line 2 of \"markers.tsv\" is longer than 1048576 characters|$report"
  "report, run record|output_run.tsv|Line 2 of the run record \"output_run.tsv\" is longer than 1048576 characters|$report"
  "report, series|output_test1|Entry 3 of \"output_test1\" is longer than 1048576 characters|$report"
)
# Valid inputs beside the over-long one: proportions for the 40 individuals,
# frequencies for the 12 loci, a trait by individual number.
for i in $(seq 40); do echo "0.5 0.5"; done > ok.Q
for l in $(seq 12); do echo "0.5 0.5"; done > ok.P
for l in $(seq 12); do echo "1 M$l 0 $((l * 100)) A G"; done > ok.bim
{
  echo "sample trait"
  for i in $(seq 40); do echo "$i $((i % 3))"; done
} > ok.tsv
for row in "${rows[@]}"; do
  IFS='|' read -r name file wanted command <<< "$row"
  if [ "$file" = output_test1 ]; then
    # Without the run record, which would refuse the changed series first.
    printf '0.1 0.2 %s' "$long" > "$file"
    rm output_run.tsv
  else
    with_long "$file" "$(head -1 "saved/$file" 2> /dev/null || echo "first line")"
  fi
  before=$(ls | sort)
  # shellcheck disable=SC2086
  timeout 60 $command > out.txt 2> err.txt
  got=$?
  [ $got -eq 1 ] || fail "$name: status $got, expected 1"
  grep -q -F -- "$wanted" err.txt || fail "$name: no \"$wanted\" on standard error: $(head -c 300 err.txt)"
  rm -f out.txt err.txt
  [ "$(ls | sort)" = "$before" ] || fail "$name: files were added or removed: $(diff <(echo "$before") <(ls | sort))"
  for f in "$file" output_run.tsv; do
    rm -f "$f"
    [ -f "saved/$f" ] && cp -p "saved/$f" "$f"
  done
done

# The importer: its map, phenotype, population and covariate files, its lists
# of samples and markers, and PLINK's .fam and .bim.
if [ -n "$import" ]; then
  cd "$work" || exit 1
  in=$work/in
  printf 'x\n' > fam.bed
  printf 'F1 S1 0 0 1 -9\n' > ok.fam
  printf '1 M1 0 100 A G\n' > ok.bim
  irows=(
    "import --map|map.txt|--vcf $in/cohort.vcf --map map.txt --out out"
    "import --pheno|pheno.txt|--vcf $in/cohort.vcf --pheno pheno.txt --out out"
    "import --pop|pop.txt|--vcf $in/cohort.vcf --pop pop.txt --out out"
    "import --covar|covar.txt|--vcf $in/cohort.vcf --covar covar.txt --out out"
    "import --keep|keep.txt|--vcf $in/cohort.vcf --keep keep.txt --out out"
    "import --extract|extract.txt|--vcf $in/cohort.vcf --extract extract.txt --out out"
    "import .fam|fam.fam|--bfile fam --out out"
    "import .bim|bim.bim|--bfile bim --out out"
  )
  cp ok.bim fam.bim
  cp ok.fam bim.fam
  printf 'x\n' > bim.bed
  for row in "${irows[@]}"; do
    IFS='|' read -r name file args <<< "$row"
    with_long "$file" "first line"
    # shellcheck disable=SC2086
    timeout 60 "$import" $args > out.txt 2> err.txt
    got=$?
    wanted="line 2 of \"$file\" is longer than 1048576 characters"
    [ $got -eq 1 ] || fail "$name: status $got, expected 1"
    grep -q -F -- "$wanted" err.txt || fail "$name: no \"$wanted\" on standard error: $(head -c 300 err.txt)"
    [ ! -e out ] || fail "$name: the folder out was written"
    rm -rf out "$file"
  done
fi
exit $status
