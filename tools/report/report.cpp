/*
 * Turns the series files of a finished run into tables, a plot and a console summary. RunReport
 * drives it: it settles the parameters, fills one ReportData from the run record, the data file
 * head, the series files and the marker table, and passes it to Analyse. ReportTable,
 * ReportSummary and the plot and peak writers then format that data with its Analysis. Settings
 * travel through globals such as NUMLOCI, EXTREMES and OUTFILE, so they must be final before a
 * series is loaded. Output goes to temporary files first and is renamed at the end, so a failure
 * while writing leaves an earlier report in place.
 */
#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>

#include "base/fields.h"
#include "base/outfiles.h"
#include "common/files.h"
#include "common/format.h"
#include "params/params.h"
#include "report/analysis.h"
#include "report/assoc_report.h"
#include "report/plot.h"
#include "report/runrecord.h"
#include "vendalor/driver.h"

namespace {

// Characters the data file reader keeps of a marker name and of a distance.
constexpr int kNameCapacity = 15;
constexpr int kValueCapacity = 10;

// Separators of the values in a series file.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// At most 40 characters of a value for a message, unprintable bytes shown
// as "?".
std::string Shown(const std::string& token) {
  std::string out = token.substr(0, 40);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return out;
}

// Position of locus `l` (counted from 0) within its linkage group, or empty text without
// distances, because LinkageGroups then leaves zeros that would read as real positions.
std::string PositionText(const ReportData& d, int l) {
  return d.map.haveDistances ? Format("%.6f", d.map.position[static_cast<std::size_t>(l)]) : std::string();
}

// ---- Reading the run -----------------------------------------------------

void PrintUsage() {
  // The text is a printf format, so a literal percent sign in it has to be doubled, as in "5%%
  // genome-wide".
  std::printf(
      "Usage: vendalor-report [-m MAINPARAMS] [-e EXTRAPARAMS] [-i DATAFILE] [-o OUTFILE]\n"
      "                       [-K MAXPOPS] [-L NUMLOCI] [-N NUMINDS] [-T WHICHTEST]\n"
      "                       [-R MCREPS] [-H PHASED] [-X EXTREMES]\n"
      "                       [--window CM] [--level Z] [--markers FILE | --no-markers]\n"
      "       vendalor-report -h | --help | --version\n"
      "\n"
      "Run in the folder of a finished run of vendalor, with the same parameter files\n"
      "and options as the run. Reads the series files OUTFILE_acas, _actr, _test1,\n"
      "_test_ctr, _test2, _extrs1 and _extrs2 that the run wrote, the marker names\n"
      "and map distances at the head of the data file and, when the folder holds it,\n"
      "the marker table markers.tsv of vendalor-import, and writes:\n"
      "  OUTFILE_report.tsv   one row per locus: index, marker, linkage group and\n"
      "                       position in Morgans (or full name, chromosome, bp and cM\n"
      "                       from the marker table), case and control ancestry, the\n"
      "                       three statistics and the genome-wide p-values of the\n"
      "                       cases-only and case-control statistics, from the\n"
      "                       replicates and from a Gumbel fit to them\n"
      "  OUTFILE_peaks.tsv    the independent peaks of each statistic\n"
      "  OUTFILE_summary.tsv  every figure of the console, one per row\n"
      "  OUTFILE_plot.svg     the statistics along the genome with their genome-wide\n"
      "                       thresholds, the genome-wide p-values and the mean\n"
      "                       ancestry of cases and controls (and OUTFILE_plot.png\n"
      "                       when rsvg-convert is on the machine)\n"
      "and prints the fits, the thresholds and the peaks.\n"
      "\n"
      "  --window CM      regions closer than CM centimorgans on a chromosome are one\n"
      "                   peak (default 10)\n"
      "  --level Z        |z| of the loci of a peak (default: the 5%% genome-wide\n"
      "                   threshold, fitted when there are 20 or more replicates;\n"
      "                   3 without replicates)\n"
      "  --markers FILE   the marker table (default markers.tsv)\n"
      "  --no-markers     read no marker table\n"
      "  --assoc          report the results of vendalor-assoc instead: OUTFILE_assoc.tsv\n"
      "                   and the null replicates' OUTFILE_assoc_extremes.tsv give\n"
      "                   OUTFILE_assoc_peaks.tsv and OUTFILE_assoc_plot.svg\n"
      "Problems that stop the report go to standard error; the exit status is then 1.\n");
}

// A problem that stops the report: on standard error, after what was
// printed so far.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportError(const char* format, ...) {
  // stdout may be buffered while stderr is not; without the flush the error could appear ahead of
  // the notes that led up to it.
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Reads one parameter file with the program's reader; false when it cannot
// be opened.
bool ReadParameterFile(const std::string& name) {
  // The file is opened once as a probe, so that a missing one comes back as false and the caller
  // can word the error, before OpenFile is called for it.
  if (!NotRegularFile(name).empty()) return false;
  std::FILE* probe = std::fopen(name.c_str(), "r");
  if (probe == nullptr) return false;
  std::fclose(probe);
  OpenFile(name);
  ReadFile();
  // PARAMS is a global handle shared with the parameter reader. It is closed and cleared here
  // because this function runs twice, for -m and then -e, and no stale handle should remain
  // between or after the calls.
  std::fclose(PARAMS);
  PARAMS = nullptr;
  return true;
}

// Reads a series that the run wrote; `required` series stop the report when
// they cannot be used. Returns false when the report must stop.
bool LoadSeries(SeriesFile& series, const std::string& path, long expected, const char* countName, int countValue,
                bool required, const char* consequence) {
  std::string message;
  SeriesStatus status = ReadSeries(path, expected, countName, countValue, series, message);
  // An Ok series can still carry a message, the note on its non-finite values, which is printed
  // without stopping the report.
  if (status == SeriesStatus::Ok) {
    if (!message.empty()) std::printf("%s\n", message.c_str());
    return true;
  }
  // Only absence is forgiven for an optional series: it stays marked as not present and its
  // columns stay empty. A file that exists but has the wrong length or a bad entry stops the
  // report even when optional, since it suggests settings that do not match the run.
  if (!required && status == SeriesStatus::Missing) {
    std::printf("%s\n", message.c_str());
    std::printf("  %s\n", consequence);
    return true;
  }
  ReportError("%s\n", message.c_str());
  return false;
}

}  // namespace

// Splits the file at white space and converts each token, keeping number and text side by side.
// `expected` is the count the settings call for; `countName` and `countValue` only serve the
// message. On Ok, `message` is empty or holds a note; on any other status it holds the error and
// series.present stays false.
SeriesStatus ReadSeries(const std::string& path, long expected, const char* countName, int countValue,
                        SeriesFile& series, std::string& message) {
  // Everything from an earlier use is dropped, so a failed read cannot leave old values behind a
  // false `present`.
  series = SeriesFile();
  series.path = path;
  message.clear();
  std::string text;
  // A path that is not a regular file counts as Missing, so an optional series of that kind is
  // skipped with a note.
  if (const std::string odd = NotRegularFile(path); !odd.empty()) {
    message = "\"" + path + "\" " + odd + ".";
    return SeriesStatus::Missing;
  }
  long tooLong = 0;
  if (!ReadBoundedFile(path, TextPiece::Value, text, tooLong)) {
    message = Format(
        "Can't open \"%s\": %s. The run writes it; run the report in the folder of the finished run, "
        "with the same parameter files and options (for example -o OUTFILE) as the run.",
        path.c_str(), std::strerror(errno));
    return SeriesStatus::Missing;
  }
  if (tooLong > 0) {
    message = Format(
        "Entry %ld of \"%s\" is longer than %zu characters, which is not a number; a series file holds "
        "one line of numbers.",
        tooLong, path.c_str(), kMaxLineChars);
    return SeriesStatus::NotNumber;
  }
  std::size_t k = 0;
  long entry = 0;
  std::string firstNonFinite;
  long firstNonFiniteEntry = 0;
  while (k < text.size()) {
    while (k < text.size() && IsSeparator(text[k])) ++k;
    const std::size_t start = k;
    while (k < text.size() && !IsSeparator(text[k])) ++k;
    // Trailing separators leave an empty token at the end of the text. Stopping here keeps the
    // final newline from counting as an entry.
    if (k == start) break;
    const std::string token = text.substr(start, k - start);
    ++entry;
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    // The whole token must convert: "1.5x" stops at "x" and is refused. The search for a zero byte
    // is needed because strtod sees a C string: for "1.5", a zero byte and "x", *end would be '\0'
    // and the rest would go unnoticed.
    if (end == token.c_str() || *end != '\0' || token.find('\0') != std::string::npos) {
      message = Format(
          "Entry %ld of \"%s\" is \"%s\", which is not a number; a series file holds one line of "
          "numbers.",
          entry, path.c_str(), Shown(token).c_str());
      return SeriesStatus::NotNumber;
    }
    // strtod accepts "nan" and "inf", and turns an overflow such as 1e999 into infinity. These
    // entries are counted but still stored, so that index k keeps meaning locus or replicate k.
    if (!std::isfinite(value)) {
      // The old count is compared, so this holds for the first such entry only, the one the note
      // quotes.
      if (series.nonFinite++ == 0) {
        firstNonFinite = token;
        firstNonFiniteEntry = entry;
      }
      // NaN is also counted apart from infinity, because UsableExtremes refuses extremes with NaN
      // but accepts infinite ones.
      if (std::isnan(value)) ++series.notANumber;
    }
    series.values.push_back(value);
    // The original text is kept so that ReportTable can repeat the run's own digits without
    // reformatting them.
    series.texts.push_back(token);
  }
  // Checked after the whole file is read, so that the message can give the true count. Too few and
  // too many values are both refused, as either would pair values with the wrong loci or
  // replicates.
  if (entry != expected) {
    message = Format(
        "\"%s\" holds %ld values, but with %s %d it should hold %ld. Run the report with the same "
        "parameter files and options as the run.",
        path.c_str(), entry, countName, countValue, expected);
    series.values.clear();
    series.texts.clear();
    return SeriesStatus::WrongLength;
  }
  if (series.nonFinite > 0)
    message = Format(
        "Note: %ld of the %ld values in \"%s\" are not finite numbers (the first is \"%s\", entry %ld); "
        "they get no p-value and are left out of the plot and of the lists below.",
        series.nonFinite, entry, path.c_str(), Shown(firstNonFinite).c_str(), firstNonFiniteEntry);
  series.present = true;
  return SeriesStatus::Ok;
}

// Share of replicates whose extreme is at least as large as |stat|, with the observed value
// counted as one more replicate. With 99 extremes of which 4 reach |stat|, p = (1 + 4) / (99 + 1)
// = 0.05. The result is therefore never 0; its floor is 1 / (n + 1), and an empty list gives 1. A
// NaN `stat` reaches no comparison and would get that floor, so it has to be kept out beforehand.
double GenomeWidePValue(double stat, const std::vector<double>& extremes) {
  const double magnitude = std::fabs(stat);
  long atLeast = 0;
  for (double e : extremes)
    if (std::fabs(e) >= magnitude) ++atLeast;
  return (1.0 + static_cast<double>(atLeast)) / (static_cast<double>(extremes.size()) + 1.0);
}

// The 95% point of the extremes' magnitudes, taken as one of the observed values without
// interpolation. `extremes` must be non-empty, because an element is read regardless, and free of
// NaN, which std::sort cannot order; UsableExtremes tests both.
double GenomeWideThreshold(const std::vector<double>& extremes) {
  std::vector<double> magnitudes;
  for (double e : extremes) magnitudes.push_back(std::fabs(e));
  std::sort(magnitudes.begin(), magnitudes.end());
  // ceil(0.95 n) in integers, so that no rounding of 0.95 moves the rank.
  const long long n = static_cast<long long>(magnitudes.size());
  // Adding 99 before the division rounds up. For n = 20, (1900 + 99) / 100 = 19, the second
  // largest value; for n = 10, (950 + 99) / 100 = 10, the largest. The rank counts from 1, hence
  // the -1 at the index.
  const long long rank = (95 * n + 99) / 100;
  return magnitudes[static_cast<std::size_t>(std::max(rank, 1LL) - 1)];
}

// Infinite extremes pass because they still compare and sort properly. A single NaN rules out the
// whole series: it would drop out of the p-value counts while still adding to their denominator.
bool UsableExtremes(const SeriesFile& extremes) {
  return extremes.present && extremes.notANumber == 0 && !extremes.values.empty();
}

// Gives each locus a group number from 1 and a position in Morgans counted from the start of its
// group. A negative distance starts a new group. Distances -1, 0.01, 0.02, -1, 0.05 give groups 1,
// 1, 1, 2, 2 and positions 0, 0.01, 0.03, 0, 0.05. Without distances all loci share group 1 at
// position 0.
void LinkageGroups(int numLoci, MarkerMap& map) {
  map.group.assign(static_cast<std::size_t>(numLoci), 1);
  map.position.assign(static_cast<std::size_t>(numLoci), 0.0);
  map.numGroups = numLoci > 0 ? 1 : 0;
  if (!map.haveDistances) return;
  double position = 0.0;
  // The first locus opens group 1 whatever its distance, so the loop starts at the second; reading
  // the usual -1 there would count a group too many.
  for (int l = 1; l < numLoci; ++l) {
    const double d = map.distances[static_cast<std::size_t>(l)];
    if (d < 0) {
      ++map.numGroups;
      // A NaN or positive infinite distance adds nothing. Once added, it would spoil the position
      // of each later locus in the group.
      position = 0.0;
    } else if (std::isfinite(d)) {
      position += d;
    }
    map.group[static_cast<std::size_t>(l)] = map.numGroups;
    map.position[static_cast<std::size_t>(l)] = position;
  }
}

// Reads the rows of names and distances at the top of the data file. The result is empty when all
// went well and otherwise a note to print; a problem here does not stop the report. `names` and
// `distances` must say which rows the file has, because the rows are told apart by their order
// alone.
std::string ReadDataHead(const std::string& dataFile, int numLoci, bool names, bool distances, MarkerMap& map) {
  map.haveNames = map.haveDistances = false;
  map.names.clear();
  map.distances.clear();
  if (!names && !distances) return "";
  if (const std::string odd = NotRegularFile(dataFile); !odd.empty())
    return "Note: \"" + dataFile + "\" " + odd + "; the report goes on without marker names and map distances.";
  std::FILE* file = std::fopen(dataFile.c_str(), "r");
  if (file == nullptr)
    return Format(
        "Note: can't open the data file \"%s\" (%s); the report goes on without marker names and map "
        "distances.",
        dataFile.c_str(), std::strerror(errno));
  std::vector<std::string> nameTokens, distanceTokens;
  std::string token;
  std::string problem;
  for (int l = 0; names && l < numLoci; ++l) {
    if (ReadString(token, kNameCapacity, file) == 0) {
      problem = Format(
          "Note: the data file \"%s\" ends within its row of marker names (%d of NUMLOCI %d names); the "
          "report goes on without marker names and map distances.",
          dataFile.c_str(), l, numLoci);
      break;
    }
    nameTokens.push_back(token);
  }
  // Distances are read from where the names ended. If the names ran out, the file position is no
  // longer known to be at the distances, so they are not tried.
  for (int l = 0; problem.empty() && distances && l < numLoci; ++l) {
    if (ReadString(token, kValueCapacity, file) == 0) {
      problem = Format(
          "Note: the data file \"%s\" ends within its row of map distances (%d of NUMLOCI %d); the "
          "report goes on without map distances.",
          dataFile.c_str(), l, numLoci);
      break;
    }
    distanceTokens.push_back(token);
  }
  std::fclose(file);
  // Each row is taken over only when complete. If just the distances end early, the names already
  // read are still used.
  if (names && static_cast<int>(nameTokens.size()) == numLoci) {
    map.haveNames = true;
    map.names = nameTokens;
  }
  if (distances && static_cast<int>(distanceTokens.size()) == numLoci) {
    map.haveDistances = true;
    long nonFinite = 0;
    for (const std::string& t : distanceTokens) {
      // atof gives 0 for a token that is not a number, so such a distance puts the locus at the
      // same position as the one before.
      const double d = std::atof(t.c_str());
      nonFinite += std::isfinite(d) ? 0 : 1;
      map.distances.push_back(d);
    }
    if (nonFinite > 0 && problem.empty())
      problem = Format("Note: %ld map distances in \"%s\" are not finite numbers; they count as 0 for the positions.",
                       nonFinite, dataFile.c_str());
  }
  return problem;
}

std::string ReportTable(const ReportData& d, const Analysis& a) {
  // The same flag picks the header here and the cells in the loop below. Both must change
  // together: the row has 15 columns with coordinates and 13 without.
  const bool coords = d.coords.present;
  std::string t = coords ? "index\tmarker\tmarker_full\tchrom\tpos_bp\tmap_cM" : "index\tmarker\tgroup\tposition_M";
  t += "\tcase_ancestry\tcontrol_ancestry\ttest1\ttest_ctr\ttest2\tp_test1\tp_test1_fit\tp_test2\tp_test2_fit\n";
  auto cell = [](const SeriesFile& s, int l) {
    return s.present ? s.texts[static_cast<std::size_t>(l)] : std::string();
  };
  const StatisticResult* caseOnly = nullptr;
  const StatisticResult* caseControl = nullptr;
  // The statistics are recognised by the address of their series, so `a` must come from Analyse on
  // this very `d`; with a copy of `d` nothing would match and the p-value columns would be empty.
  for (const StatisticResult& s : a.stats) {
    if (s.series == &d.test1) caseOnly = &s;
    if (s.series == &d.test2) caseControl = &s;
  }
  // An absent statistic and a NaN p-value both give an empty cell, so the columns keep their
  // places and no "nan" reaches the table.
  auto p = [](const StatisticResult* s, int l, bool fitted) {
    if (s == nullptr) return std::string();
    const double v = fitted ? FittedP(*s, l) : EmpiricalP(*s, l);
    return std::isnan(v) ? std::string() : Format("%.6g", v);
  };
  for (int l = 0; l < d.numLoci; ++l) {
    const std::size_t k = static_cast<std::size_t>(l);
    // Loci are counted from 0 in memory and from 1 in the table.
    t += Format("%d\t%s", l + 1, d.map.haveNames ? d.map.names[k].c_str() : "");
    if (coords)
      t += Format("\t%s\t%s\t%lld\t%.6f", d.coords.fullName[k].c_str(), d.coords.chrom[k].c_str(), d.coords.bp[k],
                  d.coords.cm[k]);
    else
      t += Format("\t%d\t%s", d.map.group[k], PositionText(d, l).c_str());
    t += Format("\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", cell(d.acas, l).c_str(), cell(d.actr, l).c_str(),
                cell(d.test1, l).c_str(), cell(d.testCtr, l).c_str(), cell(d.test2, l).c_str(),
                p(caseOnly, l, false).c_str(), p(caseOnly, l, true).c_str(), p(caseControl, l, false).c_str(),
                p(caseControl, l, true).c_str());
  }
  return t;
}

// The console text: a sentence on the run, the marker table used if there is one, the empirical 5%
// thresholds, and then the fits and peaks from StatisticsSummary. Each threshold line depends on
// s.empirical, so a statistic without usable replicates gets none.
std::string ReportSummary(const ReportData& d, const Analysis& a) {
  std::string t;
  const std::size_t G = a.genome.names.size();
  t += Format("Report on the run \"%s\": %d loci in %zu %s%s%s, %s run", d.outFile.c_str(), d.numLoci, G,
              a.genome.chromosomes ? "chromosome" : "linkage group", G == 1 ? "" : "s",
              a.genome.haveCm ? "" : " (no map distances)", d.caseControl ? "case-control" : "cases-only");
  if (d.extremes > 0)
    t += Format(", %d extreme-value replicates.\n", d.extremes);
  else
    t += ", no extreme-value replicates (EXTREMES 0): no genome-wide thresholds or p-values.\n";
  if (d.coords.present)
    t += Format("Coordinates from \"%s\": full marker names, chromosomes, base-pair%s and map positions.\n",
                d.coords.path.c_str(), d.coords.haveBp ? "" : " (not every locus has one)");
  for (const StatisticResult& s : a.stats)
    if (s.empirical) t += Format("5%% genome-wide threshold of the %s: |z| >= %.5f\n", s.name, s.threshold5);
  t += StatisticsSummary(d, a);
  return t;
}

// Runs the whole report and returns the exit status: 0 on success, 1 after an error. Missing
// optional input leads to a note and a smaller report.
int RunReport(int argc, char** argv) {
  // Help and version are looked for in a pass of their own, so they work at any place on the
  // command line and even beside options that would be refused below.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vendalor-report %s\n", kVersionText);
      return 0;
    }
  }
  const bool assoc = TakeAssocOption(argc, argv);
  ReportOptions options;
  std::string optionMessage;
  if (!TakeReportOptions(argc, argv, options, optionMessage)) {
    ReportError("%s\n", optionMessage.c_str());
    return 1;
  }
  // Presets come first, then the -m file, the -e file and the command line, so that a later source
  // can replace what an earlier one set.
  PresetValues();
  for (const char* option : {"-m", "-e"}) {
    const std::string name = InputFileNames(argc, argv, option);
    if (!ReadParameterFile(name)) {
      ReportError(
          "Can't open the parameter file \"%s\". Run the report in the folder of the finished run, with the "
          "same -m and -e options as the run.\n",
          name.c_str());
      return 1;
    }
  }
  CommandLineValues(argc, argv);
  // The association report branches off here, once the parameters are known; it needs neither the
  // run record nor the series files below.
  if (assoc) return ReportAssociation(options);

  // The run's own record, when it wrote one, gives its settings and the
  // series it wrote; a run made before records were kept is reported from
  // the parameter files.
  RunRecord record;
  // The name is built from OUTFILE, which the options may change, so this has to come after
  // CommandLineValues.
  const std::string recordPath = OUTFILE + "_run.tsv";
  if (const std::string odd = NotRegularFile(recordPath); !odd.empty()) {
    ReportError("\"%s\" %s: the run record is written by the program.\n", recordPath.c_str(), odd.c_str());
    return 1;
  }
  // Existence is tested apart from reading: no record leads to a warning and the parameter files,
  // while a record that is there but cannot be read stops the report.
  const bool haveRecord = std::ifstream(recordPath).good();
  if (haveRecord) {
    std::string message;
    if (!ReadRunRecord(recordPath, record, message)) {
      ReportError("%s\n", message.c_str());
      return 1;
    }
    // Applied after the command line, so the recorded settings have the last word, and before
    // NUMLOCI is checked and the series lengths are derived from it.
    ApplyRecordedSettings(record);
    std::printf("Reporting the run \"%s\" that finished at %s, as recorded in \"%s\".\n", record.command.c_str(),
                record.finished.c_str(), recordPath.c_str());
  } else {
    std::printf(
        "Warning: there is no run record \"%s\" (a run made before records were kept, or one that did not "
        "finish), so the report takes the run's settings from the parameter files and options and reads the "
        "series files that are there.\n",
        recordPath.c_str());
  }
  if (NUMLOCI <= 0) {
    ReportError("NUMLOCI is %d; the parameter files (or the option -L) must give the number of loci of the run.\n",
                NUMLOCI);
    return 1;
  }

  ReportData d;
  d.outFile = OUTFILE;
  d.numLoci = NUMLOCI;
  d.extremes = EXTREMES;
  d.caseControl = WHICHTEST == 2;
  if (MARKERNAMES != 0 || MAPDISTANCES != 0) {
    std::string message = DATAFILE.empty()
                              ? std::string(
                                    "Note: no data file is named (INFILE or -i); the report goes on without "
                                    "marker names and map distances.")
                              : ReadDataHead(DATAFILE, NUMLOCI, MARKERNAMES != 0, MAPDISTANCES != 0, d.map);
    if (!message.empty()) std::printf("%s\n", message.c_str());
  }

  const std::string& o = OUTFILE;
  // With a record, a series it does not list, or a file that is no longer
  // the one it lists, is never reported.
  if (haveRecord) {
    // The conditions in `wanted` mirror those of the LoadSeries calls below; a series added there
    // needs a row here, or it would be loaded unchecked. With a record, a problem with any wanted
    // series is fatal, even for one that may be missing when there is no record.
    const struct {
      const char* suffix;
      bool wanted;
    } series[] = {{"_acas", true},
                  {"_actr", d.caseControl},
                  {"_test1", true},
                  {"_test_ctr", d.caseControl},
                  {"_test2", d.caseControl},
                  {"_extrs1", EXTREMES > 0},
                  {"_extrs2", EXTREMES > 0 && d.caseControl}};
    for (const auto& s : series) {
      if (!s.wanted) continue;
      const std::string file = o + s.suffix;
      const std::string problem = CheckRecordedSeries(record, file);
      if (!problem.empty()) {
        ReportError("%s Run the program again to write the whole set.\n", problem.c_str());
        return 1;
      }
    }
  }
  // The && chains stop at the first failure, so one error is printed. Only _acas and _test1 are
  // required; the other series may be absent, each with its own note on what is lost.
  bool ok = LoadSeries(d.acas, o + "_acas", NUMLOCI, "NUMLOCI", NUMLOCI, true, "") &&
            LoadSeries(d.test1, o + "_test1", NUMLOCI, "NUMLOCI", NUMLOCI, true, "");
  if (ok && d.caseControl)
    ok = LoadSeries(d.actr, o + "_actr", NUMLOCI, "NUMLOCI", NUMLOCI, false,
                    "The control ancestry column stays empty.") &&
         LoadSeries(d.testCtr, o + "_test_ctr", NUMLOCI, "NUMLOCI", NUMLOCI, false,
                    "The control-only statistic column stays empty.") &&
         LoadSeries(d.test2, o + "_test2", NUMLOCI, "NUMLOCI", NUMLOCI, false,
                    "The case-control statistic and its p-values stay empty.");
  if (ok && EXTREMES > 0)
    ok = LoadSeries(d.extrs1, o + "_extrs1", EXTREMES, "EXTREMES", EXTREMES, false,
                    "The cases-only statistic gets no genome-wide p-values or threshold.");
  if (ok && EXTREMES > 0 && d.caseControl)
    ok = LoadSeries(d.extrs2, o + "_extrs2", EXTREMES, "EXTREMES", EXTREMES, false,
                    "The case-control statistic gets no genome-wide p-values or threshold.");
  if (!ok) return 1;
  // Sized only now that the series have shown that NUMLOCI is the run's.
  LinkageGroups(NUMLOCI, d.map);
  // Such a series stays loaded and the report goes on; this only explains why its thresholds and
  // p-values will be absent.
  for (const SeriesFile* e : {&d.extrs1, &d.extrs2})
    if (e->present && !UsableExtremes(*e))
      std::printf("  \"%s\" holds \"nan\" extremes, so its statistic gets no genome-wide p-values or threshold.\n",
                  e->path.c_str());

  if (options.useMarkers) {
    std::string message;
    const MarkerTableStatus status =
        ReadMarkerTable(options.markers, DATAFILE, d.map.haveNames ? d.map.names : std::vector<std::string>(), NUMLOCI,
                        d.coords, message);
    // An absent table is an error only when --markers named it. The default markers.tsv is
    // optional, and without it the report falls back on linkage groups.
    if (status == MarkerTableStatus::Absent && options.markersGiven) {
      ReportError("Can't open the marker table \"%s\" given with --markers: %s.\n", options.markers.c_str(),
                  std::strerror(errno));
      return 1;
    }
    if (status == MarkerTableStatus::Refused) {
      ReportError("%s\n", message.c_str());
      return 1;
    }
    if (!message.empty()) std::printf("%s\n", message.c_str());
  }
  // Needs `d` complete, with its groups and coordinates. The result holds pointers to series
  // inside `d`, so `d` must stay in place as long as `a` is used.
  const Analysis a = Analyse(d, options);

  const std::string tablePath = o + "_report.tsv", peaksPath = o + "_peaks.tsv", summaryPath = o + "_summary.tsv",
                    plotPath = o + "_plot.svg", pngPath = o + "_plot.png";
  // All four texts are built in memory before the first file is begun, so the writing below deals
  // only with file errors.
  const std::pair<const std::string*, std::string> outputs[] = {{&tablePath, ReportTable(d, a)},
                                                                {&peaksPath, PeaksTable(d, a)},
                                                                {&summaryPath, SummaryTable(d, a)},
                                                                {&plotPath, ReportPlot(d, a)}};
  // The files replace those of an earlier report as a set: each is written
  // under a temporary name, and all are renamed once the last is complete.
  std::vector<PendingFile> pending;
  for (const auto& [path, text] : outputs) {
    PendingFile f;
    // The steps run in order and stop at the first failure. Comparing the count from fwrite
    // catches a partial write, and the file joins `pending` only after FinishFile has succeeded.
    if (!BeginFile(f, *path) || std::fwrite(text.data(), 1, text.size(), f.file) != text.size() || !FinishFile(f)) {
      ReportError("Can't write \"%s\": %s. No report file was changed.\n", path->c_str(), std::strerror(errno));
      return 1;
    }
    pending.push_back(f);
  }
  // The record of the run gains the report's fits (a report made again
  // replaces them).
  if (haveRecord) {
    std::string lines;
    for (const StatisticResult& s : a.stats) {
      // Without a successful fit there are no estimates to record, so the statistic adds no lines.
      if (!s.fit.ok) continue;
      lines += Format(
          "report\tfit.%s\tGumbel of -ln p, maximum likelihood on %d replicates\tlocation %.6f (SE %.6f), scale "
          "%.6f (SE %.6f)\n",
          s.key, s.fit.n, s.fit.location, s.fit.locationSe, s.fit.scale, s.fit.scaleSe);
      lines += Format("report\tthreshold.%s\tfitted 5%% |z| >= %.6f (SE %.6f)\tfitted 1%% |z| >= %.6f (SE %.6f)\n",
                      s.key, s.fit5, s.fit5Se, s.fit1, s.fit1Se);
    }
    const std::string text = RecordWithReport(record, lines);
    PendingFile f;
    // An empty text counts as a failure, because publishing it would replace the run record with
    // an empty file.
    if (text.empty() || !BeginFile(f, recordPath) || std::fwrite(text.data(), 1, text.size(), f.file) != text.size() ||
        !FinishFile(f)) {
      ReportError("Can't write \"%s\": %s. No report file was changed.\n", recordPath.c_str(), std::strerror(errno));
      return 1;
    }
    // The record joins the same set, so it is renamed together with the report whose fits it
    // holds.
    pending.push_back(f);
  }
  std::string pngMessage;
  PendingFile pngFile;
  // Nothing is written here: beginning and finishing an empty file reserves a temporary name for
  // the converter to write to.
  bool png = BeginFile(pngFile, pngPath) && FinishFile(pngFile);
  // Points into `pending`, so it has to be used before the push_back below, which may move the
  // elements.
  const PendingFile* plot = nullptr;
  for (const PendingFile& f : pending)
    if (f.path == plotPath) plot = &f;
  // The converter reads the SVG under its temporary name, as the final one does not exist yet or
  // still holds an earlier plot. A failure only costs the PNG: its temporary file is abandoned and
  // the report goes on.
  png = png && plot != nullptr && ConvertToPng(plot->temp, pngFile.temp, pngMessage);
  if (png)
    pending.push_back(pngFile);
  else
    AbandonFile(pngFile);
  // The renames come last, after each file is complete, and the summary is printed only when all
  // have succeeded, so the console does not announce files that are not there.
  for (PendingFile& f : pending)
    if (!PublishFile(f)) {
      ReportError("Can't write \"%s\": %s.\n", f.path.c_str(), std::strerror(errno));
      return 1;
    }
  std::printf("%s", ReportSummary(d, a).c_str());
  std::printf("\nWrote \"%s\", \"%s\", \"%s\" and \"%s\"%s.\n", tablePath.c_str(), peaksPath.c_str(),
              summaryPath.c_str(), plotPath.c_str(), png ? Format(" (and \"%s\")", pngPath.c_str()).c_str() : "");
  if (!png) std::printf("%s\n", pngMessage.c_str());
  return 0;
}
