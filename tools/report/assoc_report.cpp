/*
 * Reports the results of an association run: reads its table and optional replicate extremes,
 * passes them through the shared analysis, and writes a peaks table, a plot and a console summary.
 * ReadAssocResults puts the association statistic where the analysis expects its first test and
 * half the mean dosage where it expects the cases' ancestry, so the same code serves both kinds of
 * run. ReportAssociation then changes the names that would be wrong for this use. It takes its
 * settings from the global run parameters, which must be set before the call.
 */
#include "report/assoc_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/outfiles.h"
#include "common/files.h"
#include "common/format.h"
#include "params/params.h"
#include "report/plot.h"

namespace {

// Keeps empty cells, so columns hold their places: "a", tab, tab, "b" gives three cells. An empty
// line gives one empty cell, so the result is never empty.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return cells;
}

int ColumnOf(const std::vector<std::string>& header, const char* name) {
  for (std::size_t c = 0; c < header.size(); ++c)
    if (header[c] == name) return static_cast<int>(c);
  return -1;
}

// A number of a table cell; "NA" (a test not made) reads as not a number.
bool CellValue(const std::string& cell, double& value) {
  if (cell == "NA") {
    value = std::nan("");
    return true;
  }
  char* end = nullptr;
  value = std::strtod(cell.c_str(), &end);
  // The test for an empty cell is needed because strtod stops at once on it, at the closing null,
  // which would look like success.
  return !cell.empty() && *end == '\0';
}

// Flushes stdout first, so that text already printed comes out before the error.
void ReportFailure(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

// Removes every "--assoc" by moving the other words down in place, so a repeated one does no harm.
bool TakeAssocOption(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--assoc") == 0) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return found;
}

// On failure d may be partly filled, and the caller must drop it. The present flags are set only
// after their data has been read in full.
bool ReadAssocResults(const std::string& table, const std::string& extremes, int numLoci, ReportData& d,
                      std::string& statistic, std::string& message) {
  if (const std::string odd = NotRegularFile(table); !odd.empty()) {
    message = "\"" + table + "\" " + odd + ".";
    return false;
  }
  std::ifstream in(table);
  if (!in) {
    message = "Can't open \"" + table + "\": " + std::strerror(errno) +
              ". Run vendalor-assoc in this folder first (with the same -o).";
    return false;
  }
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = SplitTabs(line);
  const int tColumn = ColumnOf(header, "t");
  // A "t" column is preferred over "score_z"; the word chosen goes back through `statistic` and is
  // used in messages and titles.
  const int stat = tColumn >= 0 ? tColumn : ColumnOf(header, "score_z");
  std::string(tColumn >= 0 ? "t" : "score z").swap(statistic);
  const int mean = ColumnOf(header, "mean_dosage");
  // The locus must be the first column because the rows below read it from cells[0]. An empty file
  // also ends here, as its header is one empty cell.
  if (ColumnOf(header, "locus") != 0 || stat < 0 || mean < 0) {
    message = "Line 1 of \"" + table +
              "\" is not the header of vendalor-assoc's table: expected the columns locus, mean_dosage and t (or "
              "score_z).";
    return false;
  }
  for (SeriesFile* s : {&d.test1, &d.acas}) {
    *s = SeriesFile();
    s->values.assign(static_cast<std::size_t>(numLoci), std::nan(""));
    s->texts.assign(static_cast<std::size_t>(numLoci), "nan");
  }
  d.test1.path = table;
  d.acas.path = table;
  // The mean ancestry at a peak is that of every tested individual (half
  // the mean dosage), not of the cases.
  d.acasWord = "tested";
  d.actrWord = "";
  d.acasColumn = "tested_ancestry";
  int rows = 0, lineNumber = 1;
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::vector<std::string> cells = SplitTabs(line);
    double z = 0, dosage = 0;
    // A row of the wrong length gets locus 0, which can never equal rows + 1, since that starts at
    // 1.
    const long locus = cells.size() == header.size() ? std::strtol(cells[0].c_str(), nullptr, 10) : 0;
    // The order matters: the cell count is checked before cells are read by column. Loci must run
    // 1, 2, 3 without gaps or repeats, and the limit of numLoci keeps the writes below inside the
    // vectors.
    if (cells.size() != header.size() || locus != rows + 1 || locus > numLoci ||
        !CellValue(cells[static_cast<std::size_t>(stat)], z) ||
        !CellValue(cells[static_cast<std::size_t>(mean)], dosage)) {
      message = Format("Line %d of \"%s\" is not locus %d of %d with %zu entries and numbers for %s and mean_dosage.",
                       lineNumber, table.c_str(), rows + 1, numLoci, header.size(), statistic.c_str());
      return false;
    }
    const std::size_t j = static_cast<std::size_t>(rows);
    d.test1.values[j] = z;
    // An "NA" is shown as "nan", in line with the value stored for it.
    d.test1.texts[j] = cells[static_cast<std::size_t>(stat)] == "NA" ? "nan" : cells[static_cast<std::size_t>(stat)];
    d.test1.nonFinite += std::isfinite(z) ? 0 : 1;
    // A mean dosage of 1.3 becomes an ancestry of 0.65.
    d.acas.values[j] = dosage / 2;
    d.acas.texts[j] = Format("%.6f", dosage / 2);
    ++rows;
  }
  // Catches a table that ends early; one with too many rows has already failed in the loop.
  if (rows != numLoci) {
    message = Format("\"%s\" holds %d loci; the run has NUMLOCI %d.", table.c_str(), rows, numLoci);
    return false;
  }
  d.test1.present = d.acas.present = true;

  // The replicates' extremes, when vendalor-assoc ran them.
  d.extrs1 = SeriesFile();
  d.extrs1.path = extremes;
  d.extremes = 0;
  std::ifstream ex(extremes);
  // Having no replicates is not an error: extrs1 stays absent, and Analyse falls back to the level
  // in the options.
  if (!ex) return true;
  std::getline(ex, line);
  lineNumber = 1;
  while (std::getline(ex, line)) {
    ++lineNumber;
    const std::vector<std::string> cells = SplitTabs(line);
    double v = 0;
    // CellValue accepts "NA", so the finite test is what refuses it here. Each extreme that is
    // kept is thus a finite number.
    if (cells.size() != 4 || !CellValue(cells[1], v) || !std::isfinite(v)) {
      message = Format("Line %d of \"%s\" is not a replicate: expected its number, its largest |%s|, locus and name.",
                       lineNumber, extremes.c_str(), statistic.c_str());
      return false;
    }
    d.extrs1.values.push_back(v);
    d.extrs1.texts.push_back(cells[1]);
  }
  // A file with only its header line counts as no replicates.
  d.extrs1.present = !d.extrs1.values.empty();
  d.extremes = static_cast<int>(d.extrs1.values.size());
  return true;
}

int ReportAssociation(const ReportOptions& options) {
  // Must come before the reading, which sizes its vectors by this number.
  if (NUMLOCI <= 0) {
    ReportFailure(Format(
        "NUMLOCI is %d; the parameter files (or the option -L) must give the number of loci of the run.", NUMLOCI));
    return 1;
  }
  ReportData d;
  d.outFile = OUTFILE + "_assoc";
  d.numLoci = NUMLOCI;
  if (MARKERNAMES != 0 || MAPDISTANCES != 0) {
    const std::string message = DATAFILE.empty()
                                    ? std::string(
                                          "Note: no data file is named (INFILE or -i); the report goes on without "
                                          "marker names and map distances.")
                                    : ReadDataHead(DATAFILE, NUMLOCI, MARKERNAMES != 0, MAPDISTANCES != 0, d.map);
    // A problem with the data file is only a note here, since the report can do without names and
    // distances.
    if (!message.empty()) std::printf("%s\n", message.c_str());
  }
  const std::string table = OUTFILE + "_assoc.tsv", extremesPath = OUTFILE + "_assoc_extremes.tsv";
  std::string statistic, message;
  if (!ReadAssocResults(table, extremesPath, NUMLOCI, d, statistic, message)) {
    ReportFailure(message);
    return 1;
  }
  // Must come before Analyse: without a marker table, PlaceGenome takes the group and position of
  // each locus from d.map.
  LinkageGroups(NUMLOCI, d.map);
  if (options.useMarkers) {
    const MarkerTableStatus status =
        ReadMarkerTable(options.markers, DATAFILE, d.map.haveNames ? d.map.names : std::vector<std::string>(), NUMLOCI,
                        d.coords, message);
    // A missing table stops the report only if the user named it; the default name may be absent.
    // A refused table stops it in both cases.
    if (status == MarkerTableStatus::Absent && options.markersGiven) {
      ReportFailure("Can't open the marker table \"" + options.markers + "\" given with --markers.");
      return 1;
    }
    if (status == MarkerTableStatus::Refused) {
      ReportFailure(message);
      return 1;
    }
    if (!message.empty()) std::printf("%s\n", message.c_str());
  }
  std::printf("Reporting the association results \"%s\"%s.\n", table.c_str(),
              d.extremes > 0
                  ? Format(" with the %d null replicates of \"%s\"", d.extremes, extremesPath.c_str()).c_str()
                  : " (no null replicates: no genome-wide thresholds)");

  Analysis a = Analyse(d, options);
  // The one statistic is the association's; the analysis names it after the
  // series it was given.
  const std::string title = "Association " + statistic, name = "association " + statistic;
  for (StatisticResult& s : a.stats) {
    s.title = title.c_str();
    s.name = name.c_str();
    s.key = "assoc";
  }
  std::string plot = ReportPlot(d, a);
  // The ancestry line is that of every tested individual.
  for (std::size_t at = plot.find(">cases</text>"); at != std::string::npos; at = plot.find(">cases</text>", at))
    plot.replace(at, 13, ">tested</text>");
  const std::string peaksPath = d.outFile + "_peaks.tsv", plotPath = d.outFile + "_plot.svg";
  const std::pair<std::string, std::string> outputs[] = {{peaksPath, PeaksTable(d, a)}, {plotPath, plot}};
  // Each file is written and finished before the first is published, so a failed write leaves the
  // earlier reports as they were.
  std::vector<PendingFile> pending;
  for (const auto& [path, text] : outputs) {
    PendingFile f;
    // The steps run from left to right and stop at the first failure; a short write counts as one.
    if (!BeginFile(f, path) || std::fwrite(text.data(), 1, text.size(), f.file) != text.size() || !FinishFile(f)) {
      ReportFailure("Can't write \"" + path + "\": " + std::strerror(errno) + ". No report file was changed.");
      return 1;
    }
    pending.push_back(f);
  }
  // From here a failure can come after one file has been replaced, so this message does not say
  // that nothing was changed.
  for (PendingFile& f : pending)
    if (!PublishFile(f)) {
      ReportFailure("Can't write \"" + f.path + "\": " + std::strerror(errno) + ".");
      return 1;
    }
  // Passed as an argument and not as the format, because the summary itself contains percent
  // signs.
  std::printf("%s", StatisticsSummary(d, a).c_str());
  std::printf("\nWrote \"%s\" and \"%s\".\n", peaksPath.c_str(), plotPath.c_str());
  return 0;
}
