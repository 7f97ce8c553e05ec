#!/usr/bin/env bash
# Times vendalor-import on a bgzipped VCF of 2,000 samples and 100,000
# records (sizes can be given): the whole import with --thin 0.5, and with
# every marker written, on 1 thread, 4 and every CPU. Usage:
# import_bench.sh BUILD_DIR [SAMPLES RECORDS]
set -euo pipefail
build=${1:?give the build folder}
samples=${2:-2000}
records=${3:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/vendalor-import-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bin/make_bench_vcf" "$work/bench.vcf.gz" "$samples" "$records"
echo "input: $samples samples x $records records, $(du -h "$work/bench.vcf.gz" | cut -f1) bgzipped"
for threads in 1 4 "$(nproc)"; do
  for thin in 0.5 0; do
    start=$(date +%s.%N)
    "$build/bin/vendalor-import" --vcf "$work/bench.vcf.gz" --out "$work/out" --thin "$thin" \
      --threads "$threads" > "$work/console.txt"
    end=$(date +%s.%N)
    written=$(sed -n 's/.*individuals, \([0-9]*\) markers.*/\1/p' "$work/console.txt")
    printf 'threads %2s, --thin %-3s: %6.2f s, %s markers written\n' "$threads" "$thin" \
      "$(echo "$end - $start" | bc)" "$written"
  done
done
