/*
 * Checks how ReadMarkerTable matches a marker table to the data file's loci and what it reports
 * when the two disagree. Each test writes a small markers.tsv in a scratch folder, reads it
 * against the same three data names, and looks at the returned status, the message and the
 * Coordinates. The four outcomes covered are a table that is read, refused, left unchecked for
 * want of names, or absent.
 */
#include "report/coordinates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The cM column is the eighth of nine, which is why a short row is told that the header asks for
// at least 8 entries.
const char* const kHeader = "locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\n";
// The third name differs from its marker entry, chr2:500, so the tests can tell the name used for
// matching from the full name that is stored.
const std::vector<std::string> kDataNames = {"rs1", "rs2", "chr2:500~3"};

TEST(ReportCoordinates, RowsAreFoundByLocusNumberAndCheckedByShortName) {
  ScratchFolder folder;
  // Rows out of order and a carriage return: matched by the locus column.
  WriteText("markers.tsv", std::string(kHeader) +
                               "3\tchr2:500~3\tchr2:500\t2\t500\tA\tG\t0.000000\tmap\n"
                               "1\trs1\trs1\t1\t1000\tC\tT\t0.100000\tmap\r\n"
                               "2\trs2\trs2\t1\t2500000\tA\tC\t1.750000\tinterpolated\n");
  Coordinates coords;
  std::string message;
  ASSERT_EQ(ReadMarkerTable("markers.tsv", "geno", kDataNames, 3, coords, message), MarkerTableStatus::Read) << message;
  EXPECT_EQ(message, "");
  EXPECT_TRUE(coords.present);
  EXPECT_TRUE(coords.haveBp);
  // Results are in locus order, not file order, and the full names come from the marker column.
  EXPECT_EQ(coords.fullName, (std::vector<std::string>{"rs1", "rs2", "chr2:500"}));
  EXPECT_EQ(coords.chrom, (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(coords.bp, (std::vector<long long>{1000, 2500000, 500}));
  EXPECT_EQ(coords.cm, (std::vector<double>{0.1, 1.75, 0.0}));

  // A base-pair position of 0 (unknown in a .bim file) leaves the plot on cM.
  WriteText("markers.tsv", std::string(kHeader) + "1\trs1\trs1\t1\t0\tC\tT\t0.1\tmap\n" +
                               "2\trs2\trs2\t1\t5\tA\tC\t1.75\tmap\n3\tchr2:500~3\tx\t2\t9\tA\tG\t0\tmap\n");
  // Locus 1 alone has position 0, and that is enough to turn haveBp off for the whole table
  // although the read succeeds. The Coordinates still held true from the first read, so the flag
  // must be set afresh.
  ASSERT_EQ(ReadMarkerTable("markers.tsv", "geno", kDataNames, 3, coords, message), MarkerTableStatus::Read);
  EXPECT_FALSE(coords.haveBp);
}

TEST(ReportCoordinates, ATableOfAnotherDataFileIsRefusedNamingBoth) {
  // These three rows are valid together. The cases below combine them with a faulty, missing or
  // repeated row.
  const std::string good1 = "1\trs1\trs1\t1\t1000\tC\tT\t0.1\tmap\n";
  const std::string good2 = "2\trs2\trs2\t1\t2000\tA\tC\t1.7\tmap\n";
  const std::string good3 = "3\tchr2:500~3\tchr2:500\t2\t500\tA\tG\t0\tmap\n";
  struct Case {
    const char* name;
    std::string text;
    MarkerTableStatus status;
    const char* message;
  } cases[] = {
      {"OtherName", kHeader + good1 + "2\trs7\trs7\t1\t2000\tA\tC\t1.7\tmap\n" + good3, MarkerTableStatus::Refused,
       "Line 3 of \"markers.tsv\" names locus 2 \"rs7\", but the data file \"geno\" names it \"rs2\""},
      {"FewerLoci", kHeader + good1 + good3, MarkerTableStatus::Refused,
       "\"markers.tsv\" describes 2 loci, but the data file \"geno\" has NUMLOCI 3 (locus 2 is the first missing)"},
      {"LocusBeyondTheData", kHeader + good1 + good2 + good3 + "4\trs4\trs4\t2\t900\tA\tG\t1\tmap\n",
       MarkerTableStatus::Refused, "Line 5 of \"markers.tsv\" gives the locus number \"4\"; the data file \"geno\""},
      {"RepeatedLocus", kHeader + good1 + good2 + good1, MarkerTableStatus::Refused,
       "Lines 2 and 4 of \"markers.tsv\" both describe locus 1."},
      {"NoCmColumn", "locus\tname\tmarker\tchrom\tpos\n1\trs1\trs1\t1\t1000\n", MarkerTableStatus::Refused,
       "Line 1 of \"markers.tsv\" has no column \"cM\""},
      {"ShortRow", kHeader + good1 + "2\trs2\trs2\n" + good3, MarkerTableStatus::Refused,
       "Line 3 of \"markers.tsv\" has 3 tab-separated entries; the header asks for at least 8."},
      {"BadPosition", kHeader + good1 + "2\trs2\trs2\t1\t2.5e6\tA\tC\t1.7\tmap\n" + good3, MarkerTableStatus::Refused,
       "Line 3 of \"markers.tsv\" gives the position \"2.5e6\""},
      {"BadMapPosition", kHeader + good1 + good2 + "3\tchr2:500~3\tchr2:500\t2\t500\tA\tG\tnan\tmap\n",
       MarkerTableStatus::Refused, "Line 4 of \"markers.tsv\" gives the map position \"nan\""},
      {"Empty", "", MarkerTableStatus::Refused, "\"markers.tsv\" is empty"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    WriteText("markers.tsv", c.text);
    // Fresh for each case, so nothing carries over from the one before.
    Coordinates coords;
    std::string message;
    EXPECT_EQ(ReadMarkerTable("markers.tsv", "geno", kDataNames, 3, coords, message), c.status) << c.name;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("--no-markers"), std::string::npos) << c.name << ": the fix is named";
    // Holds even where valid rows came before the faulty one: a refused table is never marked
    // present.
    EXPECT_FALSE(coords.present) << c.name;
  }

  // Without names in the data file nothing can be checked: the table is not
  // used. Without the file there is nothing to say.
  ScratchFolder folder;
  WriteText("markers.tsv", kHeader + good1 + good2 + good3);
  Coordinates coords;
  std::string message;
  // The rows themselves are valid here, so only the empty name list can lead to this status, and
  // the message has to say so.
  EXPECT_EQ(ReadMarkerTable("markers.tsv", "geno", {}, 3, coords, message), MarkerTableStatus::Unchecked);
  EXPECT_NE(message.find("the data file \"geno\" gives no marker names"), std::string::npos) << message;
  EXPECT_FALSE(coords.present);
  // The message still holds the previous call's text, so an absent file must clear it.
  EXPECT_EQ(ReadMarkerTable("absent.tsv", "geno", kDataNames, 3, coords, message), MarkerTableStatus::Absent);
  EXPECT_EQ(message, "");
}

}  // namespace
