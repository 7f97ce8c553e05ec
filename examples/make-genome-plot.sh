#!/usr/bin/env bash
# A genome-sized run for the README's second plot: 20,000 markers on 22
# chromosomes (1.5 Morgans each), 400 cases and 400 controls, two risk loci
# (chromosomes 3 and 15, risk ratio 2 per copy), 200 extreme-value
# replicates. The simulator knows linkage groups only, so a marker table
# like the one vendalor-import writes is made from the data file's map:
# chromosomes 1 to 22, 1 cM per Mb, full names "rs" + number. Writes
# examples/genome-plot.png (the report makes it with rsvg-convert).
# Usage: examples/make-genome-plot.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vendalor-genome-XXXXXX")
"$build/bin/vendalor-sim" --cases 400 --controls 400 --loci 20000 --groups 22 --length 1.5 \
  --risk-ratio 2 --risk-locus 2273,13180 --mcreps 50 --extremes 200 --whichtest 2 --missing 0.01 \
  --seed 22 --folder "$work" > /dev/null
cd "$work"
awk 'NR == 1 { for (i = 1; i <= NF; i++) name[i] = $i }
     NR == 2 { printf "locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\n"
               chrom = 0
               for (i = 1; i <= NF; i++) {
                 if ($i < 0) { chrom++; cm = 0 } else cm += 100 * $i
                 printf "%d\t%s\trs%d\t%d\t%d\tA\tG\t%.6f\tmap\n", i, name[i], 1000000 + 17 * i, chrom,
                        int(cm * 1e6 + 10000.5), cm
               }
               exit }' genotypes > markers.tsv
"$build/bin/vendalor" > run.out
"$build/bin/vendalor-report" | tee report.out
[ -f output_plot.png ] || { echo "no PNG: rsvg-convert is not on this machine"; exit 1; }
cp output_plot.png "$here/genome-plot.png"
echo "Results are in $work"
