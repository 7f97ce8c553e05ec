// Estimates from other tools, matched to the data file by sample and marker
// identity, never by position alone.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "fit/fit_imports.h"

namespace {

// Brings ancestry proportions and allele frequencies from text files into the fit's data and
// model. ReadWords splits a file into rows, Share checks a number, and Stop ends the process with
// status 1, so the importers need no error returns. ImportQ matches rows by sample name and fixes
// individuals in d, while ImportAdmixture takes q by row order and frequencies by marker ID and
// allele letters. OrientByReferences belongs after an import that filled m.Q for the references
// too, as it compares their values before overwriting them.
[[noreturn]] void Stop(const std::string& file, long line, const std::string& text) {
  if (line > 0)
    std::fprintf(stderr, "vendalor-fit: line %ld of \"%s\": %s\n", line, file.c_str(), text.c_str());
  else
    std::fprintf(stderr, "vendalor-fit: \"%s\": %s\n", file.c_str(), text.c_str());
  std::exit(1);
}

// The lines of a text file split into blank- or tab-separated words; a
// carriage return before the line end is dropped. A line longer than
// kMaxLineChars stops the fit.
std::vector<std::vector<std::string>> ReadWords(const std::string& file) {
  if (const std::string odd = NotRegularFile(file); !odd.empty()) Stop(file, 0, "it " + odd + ".");
  std::ifstream in(file);
  if (!in) Stop(file, 0, "can't open the file.");
  std::vector<std::vector<std::string>> lines;
  std::string line;
  for (long number = 1;; ++number) {
    const LineRead read = ReadBoundedLine(in, line);
    if (read == LineRead::End) break;
    if (read == LineRead::TooLong)
      Stop(file, number, "the line is longer than " + std::to_string(kMaxLineChars) + " characters.");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string w;
    while (words >> w) row.push_back(w);
    // Blank lines are kept as empty rows, so that row k is line k + 1 of the file. The callers
    // build the line numbers of their messages from this.
    lines.push_back(row);
  }
  return lines;
}

bool Real(const std::string& text, double& out) {
  // strtod sets errno on a range error but does not reset it on success, so a value left by an
  // earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // The whole text must be one finite number: "0.5x" stops at the x, empty text converts nothing,
  // "1e999" sets errno, and "nan" or "inf" parse but are not finite.
  return end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(out);
}

// A proportion or frequency in [0, 1].
double Share(const std::string& file, long line, const std::string& text, const char* what) {
  double x;
  if (!Real(text, x)) Stop(file, line, "found \"" + text + "\" where " + what + " (a number in [0, 1]) was expected.");
  if (x < 0.0 || x > 1.0) Stop(file, line, "found " + text + " as " + what + "; it must lie in [0, 1].");
  return x;
}

// Individual index by sample name: the "sample" column of samples.tsv when
// that file exists, else the data file's labels.
std::unordered_map<std::string, int> SampleIndex(const FitData& d, std::string& source) {
  std::unordered_map<std::string, int> index;
  if (const std::string odd = NotRegularFile("samples.tsv"); !odd.empty()) Stop("samples.tsv", 0, "it " + odd + ".");
  std::ifstream probe("samples.tsv");
  if (probe) {
    // Once the table opens, it is the sole source of names: a sample missing from it is not looked
    // up among the labels.
    source = "samples.tsv";
    std::vector<std::vector<std::string>> rows = ReadWords(source);
    // Row 0 is the header and is skipped unread. Column 1 holds the individual's number counted
    // from 1, column 3 the sample name.
    for (std::size_t k = 1; k < rows.size(); ++k) {
      if (rows[k].size() < 3) continue;
      const int i = std::atoi(rows[k][0].c_str()) - 1;
      if (i >= 0 && i < d.numInds) index.emplace(rows[k][2], i);
    }
  } else {
    source = "the labels of the data file";
    for (int i = 0; i < d.numInds; ++i)
      if (!d.Labels[static_cast<std::size_t>(i)].empty()) index.emplace(d.Labels[static_cast<std::size_t>(i)], i);
  }
  return index;
}

// Works in place on one cluster's frequencies. A locus with 0 and 1 becomes 0.00001 and 0.99999;
// for a locus without alleles the inner loops do not run, so nothing is divided by zero.
void ClampFrequencies(const FitData& d, std::vector<double>& P) {
  for (double& p : P) p = std::min(1.0 - 1e-5, std::max(1e-5, p));
  // Each locus's frequencies sum to 1 again.
  for (int l = 0; l < d.numLoci; ++l) {
    const int n = d.NumAlleles[static_cast<std::size_t>(l)];
    double* p = P.data() + d.AlleleStart[static_cast<std::size_t>(l)];
    if (n == 1) p[0] = 1.0;
    double total = 0;
    for (int a = 0; a < n; ++a) total += p[a];
    for (int a = 0; a < n; ++a) p[a] /= total;
  }
}

}  // namespace

// The order of the steps matters: the means need the references' values from the import, and
// FixedQ is already in the final orientation, so it is written after the swap, which would
// otherwise turn it as well.
void OrientByReferences(const FitData& d, FitModel& m) {
  double sum[2] = {0, 0};
  int count[2] = {0, 0};
  for (int i = 0; i < d.numInds; ++i)
    if (d.Fixed[static_cast<std::size_t>(i)]) {
      const int c = d.FixedQ[static_cast<std::size_t>(i)] > 0.5 ? 1 : 0;
      sum[c] += m.Q[static_cast<std::size_t>(i)];
      ++count[c];
    }
  // Both groups must be present, which also keeps the divisions from a zero count. Means of 0.08
  // for group 1 and 0.93 for group 0 lead to a swap; equal means do not.
  if (count[0] > 0 && count[1] > 0 && sum[1] / count[1] < sum[0] / count[0]) SwapClusters(m);
  for (int i = 0; i < d.numInds; ++i)
    if (d.Fixed[static_cast<std::size_t>(i)]) m.Q[static_cast<std::size_t>(i)] = d.FixedQ[static_cast<std::size_t>(i)];
}

// Collects the file in a local q first and copies it to d and m at the end, so that the direction
// is judged from the whole file. m.Q must already have one element per individual, since it is
// written by index.
void ImportQ(FitData& d, const std::string& file, FitModel& m) {
  std::string source;
  const std::unordered_map<std::string, int> index = SampleIndex(d, source);
  std::vector<std::vector<std::string>> rows = ReadWords(file);
  // -1 marks an individual not yet listed. Share lets no negative value through, so the sign
  // serves below to find both duplicates and those left out.
  std::vector<double> q(static_cast<std::size_t>(d.numInds), -1.0);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const long line = static_cast<long>(k) + 1;
    const std::vector<std::string>& row = rows[k];
    if (row.empty()) continue;
    double x;
    // Only the first line can be a header, and only when its second word is not a number; a first
    // line such as "S1 0.25" is read as data.
    if (k == 0 && row.size() >= 2 && !Real(row[1], x)) continue;  // a header
    if (row.size() != 2)
      Stop(file, line, "found " + std::to_string(row.size()) + " columns where 2 (sample ID and q) were expected.");
    auto it = index.find(row[0]);
    if (it == index.end())
      Stop(file, line, "the sample \"" + row[0] + "\" is not in the data file (matched through " + source + ").");
    if (q[static_cast<std::size_t>(it->second)] >= 0)
      Stop(file, line, "the sample \"" + row[0] + "\" is listed a second time.");
    q[static_cast<std::size_t>(it->second)] = Share(file, line, row[1], "q");
  }
  // Proportions of the other tool may count the other cluster: the
  // references listed decide.
  double sum[2] = {0, 0};
  int count[2] = {0, 0};
  // This has to run before the loop that sets Fixed for the imported individuals, or they would be
  // counted as references too.
  for (int i = 0; i < d.numInds; ++i)
    if (d.Fixed[static_cast<std::size_t>(i)] && q[static_cast<std::size_t>(i)] >= 0) {
      const int c = d.FixedQ[static_cast<std::size_t>(i)] > 0.5 ? 1 : 0;
      sum[c] += q[static_cast<std::size_t>(i)];
      ++count[c];
    }
  // With means of 0.1 for group 1 and 0.9 for group 0 the file is turned, and an admixed
  // individual's 0.3 is stored as 0.7. If the file lists references of one group or none, its
  // values are taken as they stand.
  const bool turn = count[0] > 0 && count[1] > 0 && sum[1] / count[1] < sum[0] / count[0];
  if (turn)
    std::printf("The reference individuals in \"%s\" have q of the other cluster: using 1 - q.\n", file.c_str());
  for (int i = 0; i < d.numInds; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    // References keep the q they already have; their values in the file serve only to judge the
    // direction, and they may be absent from it.
    if (d.Fixed[at]) continue;
    if (q[at] < 0)
      Stop(file, 0,
           "individual " + std::to_string(i + 1) + (d.Labels[at].empty() ? "" : " (\"" + d.Labels[at] + "\")") +
               " of the data file has no q in this file.");
    d.Fixed[at] = 1;
    d.FixedQ[at] = turn ? 1.0 - q[at] : q[at];
    m.Q[at] = d.FixedQ[at];
  }
}

// Rows of the .P and .bim files belong together by position, so a marker ID found in the .bim also
// gives the .P row. The clusters keep the order of the columns; turning them is left to the
// caller.
void ImportAdmixture(FitData& d, const std::string& qFile, const std::string& pFile, const std::string& bimFile,
                     const std::string& markerFile, FitModel& m) {
  std::vector<std::vector<std::string>> qRows = ReadWords(qFile);
  while (!qRows.empty() && qRows.back().empty()) qRows.pop_back();
  if (static_cast<int>(qRows.size()) != d.numInds)
    Stop(qFile, 0,
         "has " + std::to_string(qRows.size()) + " rows; the data file has " + std::to_string(d.numInds) +
             " individuals, and the rows must be those individuals in data-file order.");
  m.Q.assign(static_cast<std::size_t>(d.numInds), 0.0);
  for (int i = 0; i < d.numInds; ++i) {
    const std::vector<std::string>& row = qRows[static_cast<std::size_t>(i)];
    if (row.size() != 2)
      Stop(qFile, i + 1, "found " + std::to_string(row.size()) + " columns where 2 (a two-cluster run) were expected.");
    // The first column is the share of cluster 1, in line with the first .P column, which goes to
    // P1 below.
    m.Q[static_cast<std::size_t>(i)] = Share(qFile, i + 1, row[0], "a proportion");
    Share(qFile, i + 1, row[1], "a proportion");
  }

  // The .bim gives each .P row its marker ID and alleles.
  std::vector<std::vector<std::string>> bim = ReadWords(bimFile), pRows = ReadWords(pFile);
  while (!bim.empty() && bim.back().empty()) bim.pop_back();
  while (!pRows.empty() && pRows.back().empty()) pRows.pop_back();
  if (pRows.size() != bim.size())
    Stop(pFile, 0,
         "has " + std::to_string(pRows.size()) + " rows but \"" + bimFile + "\" has " + std::to_string(bim.size()) +
             " markers; the rows must follow the .bim.");
  std::unordered_map<std::string, std::size_t> byId;
  for (std::size_t k = 0; k < bim.size(); ++k) {
    if (bim[k].size() != 6)
      Stop(bimFile, static_cast<long>(k) + 1,
           "found " + std::to_string(bim[k].size()) + " columns where 6 (a .bim line) were expected.");
    if (!byId.emplace(bim[k][1], k).second)
      Stop(bimFile, static_cast<long>(k) + 1, "the marker \"" + bim[k][1] + "\" appears a second time.");
    if (pRows[k].size() != 2)
      Stop(pFile, static_cast<long>(k) + 1,
           "found " + std::to_string(pRows[k].size()) + " columns where 2 (a two-cluster run) were expected.");
  }

  // markers.tsv: locus, name, marker, chrom, pos, allele1, allele2, ...;
  // the data file codes allele1 as 1 and allele2 as 2.
  std::vector<std::vector<std::string>> markers = ReadWords(markerFile);
  m.P1.assign(static_cast<std::size_t>(d.totalAlleles), 0.0);
  m.P2.assign(static_cast<std::size_t>(d.totalAlleles), 0.0);
  // Each locus must be met exactly once: a repeat stops the loop below, and a gap is found after
  // it.
  std::vector<char> seen(static_cast<std::size_t>(d.numLoci), 0);
  for (std::size_t k = 1; k < markers.size(); ++k) {
    const long line = static_cast<long>(k) + 1;
    const std::vector<std::string>& row = markers[k];
    if (row.empty()) continue;
    if (row.size() < 7)
      Stop(markerFile, line, "found " + std::to_string(row.size()) + " columns where at least 7 were expected.");
    const int l = std::atoi(row[0].c_str()) - 1;
    if (l < 0 || l >= d.numLoci || seen[static_cast<std::size_t>(l)])
      Stop(markerFile, line, "locus \"" + row[0] + "\" is not a locus of the data file, or is listed twice.");
    seen[static_cast<std::size_t>(l)] = 1;
    auto it = byId.find(row[2]);
    if (it == byId.end()) Stop(bimFile, 0, "has no marker \"" + row[2] + "\" (locus " + row[0] + " of the data file).");
    const std::vector<std::string>& b = bim[it->second];
    const long pLine = static_cast<long>(it->second) + 1;
    // The .P value is taken as the frequency of the allele in the sixth .bim column. With A G in
    // the .bim and G A in the marker table, a value of 0.3 belongs to G, which is data code 1, so
    // code 2 gets 0.7.
    bool flipped;
    if (b[4] == row[5] && b[5] == row[6])
      flipped = false;
    else if (b[4] == row[6] && b[5] == row[5])
      flipped = true;
    else
      Stop(bimFile, pLine,
           "marker \"" + b[1] + "\" has alleles " + b[4] + "/" + b[5] + " but the data file has " + row[5] + "/" +
               row[6] + " (\"" + markerFile + "\" line " + std::to_string(line) + ").");
    // Frequency of data code 2 in each cluster.
    double f[2];
    for (int c = 0; c < 2; ++c) {
      const double second = Share(pFile, pLine, pRows[it->second][static_cast<std::size_t>(c)], "a frequency");
      f[c] = flipped ? 1.0 - second : second;
    }
    const int start = d.AlleleStart[static_cast<std::size_t>(l)];
    for (int a = 0; a < d.NumAlleles[static_cast<std::size_t>(l)]; ++a) {
      // The position of a recoded allele does not tell its letter, so Translation gives back the
      // code used in the data file.
      const int code = d.Translation[static_cast<std::size_t>(start + a)];
      if (code != 1 && code != 2)
        Stop(markerFile, line,
             "locus " + row[0] + " of the data file has allele code " + std::to_string(code) +
                 "; a file of vendalor-import has codes 1 and 2 only.");
      m.P1[static_cast<std::size_t>(start + a)] = code == 2 ? f[0] : 1.0 - f[0];
      m.P2[static_cast<std::size_t>(start + a)] = code == 2 ? f[1] : 1.0 - f[1];
    }
  }
  for (int l = 0; l < d.numLoci; ++l)
    if (!seen[static_cast<std::size_t>(l)])
      Stop(markerFile, 0, "lists no marker for locus " + std::to_string(l + 1) + " of the data file.");
  ClampFrequencies(d, m.P1);
  ClampFrequencies(d, m.P2);
}
