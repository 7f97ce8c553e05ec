// Samples: their IDs from the genotype file, the kept subset, phenotypes and
// population codes.
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "import.h"
#include "textfile.h"

// Drops a leading "chr" in any mix of cases, so "chr7", "Chr7" and "7" compare as equal. A name of
// three letters or fewer is returned whole, so a chromosome called just "chr" does not become
// empty. The casts are needed because tolower is undefined for negative char values.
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
  // Maps each ID to its first sample. With byLine the sample number doubles as the line number,
  // which holds because ReadFamFile takes one sample from each line and skips none.
  std::map<std::string, std::size_t> seen;
  for (std::size_t s = 0; s < data.SampleIds.size(); ++s) {
    auto [it, fresh] = seen.emplace(data.SampleIds[s], s);
    if (!fresh) {
      if (byLine)
        ImportError("line %zu of \"%s\" repeats the sample ID \"%s\" of line %zu; sample IDs must be unique.", s + 1,
                    file.c_str(), data.SampleIds[s].c_str(), it->second + 1);
      ImportError("\"%s\" names the sample \"%s\" twice (samples %zu and %zu); sample IDs must be unique.",
                  file.c_str(), data.SampleIds[s].c_str(), it->second + 1, s + 1);
    }
  }
}

// Reads only the header: the handle is closed again at the end and the genotypes are read later by
// ReadVcfGenotypes. It fills the same fields as the PLINK path, with unknown phenotypes, so that
// SelectSamples need not know which input was given.
void ReadVcfSamples(const std::string& path, ImportData& data) {
  htsFile* fp = hts_open(path.c_str(), "r");
  if (fp == nullptr) ImportError("cannot open the genotype file \"%s\" (%s).", path.c_str(), std::strerror(errno));
  const htsFormat* format = hts_get_format(fp);
  if (format->format != vcf && format->format != bcf) {
    // Damaged compressed data hide what the file is.
    const bool compressed = format->compression != no_compression;
    // The compression is read into a local first, because format belongs to fp and is gone once fp
    // is closed.
    hts_close(fp);
    if (compressed) CheckDecompression(path);
    ImportError("\"%s\" is not a VCF or BCF file (give a PLINK fileset with --bfile PREFIX).", path.c_str());
  }
  CheckCompressedEnd(fp, path);
  bcf_hdr_t* hdr = bcf_hdr_read(fp);
  if (hdr == nullptr) {
    // RefusedVcfHeader must not return, since the lines below use hdr.
    hts_close(fp);
    RefusedVcfHeader(path);
  }
  int n = bcf_hdr_nsamples(hdr);
  data.SampleIds.clear();
  for (int s = 0; s < n; ++s) {
    if (hdr->samples[s] == nullptr || hdr->samples[s][0] == '\0')
      ImportError("the header of \"%s\" has an empty name for sample %d.", path.c_str(), s + 1);
    data.SampleIds.push_back(hdr->samples[s]);
  }
  // A VCF header gives no phenotype here; the list still needs one entry per sample, as
  // SelectSamples reads it by sample number.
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
  // The order of the lines is the order of the samples in the .bed file, so no line may be left
  // out without an error; ReadPlinkGenotypes also works out the bytes per marker from the number
  // of samples found here.
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) ImportError("cannot open the PLINK sample file \"%s\".", path.c_str());
  data.SampleIds.clear();
  data.FilePhenotype.clear();
  std::size_t wideLines = 0, firstWide = 0, firstWidth = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> words = SplitWords(lines[k]);
    // An empty last line ends the list. An empty line further up falls through to the test below
    // and is refused with 0 entries.
    if (words.empty() && k + 1 == lines.size()) break;
    if (words.size() < 6)
      ImportError(
          "line %zu of \"%s\" has %zu entries; a .fam line needs 6 (family ID, sample ID, father, "
          "mother, sex, phenotype).",
          k + 1, path.c_str(), words.size());
    // PLINK reads the first six columns of a wider .fam and so does this.
    if (words.size() > 6 && wideLines++ == 0) {
      firstWide = k + 1;
      firstWidth = words.size();
    }
    data.SampleIds.push_back(words[1]);
    // PLINK's coding: 2 case, 1 control, anything else unknown.
    double value = 0;
    int phen = kCodeMissing;
    // Compared as real numbers; a value such as 1.7 equals neither code and stays unknown without
    // an error.
    if (ParseWholeReal(words[5], value)) {
      if (value == 2.0) phen = 1;
      if (value == 1.0) phen = 0;
    }
    data.FilePhenotype.push_back(phen);
  }
  if (data.SampleIds.empty()) ImportError("\"%s\" lists no sample.", path.c_str());
  if (wideLines > 0)
    data.Notes.push_back(
        Format("Warning: %zu %s of \"%s\" %s more than the six columns of a .fam file (line %zu "
               "has %zu); the first six are read and the rest ignored.",
               wideLines, wideLines == 1 ? "line" : "lines", path.c_str(), wideLines == 1 ? "has" : "have", firstWide,
               firstWidth));
  CheckUniqueIds(data, path, true);
}

namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A file of values per sample: "IID value...", or PLINK's "FID IID value...",
// with or without a header line. A header starts with FID or IID (PLINK 2
// writes "#FID" or "#IID"), or is a first line whose first entry is not a
// sample and whose other entries are all names, not values ("sample trait");
// without one, two entries per line mean IID and one value, more mean FID,
// IID and values.
struct SampleTable {
  std::string Path;
  // True when Columns come from a header line; otherwise they are the numbers "1", "2" and so on.
  bool Header = false;
  bool Plink = false;                // FID IID layout
  std::vector<std::string> Columns;  // names of the value columns
  struct Row {
    // Index into data.SampleIds, not into data.Kept.
    int Sample;
    std::size_t Line;
    // The entries after the ID columns, one for each entry of Columns.
    std::vector<std::string> Values;
  };
  // In the order of the file, with at most one row per sample; samples the file does not name have
  // none.
  std::vector<Row> Rows;
};

// True when `words` can only be a header: two entries or more, the first no
// sample of the genotype file, and none after it a number or a missing value.
bool NamesColumns(const std::vector<std::string>& words, const std::map<std::string, int>& index) {
  // A first line "S9 1" with an unknown sample S9 is no header, because 1 is a value; it goes on
  // to be read as a row and is refused for its sample. "sample trait" passes when no sample is
  // called "sample".
  if (words.size() < 2 || index.count(words[0]) != 0) return false;
  for (std::size_t c = 1; c < words.size(); ++c) {
    const std::string& w = words[c];
    const std::string lower = Lower(w);
    if (lower == "na" || lower == "nan" || w == ".") return false;
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') return false;
  }
  return true;
}

// The first line that is not skipped fixes the layout, either as a header or by its number of
// entries, and width stays 0 until then. Later lines must have the same width and name a known
// sample, once each. Samples left out by --keep may be named, since index holds the full list of
// the genotype file.
SampleTable ReadSampleTable(const std::string& path, const char* what, const std::map<std::string, int>& index,
                            const ImportData& data) {
  SampleTable table;
  table.Path = path;
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) ImportError("cannot open the %s file \"%s\".", what, path.c_str());
  std::size_t width = 0;  // entries per line, from the first line
  std::size_t widthLine = 0;
  // Line on which each sample was given, counted from 1, so that 0 means not yet.
  std::vector<long> givenAt(data.SampleIds.size(), 0);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> words = SplitWords(lines[k]);
    const std::string first = words.empty() ? "" : Lower(words[0]);
    // Tested before SkippableLine is asked, so that a header starting with "#" is not passed over.
    const bool headerWord = first == "fid" || first == "iid" || first == "#fid" || first == "#iid";
    if (width == 0 && !headerWord && !SkippableLine(lines[k]) && NamesColumns(words, index)) {
      // "sample trait ...", as other tools write it: the first entry names
      // no sample and no entry after it is a value, so the line is a header
      // of the layout "sample ID, values".
      table.Header = true;
      table.Columns.assign(words.begin() + 1, words.end());
      width = words.size();
      widthLine = k + 1;
      continue;
    }
    if (width == 0 && headerWord) {
      table.Header = true;
      table.Plink = first == "fid" || first == "#fid";
      if (table.Plink && (words.size() < 2 || Lower(words[1]) != "iid"))
        ImportError(
            "line %zu of \"%s\" starts with FID, so it is read as PLINK's header \"FID IID ...\"; its "
            "second entry must be IID, not \"%s\".",
            k + 1, path.c_str(), words.size() < 2 ? "" : words[1].c_str());
      const std::size_t skip = table.Plink ? 2 : 1;
      if (words.size() <= skip)
        ImportError("the header line %zu of \"%s\" names no value column after the sample ID.", k + 1, path.c_str());
      table.Columns.assign(words.begin() + static_cast<long>(skip), words.end());
      width = words.size();
      widthLine = k + 1;
      continue;
    }
    if (SkippableLine(lines[k])) continue;
    if (width == 0) {
      if (words.size() < 2)
        ImportError(
            "line %zu of \"%s\" has 1 entry; each line of a %s file needs a sample ID and a value (or "
            "PLINK's family ID, sample ID and values).",
            k + 1, path.c_str(), what);
      width = words.size();
      widthLine = k + 1;
      // Without a header "S1 1" has width 2 and gives the value column "1"; "F1 S1 1 0.5" has
      // width 4, so S1 is the sample and the columns are "1" and "2".
      table.Plink = width > 2;
      const std::size_t skip = table.Plink ? 2 : 1;
      for (std::size_t c = skip; c < width; ++c) table.Columns.push_back(std::to_string(c - skip + 1));
    }
    // This also guards the indexing: with equal widths words[1] exists in the PLINK layout and
    // Values is as long as Columns.
    if (words.size() != width)
      ImportError(
          "line %zu of \"%s\" has %zu entries, but line %zu has %zu; every line of a %s file needs the "
          "same columns (%s).",
          k + 1, path.c_str(), words.size(), widthLine, width, what,
          table.Plink ? "family ID, sample ID and values" : "sample ID and value");
    const std::string& id = words[table.Plink ? 1 : 0];
    auto it = index.find(id);
    if (it == index.end())
      ImportError("line %zu of \"%s\" names the sample \"%s\", which is not in \"%s\".", k + 1, path.c_str(),
                  id.c_str(), data.GenotypeFile.c_str());
    if (givenAt[it->second] != 0)
      ImportError("line %zu of \"%s\" gives sample \"%s\" a second %s (the first is on line %ld).", k + 1, path.c_str(),
                  id.c_str(), what, givenAt[it->second]);
    givenAt[it->second] = static_cast<long>(k + 1);
    table.Rows.push_back({it->second, k + 1, {words.begin() + (table.Plink ? 2 : 1), words.end()}});
  }
  return table;
}

// The value column of a table chosen by name (--pheno-name), or the first.
std::size_t ChooseColumn(const SampleTable& table, const std::string& name, const char* option) {
  // The result indexes both Columns and a row's Values. Without a name it is the first value
  // column, which needs no header.
  if (name.empty()) return 0;
  if (!table.Header)
    ImportError(
        "%s \"%s\" chooses a column by name, but \"%s\" has no header line (a first line starting "
        "with FID or IID that names the columns).",
        option, name.c_str(), table.Path.c_str());
  for (std::size_t c = 0; c < table.Columns.size(); ++c)
    if (table.Columns[c] == name) return c;
  std::string names;
  for (const std::string& c : table.Columns) names += (names.empty() ? "" : ", ") + c;
  ImportError("%s \"%s\": \"%s\" has no such column; its header names %s.", option, name.c_str(), table.Path.c_str(),
              names.c_str());
}

// Exact spellings only: "NaN" or "-9.0" is not taken as unknown here. Since -9 is in the list, a
// covariate cannot have it as a true value.
bool UnknownWord(const std::string& word) { return word == "NA" || word == "na" || word == "nan" || word == "-9"; }

}  // namespace

// Fills Kept, then Phenotype, Population and Covariates. Phenotype and Population have one entry
// per kept sample, in the order of Kept, while Covariates has a row for each sample of the
// genotype file and is indexed by sample number. The phenotype, population and covariate files are
// checked in full, including the rows of samples that are not kept.
void SelectSamples(const ImportOptions& opts, ImportData& data) {
  const int n = static_cast<int>(data.SampleIds.size());
  std::map<std::string, int> index;
  for (int s = 0; s < n; ++s) index[data.SampleIds[s]] = s;

  std::vector<char> keep(n, opts.KeepFile.empty() ? 1 : 0);
  if (!opts.KeepFile.empty()) {
    std::vector<std::string> lines;
    if (!ReadTextLines(opts.KeepFile, lines)) ImportError("cannot open the sample list \"%s\".", opts.KeepFile.c_str());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (SkippableLine(lines[k])) continue;
      std::vector<std::string> words = SplitWords(lines[k]);
      if (words.size() > 2)
        ImportError(
            "line %zu of \"%s\" has %zu entries; a sample list needs one sample ID per line "
            "(or family ID and sample ID).",
            k + 1, opts.KeepFile.c_str(), words.size());
      // The last entry is the sample ID in both layouts; a family ID is not compared. Naming a
      // sample twice does no harm.
      const std::string& id = words.back();
      auto it = index.find(id);
      if (it == index.end())
        ImportError("line %zu of \"%s\" names the sample \"%s\", which is not in \"%s\".", k + 1, opts.KeepFile.c_str(),
                    id.c_str(), data.GenotypeFile.c_str());
      keep[it->second] = 1;
    }
  }
  data.Kept.clear();
  // Place of each sample in data.Kept, or -1. Of four samples with 1 and 3 kept (counted from 0),
  // Kept is {1, 3} and position is {-1, 0, -1, 1}. Kept follows the genotype file, not the order
  // of the keep file.
  std::vector<int> position(n, -1);
  for (int s = 0; s < n; ++s) {
    if (keep[s]) {
      position[s] = static_cast<int>(data.Kept.size());
      data.Kept.push_back(s);
    }
  }
  // Without --keep all samples are kept and the readers have refused a file with none, so this
  // arises only from the list.
  if (data.Kept.empty()) ImportError("the sample list \"%s\" keeps no sample.", opts.KeepFile.c_str());

  data.Phenotype.assign(data.Kept.size(), kCodeMissing);
  if (opts.PhenoFile.empty()) {
    for (std::size_t k = 0; k < data.Kept.size(); ++k) data.Phenotype[k] = data.FilePhenotype[data.Kept[k]];
  } else {
    // The file replaces the .fam column altogether: a sample it does not name stays unknown.
    const SampleTable table = ReadSampleTable(opts.PhenoFile, "phenotype", index, data);
    const std::size_t column = ChooseColumn(table, opts.PhenoName, "--pheno-name");
    // PLINK's coding (2 case, 1 control, 0 unknown) when asked for, or when
    // the file has PLINK's header; else 1 case, 0 control.
    const bool plinkCoding = opts.Pheno12 || (table.Header && table.Plink);
    bool anyCase = false, anyZero = false;
    for (const SampleTable::Row& row : table.Rows) {
      const std::string& word = row.Values[column];
      long long value = 0;
      int phen = kCodeMissing;
      const bool number = ParseWholeInt(word, value);
      // The same word means different things: "1" is a control in PLINK's coding and a case
      // otherwise, "0" is unknown or a control, and "2" is a case or an error.
      if (plinkCoding) {
        if (!UnknownWord(word) && !(number && (value == 0 || value == 1 || value == 2)))
          ImportError(
              "line %zu of \"%s\": the phenotype \"%s\" of sample \"%s\" is not 2 (case), 1 (control), 0, "
              "-9 or NA (unknown) in PLINK's coding, which is read %s.",
              row.Line, opts.PhenoFile.c_str(), word.c_str(), data.SampleIds[row.Sample].c_str(),
              opts.Pheno12 ? "with --pheno-12" : "because the header is PLINK's (FID IID ...)");
        if (number && value == 2) phen = 1;
        if (number && value == 1) phen = 0;
        anyZero = anyZero || (number && value == 0);
      } else {
        if (!UnknownWord(word) && !(number && (value == 0 || value == 1)))
          ImportError(
              "line %zu of \"%s\": the phenotype \"%s\" of sample \"%s\" is not 1 (case), 0 (control) or "
              "-9 (unknown)%s.",
              row.Line, opts.PhenoFile.c_str(), word.c_str(), data.SampleIds[row.Sample].c_str(),
              number && value == 2 ? "; for PLINK's coding (2 case, 1 control) give --pheno-12" : "");
        if (number && (value == 0 || value == 1)) phen = static_cast<int>(value);
      }
      anyCase = anyCase || phen == 1;
      if (position[row.Sample] >= 0) data.Phenotype[position[row.Sample]] = phen;
    }
    data.Notes.push_back(
        Format("Phenotypes: column %s of \"%s\"%s, in %s.",
               table.Header ? ("\"" + table.Columns[column] + "\"").c_str() : std::to_string(column + 1).c_str(),
               opts.PhenoFile.c_str(),
               table.Columns.size() > 1 && opts.PhenoName.empty() ? " (the first; --pheno-name chooses another)" : "",
               plinkCoding ? (opts.Pheno12 ? "PLINK's coding (2 case, 1 control, 0 or -9 unknown; --pheno-12)"
                                           : "PLINK's coding (2 case, 1 control, 0 or -9 unknown), as the header "
                                             "is PLINK's")
                           : "the coding 1 case, 0 control, -9 unknown"));
    // A file with the header FID IID that holds only 1 and 0 turns its 1s into controls and its 0s
    // into unknowns, so no case is left; that pattern sets off the warning.
    if (plinkCoding && !anyCase && anyZero)
      data.Notes.push_back(
          Format("Warning: \"%s\" is read in PLINK's coding, where 0 means unknown, and has no "
                 "2 (case); if its 1 means case and 0 control, remove the header line so that it "
                 "is read in that coding.",
                 opts.PhenoFile.c_str()));
  }

  data.Population.assign(data.Kept.size(), kDefaultPopulation);
  if (!opts.PopFile.empty()) {
    const SampleTable table = ReadSampleTable(opts.PopFile, "population", index, data);
    for (const SampleTable::Row& row : table.Rows) {
      // Only the first value column is used, and unknown words such as NA are refused here; a
      // sample that should have the default is left out of the file.
      const std::string& word = row.Values[0];
      long long value = 0;
      if (!ParseWholeInt(word, value) || value < 1 || value > 3)
        ImportError(
            "line %zu of \"%s\": the population code \"%s\" of sample \"%s\" is not 1 or 2 (the two "
            "reference populations) or 3 (admixed).",
            row.Line, opts.PopFile.c_str(), word.c_str(), data.SampleIds[row.Sample].c_str());
      if (position[row.Sample] >= 0) data.Population[position[row.Sample]] = static_cast<int>(value);
    }
  }

  data.CovarNames.clear();
  data.Covariates.clear();
  if (!opts.CovarFile.empty()) {
    const SampleTable table = ReadSampleTable(opts.CovarFile, "covariate", index, data);
    for (const std::string& c : table.Columns) data.CovarNames.push_back(table.Header ? c : "covar" + c);
    // Starts with NA everywhere, so samples the file does not name and unknown words need no step
    // of their own.
    data.Covariates.assign(n, std::vector<std::string>(table.Columns.size(), "NA"));
    for (const SampleTable::Row& row : table.Rows) {
      for (std::size_t c = 0; c < row.Values.size(); ++c) {
        const std::string& word = row.Values[c];
        double value = 0;
        if (UnknownWord(word)) continue;
        if (!ParseWholeReal(word, value))
          ImportError(
              "line %zu of \"%s\": the covariate %s of sample \"%s\" is \"%s\", not a number (or NA or -9 "
              "for unknown).",
              row.Line, opts.CovarFile.c_str(), data.CovarNames[c].c_str(), data.SampleIds[row.Sample].c_str(),
              word.c_str());
        // Keeps the word as it was written, so no digits are lost; the number parsed above serves
        // only as a check.
        data.Covariates[row.Sample][c] = word;
      }
    }
  }
}
