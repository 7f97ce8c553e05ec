// The simulated sample as the inputs of vendalor-import: a VCF file, a
// genetic map, a phenotype file and a population file, beside the truth
// file. Importing them gives the data rows of the working directory the same
// seed writes: allele code 1 is REF, 2 is ALT, and each call lists the two
// rows in their order.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "common/format.h"
#include "sim/sim.h"

const char* const kSimMapFile = "genetic_map.txt";
const char* const kSimPhenotypeFile = "phenotypes.txt";
const char* const kSimPopulationFile = "populations.txt";

namespace {

constexpr int kMissingCode = -9;

// REF and ALT letters, varied along the markers.
constexpr const char* kAllelePairs[][2] = {{"A", "G"}, {"C", "T"}, {"A", "C"}, {"G", "T"}, {"A", "T"}, {"C", "G"}};
constexpr int kNumAllelePairs = sizeof kAllelePairs / sizeof kAllelePairs[0];

// The chromosome of a linkage group: its number.
std::string Chromosome(const SimSample& s, int locus) {
  return std::to_string(s.Group[static_cast<std::size_t>(locus)]);
}

long long BasePair(const SimSample& s, int locus) {
  return 1 + s.PositionMicro[static_cast<std::size_t>(locus)] * kBasePairsPerMicroMorgan;
}

// A map position in millionths of a Morgan as centimorgans, exactly
// (1 cM = 10000 millionths of a Morgan).
std::string Centimorgans(int64_t micro) {
  return Format("%lld.%04lld", static_cast<long long>(micro / 10000), static_cast<long long>(micro % 10000));
}

std::string VcfHeader(const SimOptions& o, const SimSample& s) {
  std::string t = "##fileformat=VCFv4.2\n##source=vendalor-sim\n";
  if (!o.commandLine.empty()) {
    std::string command = o.commandLine;
    std::replace(command.begin(), command.end(), '\n', ' ');
    t += "##vendalor-sim-command=" + command + "\n";
  }
  for (int l = 0; l < s.numLoci; ++l)
    if (l + 1 == s.numLoci || s.Group[static_cast<std::size_t>(l + 1)] != s.Group[static_cast<std::size_t>(l)])
      t += Format("##contig=<ID=%s,length=%lld>\n", Chromosome(s, l).c_str(), BasePair(s, l));
  t += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  t += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int i = 0; i < s.numInds; ++i) t += "\t" + s.Label[static_cast<std::size_t>(i)];
  t += "\n";
  return t;
}

// One record per locus: the two rows of every individual as one call.
std::string VcfRecord(const SimOptions& o, const SimSample& s, int locus) {
  const char* const* letters = kAllelePairs[locus % kNumAllelePairs];
  std::string t = Format("%s\t%lld\t%s\t%s\t%s\t.\tPASS\t.\tGT", Chromosome(s, locus).c_str(), BasePair(s, locus),
                         s.MarkerNames[static_cast<std::size_t>(locus)].c_str(), letters[0], letters[1]);
  t.reserve(t.size() + static_cast<std::size_t>(s.numInds) * 4 + 1);
  const char separator = o.phased != 0 ? '|' : '/';
  for (int i = 0; i < s.numInds; ++i) {
    const int first = s.Rows[RowIndex(s, i, 0, locus)];
    const int second = s.Rows[RowIndex(s, i, 1, locus)];
    t += '\t';
    if (first == kMissingCode || second == kMissingCode) {
      t += "./.";
      continue;
    }
    t += static_cast<char>('0' + first - 1);
    t += separator;
    t += static_cast<char>('0' + second - 1);
  }
  t += '\n';
  return t;
}

// The VCF, written record by record.
std::string WriteVcf(const SimOptions& o, const SimSample& s, const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return Format("Can't create \"%s\": %s.", path.c_str(), std::strerror(errno));
  bool written = true;
  const std::string header = VcfHeader(o, s);
  written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  for (int l = 0; l < s.numLoci && written; ++l) {
    const std::string record = VcfRecord(o, s, l);
    written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  }
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return Format("Writing \"%s\" failed (disk full?).", path.c_str());
  return "";
}

// A map point at every marker, so that the importer places each one exactly.
std::string MapFile(const SimSample& s) {
  std::string t = "chromosome\tposition\tcM\n";
  for (int l = 0; l < s.numLoci; ++l)
    t += Format("%s\t%lld\t%s\n", Chromosome(s, l).c_str(), BasePair(s, l),
                Centimorgans(s.PositionMicro[static_cast<std::size_t>(l)]).c_str());
  return t;
}

// Sample ID and one value per line, after a comment that says what the
// values mean.
std::string SampleValueFile(const SimSample& s, const char* comment, const std::vector<int>& values) {
  std::string t = std::string("# ") + comment + "\n";
  for (int i = 0; i < s.numInds; ++i)
    t += s.Label[static_cast<std::size_t>(i)] + "\t" + std::to_string(values[static_cast<std::size_t>(i)]) + "\n";
  return t;
}

}  // namespace

std::string WriteImportInputs(const SimOptions& o, const SimSample& s) {
  const std::filesystem::path folder(o.folder);
  std::string problem = MakeFolder(o.folder);
  if (!problem.empty()) return problem;
  if ((problem = WriteVcf(o, s, folder / o.vcfFile)).size()) return problem;
  if ((problem = WriteFile(folder, kSimMapFile, MapFile(s))).size()) return problem;
  if ((problem = WriteFile(
           folder, kSimPhenotypeFile,
           SampleValueFile(s, "sample, phenotype: 1 case, 0 control, -9 reference (in no scan group)", s.Phenotype)))
          .size())
    return problem;
  if ((problem = WriteFile(folder, kSimPopulationFile,
                           SampleValueFile(s,
                                           "sample, population: 3 admixed, 2 reference of population index 0, "
                                           "1 reference of population index 1",
                                           s.Population)))
          .size())
    return problem;
  return WriteFile(folder, "truth.tsv", TruthFile(s));
}
