// What the report finds in a run: where the loci lie, and for each
// statistic its genome-wide thresholds (empirical and fitted), the level of
// its peaks and the independent peaks themselves. The table, the console
// summary, the summary table and the plot are all written from this.
#pragma once

#include <string>
#include <vector>

#include "report/gumbel.h"
#include "report/peaks.h"
#include "report/report.h"

// The report's own options, beside the run's.
struct ReportOptions {
  double window = 10.0;  // cM: peak regions closer than this are merged
  bool levelGiven = false;
  double level = 3.0;  // |z| of a peak region, when no genome-wide threshold is known or when given
  bool useMarkers = true;
  bool markersGiven = false;  // named with --markers: then it must be there
  std::string markers = "markers.tsv";
};

// Takes the report's own options (--window CM, --level Z, --markers FILE,
// --no-markers) out of the command-line words, leaving the run's options.
// False, with the reason in `message`, when a value cannot be used.
bool TakeReportOptions(int& argc, char** argv, ReportOptions& options, std::string& message);

// Where the loci lie: the chromosomes of the marker table, else the linkage
// groups of the data file.
struct Genome {
  bool chromosomes = false;        // named chromosomes (marker table), else numbered linkage groups
  std::vector<int> chrom;          // per locus, from 0
  std::vector<std::string> names;  // per chromosome
  bool haveCm = false;             // map positions known
  std::vector<double> cm;          // per locus, cM
  bool haveBp = false;             // base-pair positions known
  std::vector<long long> bp;
};

Genome PlaceGenome(const ReportData& d);

struct StatisticResult {
  const char* title = "";  // at the start of a line
  const char* name = "";   // within a line
  const char* key = "";    // the series' suffix in column names: test1, test2, test_ctr
  const SeriesFile* series = nullptr;
  const SeriesFile* extremes = nullptr;  // nullptr for the control-only statistic
  bool empirical = false;                // usable extremes: empirical p-values and threshold
  double threshold5 = 0.0;               // empirical 5% genome-wide threshold
  GumbelFit fit;
  double fit5 = 0.0, fit5Se = 0.0, fit1 = 0.0, fit1Se = 0.0;  // fitted 5% and 1% thresholds
  double level = 3.0;
  std::string levelSource;  // what the level is, for people
  long aboveLevel = 0, aboveThreshold5 = 0, aboveFit5 = 0, aboveFit1 = 0;
  int largestLocus = -1;  // largest finite |z|, -1 when none
  std::vector<Peak> peaks;
};

struct Analysis {
  ReportOptions options;
  Genome genome;
  std::vector<StatisticResult> stats;
};

Analysis Analyse(const ReportData& d, const ReportOptions& options);

// Genome-wide p-values of locus l: empirical (from the replicates) and from
// the Gumbel fit; NaN when there is none.
double EmpiricalP(const StatisticResult& s, int l);
double FittedP(const StatisticResult& s, int l);
// The 5% genome-wide threshold drawn and used: the fitted one when there is
// a fit, else the empirical one; NaN when neither.
double Threshold5(const StatisticResult& s);

// The name of locus l for people: its full marker name, else its name in
// the data file, else "locus N".
std::string MarkerLabel(const ReportData& d, int l);

// The console part on the statistics: fits, thresholds, loci passing, peaks.
std::string StatisticsSummary(const ReportData& d, const Analysis& a);
// OUTFILE_peaks.tsv: every peak of every statistic.
std::string PeaksTable(const ReportData& d, const Analysis& a);
// OUTFILE_summary.tsv: every figure of the console, one per row.
std::string SummaryTable(const ReportData& d, const Analysis& a);

// Peaks listed per statistic on the console and in the summary table.
constexpr std::size_t kListedPeaks = 10;
