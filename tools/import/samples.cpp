// Samples: their IDs from the genotype file, the kept subset, phenotypes and
// population codes.
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <cctype>
#include <cstdio>
#include <map>

#include "import.h"
#include "textfile.h"

std::string NormalizeChrom(const std::string& chrom) {
  if (chrom.size() > 3 && std::tolower(static_cast<unsigned char>(chrom[0])) == 'c' &&
      std::tolower(static_cast<unsigned char>(chrom[1])) == 'h' &&
      std::tolower(static_cast<unsigned char>(chrom[2])) == 'r')
    return chrom.substr(3);
  return chrom;
}

// Sample IDs must be unique: the phenotype, population and keep files name
// samples by ID.
static void CheckUniqueIds(const ImportData& data, const std::string& file, bool byLine) {
  std::map<std::string, std::size_t> seen;
  for (std::size_t s = 0; s < data.SampleIds.size(); ++s) {
    auto [it, fresh] = seen.emplace(data.SampleIds[s], s);
    if (!fresh) {
      if (byLine)
        ImportError("line %zu of \"%s\" repeats the sample ID \"%s\" of line %zu; sample IDs must be unique.",
                    s + 1, file.c_str(), data.SampleIds[s].c_str(), it->second + 1);
      ImportError("\"%s\" names the sample \"%s\" twice (samples %zu and %zu); sample IDs must be unique.",
                  file.c_str(), data.SampleIds[s].c_str(), it->second + 1, s + 1);
    }
  }
}

void ReadVcfSamples(const std::string& path, ImportData& data) {
  htsFile* fp = hts_open(path.c_str(), "r");
  if (fp == nullptr) ImportError("cannot open the genotype file \"%s\".", path.c_str());
  const htsFormat* format = hts_get_format(fp);
  if (format->format != vcf && format->format != bcf) {
    hts_close(fp);
    ImportError("\"%s\" is not a VCF or BCF file (give a PLINK fileset with --bfile PREFIX).", path.c_str());
  }
  bcf_hdr_t* hdr = bcf_hdr_read(fp);
  if (hdr == nullptr) {
    hts_close(fp);
    ImportError("the header of \"%s\" cannot be read as a VCF header (it must end with the #CHROM line).",
                path.c_str());
  }
  int n = bcf_hdr_nsamples(hdr);
  data.SampleIds.clear();
  for (int s = 0; s < n; ++s) data.SampleIds.push_back(hdr->samples[s]);
  data.FilePhenotype.assign(n, kCodeMissing);
  data.GenotypeFile = path;
  data.PlinkInput = false;
  bcf_hdr_destroy(hdr);
  hts_close(fp);
  if (n == 0) ImportError("\"%s\" holds no sample columns.", path.c_str());
  CheckUniqueIds(data, path, false);
}

// .fam: family ID, sample ID, father, mother, sex, phenotype. The sample ID
// (second column) names the sample.
void ReadFamFile(const std::string& path, ImportData& data) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) ImportError("cannot open the PLINK sample file \"%s\".", path.c_str());
  data.SampleIds.clear();
  data.FilePhenotype.clear();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> words = SplitWords(lines[k]);
    if (words.empty() && k + 1 == lines.size()) break;
    if (words.size() != 6)
      ImportError("line %zu of \"%s\" has %zu entries; a .fam line needs 6 (family ID, sample ID, father, "
                  "mother, sex, phenotype).",
                  k + 1, path.c_str(), words.size());
    data.SampleIds.push_back(words[1]);
    // PLINK's coding: 2 case, 1 control, anything else unknown.
    double value = 0;
    int phen = kCodeMissing;
    if (ParseWholeReal(words[5], value)) {
      if (value == 2.0) phen = 1;
      if (value == 1.0) phen = 0;
    }
    data.FilePhenotype.push_back(phen);
  }
  if (data.SampleIds.empty()) ImportError("\"%s\" lists no sample.", path.c_str());
  CheckUniqueIds(data, path, true);
}

// Reads a file of "ID value" lines, each ID a sample of the genotype file.
// `store` gets the sample index, the value word and the line number.
template <typename Store>
static void ReadSampleValueFile(const std::string& path, const char* what, const std::map<std::string, int>& index,
                                const ImportData& data, Store store) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) ImportError("cannot open the %s file \"%s\".", what, path.c_str());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (SkippableLine(lines[k])) continue;
    std::vector<std::string> words = SplitWords(lines[k]);
    if (words.size() != 2)
      ImportError("line %zu of \"%s\" has %zu entries; each line of a %s file needs 2 (sample ID and value).",
                  k + 1, path.c_str(), words.size(), what);
    auto it = index.find(words[0]);
    if (it == index.end())
      ImportError("line %zu of \"%s\" names the sample \"%s\", which is not in \"%s\".", k + 1, path.c_str(),
                  words[0].c_str(), data.GenotypeFile.c_str());
    store(it->second, words[1], k + 1);
  }
}

void SelectSamples(const ImportOptions& opts, ImportData& data) {
  const int n = static_cast<int>(data.SampleIds.size());
  std::map<std::string, int> index;
  for (int s = 0; s < n; ++s) index[data.SampleIds[s]] = s;

  std::vector<char> keep(n, opts.KeepFile.empty() ? 1 : 0);
  if (!opts.KeepFile.empty()) {
    std::vector<std::string> lines;
    if (!ReadTextLines(opts.KeepFile, lines))
      ImportError("cannot open the sample list \"%s\".", opts.KeepFile.c_str());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (SkippableLine(lines[k])) continue;
      std::vector<std::string> words = SplitWords(lines[k]);
      if (words.size() > 2)
        ImportError("line %zu of \"%s\" has %zu entries; a sample list needs one sample ID per line "
                    "(or family ID and sample ID).",
                    k + 1, opts.KeepFile.c_str(), words.size());
      const std::string& id = words.back();
      auto it = index.find(id);
      if (it == index.end())
        ImportError("line %zu of \"%s\" names the sample \"%s\", which is not in \"%s\".", k + 1,
                    opts.KeepFile.c_str(), id.c_str(), data.GenotypeFile.c_str());
      keep[it->second] = 1;
    }
  }
  data.Kept.clear();
  std::vector<int> position(n, -1);
  for (int s = 0; s < n; ++s) {
    if (keep[s]) {
      position[s] = static_cast<int>(data.Kept.size());
      data.Kept.push_back(s);
    }
  }
  if (data.Kept.empty()) ImportError("the sample list \"%s\" keeps no sample.", opts.KeepFile.c_str());

  data.Phenotype.assign(data.Kept.size(), kCodeMissing);
  if (opts.PhenoFile.empty()) {
    for (std::size_t k = 0; k < data.Kept.size(); ++k) data.Phenotype[k] = data.FilePhenotype[data.Kept[k]];
  } else {
    std::vector<long> givenAt(n, 0);
    ReadSampleValueFile(opts.PhenoFile, "phenotype", index, data,
                        [&](int s, const std::string& word, std::size_t line) {
                          long long value = 0;
                          if (!ParseWholeInt(word, value) || (value != 0 && value != 1 && value != kCodeMissing))
                            ImportError("line %zu of \"%s\": the phenotype \"%s\" of sample \"%s\" is not 1 "
                                        "(case), 0 (control) or -9 (unknown).",
                                        line, opts.PhenoFile.c_str(), word.c_str(), data.SampleIds[s].c_str());
                          if (givenAt[s] != 0)
                            ImportError("line %zu of \"%s\" gives sample \"%s\" a second phenotype (the first is "
                                        "on line %ld).",
                                        line, opts.PhenoFile.c_str(), data.SampleIds[s].c_str(), givenAt[s]);
                          givenAt[s] = static_cast<long>(line);
                          if (position[s] >= 0) data.Phenotype[position[s]] = static_cast<int>(value);
                        });
  }

  data.Population.assign(data.Kept.size(), kDefaultPopulation);
  if (!opts.PopFile.empty()) {
    std::vector<long> givenAt(n, 0);
    ReadSampleValueFile(opts.PopFile, "population", index, data,
                        [&](int s, const std::string& word, std::size_t line) {
                          long long value = 0;
                          if (!ParseWholeInt(word, value) || value < 1 || value > 3)
                            ImportError("line %zu of \"%s\": the population code \"%s\" of sample \"%s\" is not 1 "
                                        "or 2 (the two reference populations) or 3 (admixed).",
                                        line, opts.PopFile.c_str(), word.c_str(), data.SampleIds[s].c_str());
                          if (givenAt[s] != 0)
                            ImportError("line %zu of \"%s\" gives sample \"%s\" a second population code (the "
                                        "first is on line %ld).",
                                        line, opts.PopFile.c_str(), data.SampleIds[s].c_str(), givenAt[s]);
                          givenAt[s] = static_cast<long>(line);
                          if (position[s] >= 0) data.Population[position[s]] = static_cast<int>(value);
                        });
  }
}
