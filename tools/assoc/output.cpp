// The marker table of the importer, and the table of results per locus.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assoc/assoc.h"
#include "base/outfiles.h"
#include "common/files.h"

namespace {

// Reads a marker table into vectors indexed by locus and writes result tables as tab-separated
// text. Bad input in the reader ends the process with status 1, while both writers return false
// and leave a message in problem, so their caller decides what follows. Each writer goes through
// BeginFile, the rows and CommitFile in that order, and reports success after the commit alone.
// Locus numbers count from 1 in the files and from 0 in memory.
[[noreturn]] void MarkerError(const std::string& text) {
  std::fprintf(stderr, "vendalor-assoc: %s\n", text.c_str());
  std::exit(1);
}

// A number of the table, NA where the test was not made.
void Value(std::FILE* out, double x) {
  // Fields that a scan left at NaN arrive here. An infinite value is not caught and goes through
  // the numeric format.
  if (std::isnan(x))
    std::fputs("\tNA", out);
  else
    std::fprintf(out, "\t%.6g", x);
}

}  // namespace

MarkerPlaces ReadMarkerTable(const std::string& file, const std::vector<std::string>& names) {
  MarkerPlaces m;
  if (const std::string odd = NotRegularFile(file); !odd.empty()) MarkerError("\"" + file + "\" " + odd + ".");
  std::ifstream in(file);
  if (!in) MarkerError("cannot open \"" + file + "\" for reading.");
  m.present = true;
  const std::size_t L = names.size();
  m.marker.assign(L, "");
  m.chrom.assign(L, "");
  m.pos.assign(L, "");
  m.allele1.assign(L, "");
  m.allele2.assign(L, "");
  // Marks the loci already listed, so that a repeated number is refused instead of overwriting the
  // earlier row.
  std::vector<char> seen(L, 0);
  std::string line;
  int lineNumber = 0;
  std::size_t rows = 0;
  for (;;) {
    const LineRead read = ReadBoundedLine(in, line);
    if (read == LineRead::End) break;
    ++lineNumber;
    if (read == LineRead::TooLong)
      MarkerError("line " + std::to_string(lineNumber) + " of \"" + file + "\" is longer than " +
                  std::to_string(kMaxLineChars) + " characters.");
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    if (lineNumber == 1 || w.empty()) continue;  // the header
    // A first word that is not a number gives 0, which the range test below refuses.
    const long locus = w.empty() ? 0 : std::strtol(w[0].c_str(), nullptr, 10);
    // The order of these tests matters: seen is indexed only once the locus is known to lie in 1
    // to L.
    if (w.size() < 5 || locus < 1 || static_cast<std::size_t>(locus) > L || seen[static_cast<std::size_t>(locus - 1)])
      MarkerError("line " + std::to_string(lineNumber) + " of \"" + file +
                  "\" is not a marker of the data file: expected a locus number from 1 to " + std::to_string(L) +
                  " (each once), its name, the marker ID, chromosome and position.");
    const std::size_t j = static_cast<std::size_t>(locus - 1);
    // A locus without a name in the data file accepts any name here.
    if (!names[j].empty() && w[1] != names[j])
      MarkerError("line " + std::to_string(lineNumber) + " of \"" + file + "\" names locus " + w[0] + " \"" + w[1] +
                  "\", but the data file names it \"" + names[j] +
                  "\": the marker table belongs to another data file.");
    seen[j] = 1;
    m.marker[j] = w[2];
    m.chrom[j] = w[3];
    m.pos[j] = w[4];
    // The alleles are optional and taken as a pair: a row of six words leaves both empty.
    if (w.size() >= 7) {
      m.allele1[j] = w[5];
      m.allele2[j] = w[6];
    }
    ++rows;
  }
  // Each row counted is a different locus from 1 to L, so equal counts mean that none is left out.
  // With L = 3, a table of loci 1 and 3 stops here with 2 rows.
  if (rows != L)
    MarkerError("\"" + file + "\" lists " + std::to_string(rows) + " markers; the data file has " + std::to_string(L) +
                " loci.");
  return m;
}

bool WriteAssocTable(const std::string& path, const std::vector<std::string>& names, const MarkerPlaces& places,
                     bool binary, const std::vector<LocusTest>& tests, const GenomeWide* gw, std::string& problem) {
  PendingFile f;
  if (!BeginFile(f, path)) {
    problem = "cannot write \"" + path + "\" (a missing folder, or no permission?)";
    return false;
  }
  std::FILE* out = f.file;
  std::fputs("locus\tname", out);
  if (places.present) std::fputs("\tmarker\tchrom\tpos", out);
  // These headings must keep the order of the Value calls below: eight statistics after
  // mean_dosage for a binary trait, four otherwise.
  std::fputs(binary ? "\tn\tmean_dosage\tscore_z\tscore_p\tbeta\tse\twald_z\twald_p\tlrt\tlrt_p"
                    : "\tn\tmean_dosage\tbeta\tse\tt\tp",
             out);
  std::fputs(gw ? "\tp_genomewide\tp_genomewide_fit\n" : "\n", out);
  for (std::size_t j = 0; j < tests.size(); ++j) {
    const LocusTest& t = tests[j];
    // The dash keeps the column filled for a locus without a name.
    std::fprintf(out, "%zu\t%s", j + 1, names[j].empty() ? "-" : names[j].c_str());
    if (places.present)
      std::fprintf(out, "\t%s\t%s\t%s", places.marker[j].c_str(), places.chrom[j].c_str(), places.pos[j].c_str());
    std::fprintf(out, "\t%d", t.n);
    Value(out, t.meanDosage);
    if (binary) {
      for (double x : {t.scoreZ, t.scoreP, t.beta, t.se, t.stat, t.p, t.lrt, t.lrtP}) Value(out, x);
    } else {
      for (double x : {t.beta, t.se, t.stat, t.p}) Value(out, x);
    }
    if (gw) {
      // Against the replicates' extremes of the statistic every locus has.
      const double stat = binary ? t.scoreZ : t.stat;
      // A binary locus that was not refitted has NA in its Wald columns but still gets these two
      // values, since they come from the score statistic.
      Value(out, GenomeWideP(*gw, stat));
      Value(out, GenomeWideFitP(*gw, stat));
    }
    std::fputc('\n', out);
  }
  if (!CommitFile(f)) {
    problem = "could not finish writing \"" + path + "\" (disk full?)";
    return false;
  }
  return true;
}

bool WriteExtremesTable(const std::string& path, const std::vector<std::string>& names, const char* statistic,
                        const std::vector<double>& extremes, const std::vector<int>& locus, std::string& problem) {
  PendingFile f;
  if (!BeginFile(f, path)) {
    problem = "cannot write \"" + path + "\" (a missing folder, or no permission?)";
    return false;
  }
  std::fprintf(f.file, "replicate\tmax_abs_%s\tlocus\tname\n", statistic);
  for (std::size_t r = 0; r < extremes.size(); ++r) {
    const int j = locus[r];
    // ScanExtreme gives locus -1 when no locus of the replicate had a finite statistic; its
    // extreme is then 0.
    if (j < 0) {
      std::fprintf(f.file, "%zu\t%.9g\tNA\t-\n", r + 1, extremes[r]);
      continue;
    }
    const std::string& name = names[static_cast<std::size_t>(j)];
    std::fprintf(f.file, "%zu\t%.9g\t%d\t%s\n", r + 1, extremes[r], j + 1, name.empty() ? "-" : name.c_str());
  }
  if (!CommitFile(f)) {
    problem = "could not finish writing \"" + path + "\" (disk full?)";
    return false;
  }
  return true;
}
