#!/usr/bin/env bash
# Makes starting inputs for each fuzzing target from the end-to-end cases:
#   seed.sh OUTDIR
# writes OUTDIR/params, OUTDIR/data, OUTDIR/result and OUTDIR/estimates, and
# OUTDIR/vcf, plink, map, fit-q and fit-admixture for the tools.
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

# The tools' readers (fuzz_tools). Compressed VCF and BCF inputs are kept in
# corpus/vcf, which run.sh adds to these.
mkdir -p "$out"/vcf "$out"/plink "$out"/map "$out"/fit-q "$out"/fit-admixture
vcf_head='##fileformat=VCFv4.2
##contig=<ID=1>
##contig=<ID=2>
##FILTER=<ID=q10,Description="Quality below 10">
##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">'
tab=$(printf '\t')
cols="#CHROM${tab}POS${tab}ID${tab}REF${tab}ALT${tab}QUAL${tab}FILTER${tab}INFO${tab}FORMAT"
{
  echo "$vcf_head"
  echo "$cols${tab}A${tab}B${tab}C"
  printf '1\t1000\trs1\tA\tG\t50\tPASS\tDP=9\tGT\t0/1\t1/1\t0/0\n'
  printf '1\t25000\trs2\tC\tT\t.\tq10\t.\tGT:DP\t0|0:3\t0|1:4\t1|1:2\n'
  printf '1\t30000\t.\tC\tCT\t.\t.\t.\tGT\t0/1\t./.\t0/0\n'
  printf '1\t40000\trs4\tG\tA,T\t.\t.\t.\tGT\t1/2\t0/1\t0/0\n'
  printf '1\t90000\trs5\tG\t<DEL>\t.\t.\t.\tGT\t0/1\t0/0\t0/0\n'
  printf '2\t150000\trs6\tT\tC\t.\tPASS\t.\tGT\t./1\t0/0\t1/1\n'
} > "$out/vcf/mixed"
{
  echo "$vcf_head"
  echo "$cols${tab}A${tab}B"
  printf '1\t1000\trs1\tA\tG\t.\tPASS\t.\tGT\t0|1\t1|1\n'
  printf '1\t25000\trs2\tC\tT\t.\tPASS\t.\tGT\t0|0\t0|1\n'
  printf '1\t25000\trs2\tC\tT\t.\tPASS\t.\tGT\t0|0\t0|1\n'
  printf '1\t90000\trs3\tG\tA\t.\tPASS\t.\tGT\t1|1\t0|1\n'
  echo '====='
  printf '%s\n' --maf 0.1 --mind 0.9 --geno 0.9 --thin 0.001 --keep-half-calls --pass-only --chr 1-22,X \
    --region 1:1-100000 --cm-per-mb 2 --labels --unphased
} > "$out/vcf/options"

# PLINK: .fam, .bim, .bed (three samples, two markers, one byte each).
{
  printf 'F1 A 0 0 1 2\nF1 B 0 0 2 1\nF2 C A B 0 -9\n=====\n'
  printf '1\trs1\t0\t1000\tA\tG\n1\trs2\t0.5\t25000\tC\tT\n=====\n'
  printf '\154\033\001\044\031'
} > "$out/plink/three-samples"
{
  printf 'F1 A 0 0 1 2\nF1 B 0 0 2 1\nF1 C 0 0 2 1\nF1 D 0 0 2 1\nF1 E 0 0 2 1\n=====\n'
  printf '2\trs2\t0\t5000\tC\tTT\n1\trs1\t0\t1000\tA\tG\n1\trs0\t0\t100\t0\tG\n=====\n'
  printf '\154\033\001\344\001\033\002\377\000'
} > "$out/plink/unsorted-indel"

# Maps in each layout the importer recognises, and by --map-format.
printf 'chr position cM\n1 500 0\n1 60000 0.8\n1 200000 1.5\n' > "$out/map/header"
printf '1 500 0\n1 60000 0.8\n1 200000 1.5\n' > "$out/map/three-columns"
printf '1 rs1 0 500\n1 rs2 0.8 60000\n1 rs3 -1 -5\n1 rs4 1.5 200000\n' > "$out/map/plink"
printf 'Chromosome Position(bp) Rate(cM/Mb) Map(cM)\nchr1 500 1.2 0\nchr1 60000 1.1 0.8\nchr1 200000 0.9 1.5\n' \
  > "$out/map/rate"
printf 'pos chr cM\n500 1 0\n60000 1 0.8\n200000 1 1.5\n' > "$out/map/pos-chr"
printf '500 1 0\n60000 1 0.8\n200000 1 1.5\n=====\n--map-format\nbp-chr-cm\n--thin\n0.5\n' > "$out/map/format"

# vendalor-fit's readers: a --q file alone, or the data file and a --q file.
printf 'IID q\nc 0.3\nd 0.6\n' > "$out/fit-q/header"
printf 'a 1\nb 0\nc 0.3\nd 0.6\n' > "$out/fit-q/all"
printf 'rs1 rs2 rs3\n-1 0.1 0.1\na 2 1 1 1\na 2 2 2 2\nb 1 1 1 1\nb 1 2 1 2\nc 3 1 -9 1\nc 3 1 1 2\n' > "$out/fit-q/data"
printf 'd 3 2 1 1\nd 3 1 2 2\n=====\nc 0.25\nd 0.75\n' >> "$out/fit-q/data"
printf '0.9 0.1\n0.05 0.95\n0.3 0.7\n0.6 0.4\n=====\n0.3 0.8\n0.2 0.9\n0.4 0.7\n=====\n' > "$out/fit-admixture/all"
printf '1 rs3 0 300 A C\n1 rs1 0 100 A G\n1 rs2 0 200 T C\n=====\n' >> "$out/fit-admixture/all"
printf 'locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\n' >> "$out/fit-admixture/all"
printf '1\trs1\trs1\t1\t100\tA\tG\t0.0\tmap\n2\trs2\trs2\t1\t200\tC\tT\t10.0\tmap\n' >> "$out/fit-admixture/all"
printf '3\trs3\trs3\t1\t300\tA\tC\t20.0\tmap\n' >> "$out/fit-admixture/all"
printf '0.9 0.1\n0.05 0.95\n0.3 0.7\n0.6 0.4\n' > "$out/fit-admixture/q-only"
