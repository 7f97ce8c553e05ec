// Writes a bgzipped, phased VCF of SAMPLES samples and RECORDS biallelic SNPs
// spread evenly over 22 chromosomes, for timing vendalor-import. The calls
// come from a fixed linear congruential sequence, so every run writes the
// same file.
#include <htslib/bgzf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("Usage: make_bench_vcf OUT.vcf.gz SAMPLES RECORDS\n");
    return 1;
  }
  const long samples = std::atol(argv[2]), records = std::atol(argv[3]);
  BGZF* out = bgzf_open(argv[1], "w1");
  if (out == nullptr || samples < 1 || records < 1) {
    std::printf("make_bench_vcf: cannot write \"%s\" (or bad counts).\n", argv[1]);
    return 1;
  }
  bgzf_mt(out, 4, 256);
  std::string text = "##fileformat=VCFv4.2\n";
  for (int c = 1; c <= 22; ++c) text += "##contig=<ID=" + std::to_string(c) + ">\n";
  text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (long s = 0; s < samples; ++s) text += "\tS" + std::to_string(s + 1);
  text += "\n";
  const long perChrom = (records + 21) / 22;
  uint64_t state = 12345;
  for (long r = 0; r < records; ++r) {
    const long chrom = r / perChrom + 1, pos = (r % perChrom + 1) * 30000;
    text +=
        std::to_string(chrom) + "\t" + std::to_string(pos) + "\trs" + std::to_string(r + 1) + "\tA\tG\t.\tPASS\t.\tGT";
    // An allele frequency per record, from 0.05 to 0.95.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint32_t freq = static_cast<uint32_t>(0.05 * 4294967296.0) + static_cast<uint32_t>((state >> 33) * 1.8);
    for (long s = 0; s < samples; ++s) {
      char call[5] = {'\t', '0', '|', '0', '\0'};
      for (int k = 0; k < 2; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        if (static_cast<uint32_t>(state >> 32) < freq) call[1 + 2 * k] = '1';
      }
      text.append(call, 4);
    }
    text += "\n";
    if (text.size() > (1 << 20)) {
      if (bgzf_write(out, text.data(), text.size()) < 0) return 1;
      text.clear();
    }
  }
  if (bgzf_write(out, text.data(), text.size()) < 0 || bgzf_close(out) != 0) return 1;
  return 0;
}
