// The report on a finished run: reads the run's parameters the way the
// program does, its series files and the head of its data file, and writes a
// table per locus (OUTFILE + "_report.tsv"), a plot along the genome
// (OUTFILE + "_plot.svg") and a short summary on standard output.
#pragma once

#include <string>
#include <vector>

#include "report/coordinates.h"

// One series file of the run, as read.
struct SeriesFile {
  std::string path;
  bool present = false;  // read, every entry a number, of the expected length
  std::vector<double> values;
  std::vector<std::string> texts;  // each value as written
  long nonFinite = 0;              // entries such as "nan", "-nan", "inf"
  long notANumber = 0;             // the "nan" among them
};

enum class SeriesStatus { Ok, Missing, NotNumber, WrongLength };

// Reads the whitespace-separated values of `path`, which must number
// `expected` (`countName` says which parameter fixes that: "NUMLOCI",
// "EXTREMES"). On any problem `message` names the file and says what was
// found and what was expected; non-finite values are read (status Ok) and
// described in `message` too.
SeriesStatus ReadSeries(const std::string& path, long expected, const char* countName, int countValue,
                        SeriesFile& series, std::string& message);

// Genome-wide p-value of a statistic against the replicates' extremes:
// (1 + number of replicates whose absolute extreme is at least |stat|) /
// (replicates + 1).
double GenomeWidePValue(double stat, const std::vector<double>& extremes);

// The 5% genome-wide threshold: the ceil(0.95 x replicates)-th smallest
// absolute extreme. There must be at least one replicate.
double GenomeWideThreshold(const std::vector<double>& extremes);

// The marker map as the program sees it.
struct MarkerMap {
  bool haveNames = false;
  bool haveDistances = false;
  std::vector<std::string> names;
  std::vector<double> distances;
  std::vector<int> group;        // linkage group of each locus, from 1
  std::vector<double> position;  // Morgans from the first marker of the group
  int numGroups = 1;
};

// Linkage groups and positions from the map distances: the first locus and
// every locus with a negative distance start a group. Without distances
// (empty) every locus lies in group 1 at position 0.
void LinkageGroups(int numLoci, MarkerMap& map);

// Reads the marker names and map distances at the head of the data file
// with the program's token reader and limits (14 characters of a name, 9 of
// a distance). Returns a message when they cannot be read (the map is then
// left without them), else an empty text.
std::string ReadDataHead(const std::string& dataFile, int numLoci, bool names, bool distances, MarkerMap& map);

// Everything a report is made of.
struct ReportData {
  std::string outFile;
  int numLoci = 0;
  int extremes = 0;
  bool caseControl = false;
  MarkerMap map;
  Coordinates coords;  // from the marker table, when it is there and matches
  SeriesFile acas, actr, test1, testCtr, test2, extrs1, extrs2;
  // Whose mean ancestry acas and actr hold, as the peak tables name them.
  std::string acasWord = "cases", actrWord = "controls";
  std::string acasColumn = "case_ancestry", actrColumn = "control_ancestry";
};

// Whether an extreme-value series gives p-values and a threshold: present and
// without "nan" entries.
bool UsableExtremes(const SeriesFile& extremes);

struct Analysis;

// The table: one row per locus, with its coordinates when the marker table
// gives them.
std::string ReportTable(const ReportData& data, const Analysis& analysis);

// The summary for standard output.
std::string ReportSummary(const ReportData& data, const Analysis& analysis);

// The whole tool, given the program's command-line words; returns the exit
// status.
int RunReport(int argc, char** argv);
