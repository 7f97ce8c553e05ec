#include "report/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "common/format.h"
#include "params/params.h"
#include "test_support.h"

namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t k = text.find(what); k != std::string::npos; k = text.find(what, k + 1)) ++n;
  return n;
}

TEST(ReportPValues, CountReplicatesWithAnExtremeAtLeastAsLarge) {
  // Absolute extremes 1, 2.5, 3 and 0 of four replicates.
  const std::vector<double> extremes = {1.0, -2.5, 3.0, 0.0};
  struct Case {
    double stat, p;
  } cases[] = {
      {2.5, 3.0 / 5},   // 2.5 and 3 reach it: equality counts
      {-3.0, 2.0 / 5},  // the sign plays no part
      {3.5, 1.0 / 5},   // none: the smallest possible p-value
      {0.0, 5.0 / 5},   // all four
      {-0.5, 4.0 / 5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(GenomeWidePValue(c.stat, extremes), c.p) << c.stat;
}

TEST(ReportThreshold, RankIsTheCeilingOfNinetyFivePercent) {
  struct Case {
    int replicates;
    double threshold;  // absolute extremes are 1 .. n, so the k-th smallest is k
  } cases[] = {{1, 1}, {4, 4}, {20, 19}, {21, 20}, {100, 95}, {101, 96}, {1000, 950}};
  for (const Case& c : cases) {
    std::vector<double> extremes;
    // Shuffled order and mixed signs.
    for (int k = c.replicates; k >= 1; --k) extremes.push_back(k % 2 ? -k : k);
    EXPECT_EQ(GenomeWideThreshold(extremes), c.threshold) << c.replicates;
  }
}

TEST(ReportMap, GroupsStartAtNegativeDistances) {
  MarkerMap map;
  map.haveDistances = true;
  map.distances = {0.3, 0.1, 0.2, -1, 0.05, -0.5, 0};
  LinkageGroups(7, map);
  EXPECT_EQ(map.numGroups, 3);
  EXPECT_EQ(map.group, (std::vector<int>{1, 1, 1, 2, 2, 3, 3}));
  const std::vector<double> positions = {0, 0.1, 0.3, 0, 0.05, 0, 0};
  for (int l = 0; l < 7; ++l) EXPECT_NEAR(map.position[static_cast<std::size_t>(l)], positions[l], 1e-12);

  MarkerMap none;
  LinkageGroups(3, none);
  EXPECT_EQ(none.numGroups, 1);
  EXPECT_EQ(none.group, (std::vector<int>{1, 1, 1}));
}

TEST(ReportSeries, ReadsValuesAndExplainsEveryProblem) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    SeriesStatus status;
    long nonFinite;
    const char* second;   // the second value as kept, when read
    const char* message;  // part of the message; empty when none is expected
  } cases[] = {
      {"Plain", "0.10000 -2.50000 3.00000 \n", SeriesStatus::Ok, 0, "-2.50000", ""},
      {"NonFinite", "nan -nan inf \n", SeriesStatus::Ok, 3, "-nan", "3 of the 3 values in \"s\" are not finite"},
      {"CrLf", "1.00000 2.00000\r\n3.00000 \r\n", SeriesStatus::Ok, 0, "2.00000", ""},
      {"Short", "1.00000 2.00000 \n", SeriesStatus::WrongLength, 0, "", "\"s\" holds 2 values, but with NUMLOCI 3"},
      {"Long", "1 2 3 4\n", SeriesStatus::WrongLength, 0, "", "it should hold 3"},
      {"Empty", "\n", SeriesStatus::WrongLength, 0, "", "holds 0 values"},
      {"Text", "1.0 x2 3\n", SeriesStatus::NotNumber, 0, "", "Entry 2 of \"s\" is \"x2\""},
      {"Missing", nullptr, SeriesStatus::Missing, 0, "", "Can't open \"s\""},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    if (c.text) WriteText("s", c.text);
    SeriesFile series;
    std::string message;
    EXPECT_EQ(ReadSeries("s", 3, "NUMLOCI", 3, series, message), c.status) << c.name;
    EXPECT_EQ(series.present, c.status == SeriesStatus::Ok) << c.name;
    EXPECT_EQ(series.nonFinite, c.nonFinite) << c.name;
    if (*c.message)
      EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    else
      EXPECT_EQ(message, "") << c.name;
    if (c.status == SeriesStatus::Ok) {
      ASSERT_EQ(series.texts.size(), 3u);
      EXPECT_EQ(series.texts[1], c.second) << c.name;
    }
  }
}

// A finished case-control run of five loci on two linkage groups with four
// extreme-value replicates, written by hand.
void WriteRun() {
  WriteText("mainparams",
            "#define INFILE geno\n#define OUTFILE run\n#define NUMLOCI 5\n#define MARKERNAMES 1\n"
            "#define MAPDISTANCES 1\n#define NUMINDS 2\n");
  WriteText("extraparams", "#define WHICHTEST 2\n#define EXTREMES 4\n");
  WriteText("geno", "rs1 rs2 rs3 rs4 averyveryverylongname\n-1 0.1 0.25 -1 0.5\ncase1 1 2 1 2 1\n");
  WriteText("run_acas", "0.20000 0.21000 0.30000 0.19000 0.20000 \n");
  WriteText("run_actr", "0.20000 0.20000 0.20000 0.20000 0.20000 \n");
  WriteText("run_test1", "0.50000 -1.20000 3.50000 -0.40000 nan \n");
  WriteText("run_test_ctr", "0.10000 0.20000 0.30000 0.40000 0.50000 \n");
  WriteText("run_test2", "1.00000 -2.00000 2.80000 0.00000 0.30000 \n");
  WriteText("run_extrs1", "2.00000 -4.00000 3.00000 1.00000 \n");
  WriteText("run_extrs2", "0.00000 2.50000 -3.00000 2.00000 \n");
}

ChildResult Report(std::vector<std::string> words) {
  words.insert(words.begin(), "vendalor-report");
  return RunInChild([&words] {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::exit(RunReport(static_cast<int>(words.size()), argv.data()));
  });
}

// The table by hand: |extrs1| = {2, 4, 3, 1} and |extrs2| = {0, 2.5, 3, 2},
// p = (1 + replicates at least as large) / 5; four replicates are too few
// for a fit, so the fitted p-values stay empty; the fifth name is cut to 14
// characters as the data file reader cuts it; positions add the distances
// within each group.
const char* const kTable =
    "index\tmarker\tgroup\tposition_M\tcase_ancestry\tcontrol_ancestry\ttest1\ttest_ctr\ttest2\tp_test1\t"
    "p_test1_fit\tp_test2\tp_test2_fit\n"
    "1\trs1\t1\t0.000000\t0.20000\t0.20000\t0.50000\t0.10000\t1.00000\t1\t\t0.8\t\n"
    "2\trs2\t1\t0.100000\t0.21000\t0.20000\t-1.20000\t0.20000\t-2.00000\t0.8\t\t0.8\t\n"
    "3\trs3\t1\t0.350000\t0.30000\t0.20000\t3.50000\t0.30000\t2.80000\t0.4\t\t0.4\t\n"
    "4\trs4\t2\t0.000000\t0.19000\t0.20000\t-0.40000\t0.40000\t0.00000\t1\t\t1\t\n"
    "5\taveryveryveryl\t2\t0.500000\t0.20000\t0.20000\tnan\t0.50000\t0.30000\t\t\t0.8\t\n";

TEST(ReportRun, TableSummaryAndPlotOfACompleteRun) {
  ScratchFolder folder;
  WriteRun();
  ChildResult run = Report({});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadText("run_report.tsv"), kTable);

  // Thresholds: the ceil(0.95 x 4) = 4th smallest absolute extreme.
  EXPECT_NE(run.out.find("5 loci in 2 linkage groups, case-control run, 4 extreme-value replicates."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("threshold of the cases-only statistic: |z| >= 4.00000\n"), std::string::npos);
  EXPECT_NE(run.out.find("threshold of the case-control statistic: |z| >= 3.00000\n"), std::string::npos);
  EXPECT_NE(run.out.find("1 of the 5 values in \"run_test1\" are not finite"), std::string::npos);
  // No locus reaches the empirical thresholds; the largest of each is named
  // with its place (rs3: 0.1 + 0.25 Morgans into group 1).
  EXPECT_NE(run.out.find("no locus reaches |z| >= 4.00000 (the empirical 5% genome-wide threshold); the largest "
                         "|z| is 3.50000 at rs3 (group 1, 35.00 cM)."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("no Gumbel fit: 4 replicates; a fit needs at least 20."), std::string::npos);
  EXPECT_EQ(Lines(ReadText("run_peaks.tsv")).size(), 1u);  // the header only
  const std::string summary = ReadText("run_summary.tsv");
  for (const char* row : {"run\tloci\t5\n", "run\tlinkage_groups\t2\n", "test1\tthreshold_5_empirical\t4.00000\n",
                          "test2\tthreshold_5_empirical\t3.00000\n", "test1\tpeaks\t0\n",
                          "test2\tlargest_marker\trs3\n", "test_ctr\tpeak_level\t3.00000\n"})
    EXPECT_NE(summary.find(row), std::string::npos) << row << summary;

  // The plot: well-formed XML with one circle per finite statistic (4 + 5 +
  // 5) and per p-value (4 + 5), the threshold lines of the two statistics
  // with replicates and the 5% and 1% lines of the p-values, and the top
  // locus of each panel labelled.
  const std::string svg = ReadText("run_plot.svg");
  EXPECT_EQ(Count(svg, "<circle"), 23u);
  EXPECT_EQ(Count(svg, "stroke-dasharray"), 6u);
  EXPECT_NE(svg.find(">rs3 (3.50000)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">rs3 (2.80000)</text>"), std::string::npos);
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system("xmllint --noout run_plot.svg"), 0);
  }
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

// The marker table of the run's data file, rows in another order than the
// loci: they are found by the locus column.
const char* const kMarkers =
    "locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\n"
    "4\trs4\trs4\tchr2\t700\tA\tG\t0.000000\tmap\n"
    "1\trs1\trs1\tchr1\t1000\tC\tT\t0.000000\tmap\n"
    "2\trs2\trs2\tchr1\t2000000\tA\tC\t10.000000\tmap\n"
    "3\trs3\trs3\tchr1\t5000000\tA\tG\t35.000000\tinterpolated\n"
    "5\taveryveryveryl\taveryveryverylongname\tchr2\t40000000\tT\tC\t50.000000\tmap\n";

TEST(ReportRun, CoordinatesFromTheMarkerTableAndPeaksAtAGivenLevel) {
  ScratchFolder folder;
  WriteRun();
  WriteText("markers.tsv", kMarkers);
  ChildResult run = Report({"--level", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("5 loci in 2 chromosomes, case-control run"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Coordinates from \"markers.tsv\""), std::string::npos);
  // The coordinates of each locus, the rest of the row as without them.
  std::vector<std::string> rows = Lines(ReadText("run_report.tsv"));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].rfind("index\tmarker\tmarker_full\tchrom\tpos_bp\tmap_cM\tcase_ancestry\t", 0), 0u) << rows[0];
  EXPECT_EQ(rows[3],
            "3\trs3\trs3\tchr1\t5000000\t35.000000\t0.30000\t0.20000\t3.50000\t0.30000\t2.80000\t0.4\t\t0.4\t");
  EXPECT_EQ(rows[5].rfind("5\taveryveryveryl\taveryveryverylongname\tchr2\t40000000\t50.000000\t", 0), 0u) << rows[5];

  // At |z| >= 1 the cases-only statistic passes at rs2 and rs3 (-1.2, 3.5),
  // the case-control one at rs1 to rs3 (1, -2, 2.8): one region each on
  // chr1, its peak rs3; nothing on chr2.
  rows = Lines(ReadText("run_peaks.tsv"));
  ASSERT_EQ(rows.size(), 3u) << ReadText("run_peaks.tsv");
  EXPECT_EQ(rows[1],
            "test1\t1\t1.00000\t3\trs3\trs3\tchr1\t5000000\t35.000000\t3.50000\t0.4\t\t0.30000\t0.20000\t"
            "rs2\trs3\t2000000\t5000000\t3000000\t10.000000\t35.000000\t25.000000\t2");
  EXPECT_EQ(rows[2],
            "test2\t1\t1.00000\t3\trs3\trs3\tchr1\t5000000\t35.000000\t2.80000\t0.4\t\t0.30000\t0.20000\t"
            "rs1\trs3\t1000\t5000000\t4999000\t0.000000\t35.000000\t35.000000\t3");
  EXPECT_NE(run.out.find("2 loci reach |z| >= 1.00000 (the level given with --level), in 1 independent peak"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("rs2 .. rs3, 25.00 cM / 3.000 Mb, 2 loci"), std::string::npos);
  // The plot names the chromosomes and labels each top locus by its name.
  const std::string svg = ReadText("run_plot.svg");
  EXPECT_NE(svg.find(">chr2</text>"), std::string::npos);
  EXPECT_NE(svg.find("position in Mb"), std::string::npos);
}

TEST(ReportRun, AMarkerTableOfAnotherDataFileStopsTheReport) {
  struct Case {
    const char* name;
    std::string markers;
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {"OtherName",
       std::regex_replace(std::string(kMarkers), std::regex("\trs2\t"), "\trs9\t"),
       {},
       "Line 4 of \"markers.tsv\" names locus 2 \"rs9\", but the data file \"geno\" names it \"rs2\""},
      {"GivenAndAbsent",
       kMarkers,
       {"--markers", "elsewhere.tsv"},
       "Can't open the marker table \"elsewhere.tsv\" given with --markers"},
      {"BadWindow",
       kMarkers,
       {"--window", "ten"},
       "The option --window takes a distance in cM, 0 or more; found \"ten\"."},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    WriteRun();
    WriteText("markers.tsv", c.markers);
    ChildResult run = Report(c.words);
    EXPECT_EQ(run.status, 1) << c.name << run.out;
    // A problem that stops the report is on standard error.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    for (const char* file : {"run_report.tsv", "run_peaks.tsv", "run_summary.tsv", "run_plot.svg"})
      EXPECT_FALSE(FileExists(file)) << c.name << " " << file;
  }
  // Without the table, or told not to read it, the report runs as before.
  ScratchFolder folder;
  WriteRun();
  WriteText("markers.tsv", std::regex_replace(std::string(kMarkers), std::regex("\trs2\t"), "\trs9\t"));
  ChildResult run = Report({"--no-markers"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadText("run_report.tsv"), kTable);
}

// Twenty replicates are enough for a fit: the fitted p-values fill their
// columns, and the peaks' level is the fitted 5% threshold.
TEST(ReportRun, TwentyReplicatesGiveAGumbelFit) {
  ScratchFolder folder;
  WriteRun();
  std::string extremes;
  for (int r = 0; r < 20; ++r) extremes += Format("%.5f ", 2.0 + 0.1 * r);  // 2.0 .. 3.9
  WriteText("run_extrs1", extremes + "\n");
  ChildResult run = Report({"-X", "20", "-T", "0"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Gumbel fit by maximum likelihood to the 20 replicates' genome-wide largest |z|"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(the fitted 5% genome-wide threshold)"), std::string::npos);
  std::vector<std::string> rows = Lines(ReadText("run_report.tsv"));
  ASSERT_EQ(rows.size(), 6u);
  // rs3 (3.5): five replicates of 20 (3.5 to 3.9) reach it, so the empirical
  // p is 6 / 21; the fitted one lies near it.
  std::vector<std::string> cells;
  std::stringstream in(rows[3]);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  ASSERT_GE(cells.size(), 11u);
  EXPECT_EQ(cells[9], Format("%.6g", 6.0 / 21));
  const double fitted = std::atof(cells[10].c_str());
  EXPECT_GT(fitted, 0.15);
  EXPECT_LT(fitted, 0.45);
}

struct RunCase {
  const char* name;
  std::function<void()> change;  // applied to the complete run
  std::vector<std::string> words;
  int status;
  std::vector<std::string> messages;  // each must appear on standard output, or on
                                      // standard error when the report stops
  const char* pTest1;                 // the p_test1 column, rows joined by blanks; nullptr: no table
  const char* pTest2;
};

std::vector<RunCase> RunCases() {
  return {
      {"MissingExtremesOfOneStatistic",
       [] { std::remove("run_extrs2"); },
       {},
       0,
       {"Can't open \"run_extrs2\"", "The case-control statistic gets no genome-wide p-values or threshold."},
       "1 0.8 0.4 1 ",
       "    "},
      {"NanInAnExtremeSeries",
       [] { WriteText("run_extrs1", "2.00000 nan 3.00000 1.00000 \n"); },
       {},
       0,
       {"\"run_extrs1\" holds \"nan\" extremes"},
       "    ",
       "0.8 0.8 0.4 1 0.8"},
      {"CasesOnlyRunByOption", [] {}, {"-T", "0"}, 0, {"cases-only run"}, "1 0.8 0.4 1 ", "    "},
      {"NoReplicatesByOption", [] {}, {"-X", "0"}, 0, {"no extreme-value replicates (EXTREMES 0)"}, "    ", "    "},
      {"OtherOutfileByOption",
       [] {
         for (const char* suffix : {"_acas", "_actr", "_test1", "_test_ctr", "_test2", "_extrs1", "_extrs2"})
           std::rename((std::string("run") + suffix).c_str(), (std::string("other") + suffix).c_str());
       },
       {"-o", "other"},
       0,
       {"Report on the run \"other\""},
       nullptr,
       nullptr},
      {"OtherParameterFileByOption",
       [] { std::rename("mainparams", "my params"); },
       {"-m", "my", "params"},
       0,
       {},
       "1 0.8 0.4 1 ",
       "0.8 0.8 0.4 1 0.8"},
      {"MissingRequiredSeries",
       [] { std::remove("run_test1"); },
       {},
       1,
       {"Can't open \"run_test1\""},
       nullptr,
       nullptr},
      {"SeriesOfTheWrongLength",
       [] { WriteText("run_test2", "1 2 3 4 \n"); },
       {},
       1,
       {"\"run_test2\" holds 4 values, but with NUMLOCI 5 it should hold 5."},
       nullptr,
       nullptr},
      {"RunWithOtherNumlociOption",
       [] {},
       {"-L", "6"},
       1,
       {"\"run_acas\" holds 5 values, but with NUMLOCI 6"},
       nullptr,
       nullptr},
      {"MissingParameterFile",
       [] { std::remove("extraparams"); },
       {},
       1,
       {"Can't open the parameter file \"extraparams\"."},
       nullptr,
       nullptr},
      {"MissingDataFile",
       [] { std::remove("geno"); },
       {},
       0,
       {"can't open the data file \"geno\"", "1 linkage group (no map distances)"},
       "1 0.8 0.4 1 ",
       "0.8 0.8 0.4 1 0.8"},
  };
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ReportRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(ReportRunTest, MessagesAndPValues) {
  const RunCase& c = GetParam();
  ScratchFolder folder;
  WriteRun();
  c.change();
  ChildResult run = Report(c.words);
  EXPECT_EQ(run.status, c.status) << run.out;
  const std::string& shown = c.status == 0 ? run.out : run.err;
  for (const std::string& m : c.messages) EXPECT_NE(shown.find(m), std::string::npos) << m << "\n" << shown;
  if (c.status != 0) {
    EXPECT_FALSE(FileExists("run_report.tsv"));
    EXPECT_FALSE(FileExists("run_plot.svg"));
    return;
  }
  if (c.pTest1 == nullptr) return;
  std::vector<std::string> rows = Lines(ReadText("run_report.tsv"));
  ASSERT_EQ(rows.size(), 6u);
  std::string p1, p2;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> cells;
    std::stringstream in(rows[r]);
    std::string cell;
    while (std::getline(in, cell, '\t')) cells.push_back(cell);
    cells.resize(13);
    p1 += (r > 1 ? " " : "") + cells[9];
    p2 += (r > 1 ? " " : "") + cells[11];
  }
  EXPECT_EQ(p1, c.pTest1);
  EXPECT_EQ(p2, c.pTest2);
}

INSTANTIATE_TEST_SUITE_P(Report, ReportRunTest, testing::ValuesIn(RunCases()),
                         [](const testing::TestParamInfo<RunCase>& p) { return p.param.name; });

}  // namespace
