// The report's reader of vendalor-assoc's tables: the statistic and the mean
// ancestry per locus, the replicates' extremes, and the lines it refuses.
#include "report/assoc_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

// The stream is a temporary that is destroyed at the end of its statement, so the text is flushed
// and the file closed before the path is handed to the reader.
std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

// Ten columns, which is the number of entries the "short" case below expects the refusal to ask
// for.
const char kHeader[] = "locus\tname\tn\tmean_dosage\tbeta\tse\tt\tp\tp_genomewide\tp_genomewide_fit\n";

TEST(AssocReport, ReadsTheStatisticTheAncestryAndTheExtremes) {
  // Locus 2 has a dosage but NA for every test result, and locus 3 has a negative t, so missing
  // values and signs are both covered.
  const std::string table = WriteFile("assoc_ok.tsv", std::string(kHeader) +
                                                          "1\tM1\t40\t0.8\t0.1\t0.2\t0.5\t0.6\t1\t0.9\n"
                                                          "2\tM2\t40\t1.1\tNA\tNA\tNA\tNA\tNA\tNA\n"
                                                          "3\tM3\t40\t1.5\t0.4\t0.1\t-4.25\t1e-5\t0.02\t0.01\n");
  // The second replicate names no locus (NA and "-"), yet its extreme must still count.
  const std::string extremes =
      WriteFile("assoc_ok_extremes.tsv", "replicate\tmax_abs_t\tlocus\tname\n1\t2.5\t3\tM3\n2\t3.125\tNA\t-\n");
  ReportData d;
  std::string statistic, message;
  ASSERT_TRUE(ReadAssocResults(table, extremes, 3, d, statistic, message)) << message;
  EXPECT_EQ(statistic, "t");
  ASSERT_TRUE(d.test1.present && d.acas.present);
  EXPECT_EQ(d.test1.values[0], 0.5);
  // NA becomes a NaN that keeps its place, so locus 3 stays at index 2. It is also the one entry
  // counted in nonFinite.
  EXPECT_TRUE(std::isnan(d.test1.values[1]));
  EXPECT_EQ(d.test1.texts[2], "-4.25");
  EXPECT_EQ(d.test1.nonFinite, 1);
  // The mean ancestry from the first population: half the mean dosage.
  EXPECT_EQ(d.acas.values[0], 0.4);
  // Locus 3 has mean dosage 1.5, and 1.5 / 2 = 0.75.
  EXPECT_EQ(d.acas.values[2], 0.75);
  ASSERT_TRUE(d.extrs1.present);
  // The number of replicates comes from the rows of the extremes file, here two.
  EXPECT_EQ(d.extremes, 2);
  EXPECT_EQ(d.extrs1.values[1], 3.125);

  // Without the extremes file: no replicates, and still a report.
  ASSERT_TRUE(ReadAssocResults(table, ::testing::TempDir() + "none.tsv", 3, d, statistic, message)) << message;
  // The same ReportData is passed again, so this also checks that the extremes of the previous
  // call are cleared.
  EXPECT_FALSE(d.extrs1.present);
  EXPECT_EQ(d.extremes, 0);

  // A binary trait's table: the score z.
  const std::string binary =
      WriteFile("assoc_binary.tsv",
                "locus\tname\tn\tmean_dosage\tscore_z\tscore_p\tbeta\tse\twald_z\twald_p\tlrt\tlrt_p\n"
                "1\tM1\t40\t0.8\t-1.5\t0.13\tNA\tNA\tNA\tNA\tNA\tNA\n");
  // An empty extremes path is accepted just as a file that doesn't exist is. The statistic has to
  // come from score_z, as wald_z is NA in this row.
  ASSERT_TRUE(ReadAssocResults(binary, "", 1, d, statistic, message)) << message;
  EXPECT_EQ(statistic, "score z");
  EXPECT_EQ(d.test1.values[0], -1.5);
}

TEST(AssocReport, RefusesWhatIsNotTheToolsTable) {
  // A valid table for one locus, used where the fault lies elsewhere: in the number of loci asked
  // for or in the extremes file.
  const std::string good = std::string(kHeader) + "1\tM1\t40\t0.8\t0.1\t0.2\t0.5\t0.6\t1\t0.9\n";
  // Each case breaks one thing and gives a fragment that the message must contain. For example,
  // "order" numbers its only row 2 where locus 1 is due, and "word" puts "tall" in the t column.
  struct Case {
    const char* name;
    std::string table, extremes;
    int loci;
    const char* message;
  } cases[] = {
      {"header", "locus\tname\tbeta\n1\tM1\t0.1\n", "", 1, "Line 1 of"},
      {"order", std::string(kHeader) + "2\tM1\t40\t0.8\t0.1\t0.2\t0.5\t0.6\t1\t0.9\n", "", 1, "is not locus 1 of 1"},
      {"word", std::string(kHeader) + "1\tM1\t40\t0.8\t0.1\t0.2\ttall\t0.6\t1\t0.9\n", "", 1, "Line 2 of"},
      {"short", std::string(kHeader) + "1\tM1\t40\t0.8\n", "", 1, "with 10 entries"},
      {"count", good, "", 2, "holds 1 loci; the run has NUMLOCI 2"},
      {"extreme", good, "replicate\tmax_abs_t\tlocus\tname\n1\tnan\t1\tM1\n", 1, "is not a replicate"},
  };
  for (const Case& c : cases) {
    const std::string table = WriteFile(std::string("assoc_bad_") + c.name + ".tsv", c.table);
    // With no extremes text the path stays empty, so the refusal can come only from the table or
    // the locus count.
    const std::string extremes =
        c.extremes.empty() ? std::string() : WriteFile(std::string("assoc_bad_") + c.name + "_x.tsv", c.extremes);
    ReportData d;
    std::string statistic, message;
    EXPECT_FALSE(ReadAssocResults(table, extremes, c.loci, d, statistic, message)) << c.name;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

}  // namespace
