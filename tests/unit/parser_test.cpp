#include "parser/parser.h"

#include <gtest/gtest.h>

#include "params/params.h"
#include "test_support.h"

namespace {

// A result file in the accepted layout: three individuals with population
// codes 1, 2 and 3, and one biallelic locus.
const char* const kResultHead =
    "Run parameters:\n"
    "   3 individuals\n"
    "   1 loci\n"
    "   2 populations assumed\n"
    "\n"
    "Mean value of r       = 0.5000\n"
    "\n"
    "Inferred ancestry of individuals:\n"
    "        Label (%Miss) Pop:  Inferred clusters\n"
    "  1        (0)    1 :  0.000 1.000\n"
    "  2        (0)    2 :  1.000 0.000\n"
    "  3        (0)    3 :  0.250 0.750\n"
    "\n"
    "Locus 1 : M1\n"
    "2 alleles\n"
    "0.0% missing data\n"
    "   1   0.100 0.900\n"
    "   2   0.900 0.100\n"
    "\n";

const char* const kEcho =
    "Individual     3\n"
    "Markers        1\n"
    "Populations    2\n"
    "Jump rate      0.500000\n";

// r, the three individuals (codes 1 and 2 give 0 and 1), then the locus's
// cluster-1 frequencies followed by its cluster-2 frequencies.
const char* const kEstimates =
    "0.500000\n0\n1\n0.250000\n"
    "0.100000\n0.900000\n0.900000\n0.100000\n";

struct ConverterCase {
  const char* name;
  std::string result;      // content of "geno_f"
  int status;              // exit status of the conversion
  std::string stdoutText;  // console text
  const char* estimates;   // content of "geno_ests", or nullptr for none
};

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Unexpected(int line) {
  return "Unexpected line " + std::to_string(line) + " in ploven output file geno_f\n";
}

std::vector<ConverterCase> Cases() {
  const std::string head = kResultHead;
  const std::string echo = kEcho;
  const std::string headerOnly =
      "   3 individuals\n   1 loci\nMean value of r = 0.5\nIndividual table (%Miss)\n  1 (0) 3 : 0.2 0.8\n";
  return {
      {"CompleteWithHere", head + "Here\n", 0, echo, kEstimates},
      {"NoHereLine", head, 0, echo, kEstimates},
      {"NoFinalLineFeed", head + "Here", 0, echo, kEstimates},
      {"CrLfLineEnds", WithCrLf(head + "Here\n"), 0, echo, kEstimates},
      {"ThreeClusters", "3 individuals\n1 loci\n3 populations assumed\n", 1,
       "Individual     3\nMarkers        1\nPopulations    3\n"
       "\n\nThis version of Vendalor could only handle MAXPOPS=2 case\n\n",
       nullptr},
      {"NoPopulationLine", "3 individuals\n1 loci\nMean value of r = 0.25\n", 0,
       "Individual     3\nMarkers        1\nJump rate      0.250000\n", "0.250000\n"},
      {"HeaderWithoutPop", headerOnly, 0, "Individual     3\nMarkers        1\nJump rate      0.500000\n",
       "0.500000\n"},
      // A locus title of 600 characters is read as three lines, all ignored.
      {"LongLineBetweenLoci",
       head.substr(0, head.find("Locus 1")) + "Locus 1 : " + std::string(590, 'x') + "\n" +
           head.substr(head.find("2 alleles")),
       0, echo, kEstimates},
      {"IndividualLineWithTwoTokens", "3 individuals\n1 loci\nMean value of r = 0.5\n(%Miss) Pop\n  1 (0)\n", 1,
       "Individual     3\nMarkers        1\nJump rate      0.500000\n" + Unexpected(5), nullptr},
      {"NoProportionAfterCode", "3 individuals\n1 loci\nMean value of r = 0.5\n(%Miss) Pop\n  1 (0) 3 :\n", 1,
       "Individual     3\nMarkers        1\nJump rate      0.500000\n" + Unexpected(5), nullptr},
      // The last line of the file, with no line end, ends at the code.
      {"NoProportionAtEndOfFile", "3 individuals\n1 loci\nMean value of r = 0.5\n(%Miss) Pop\n  1 (0) 3", 1,
       "Individual     3\nMarkers        1\nJump rate      0.500000\n" + Unexpected(5), nullptr},
      // A table with a label column: the third token is the missing-data
      // percentage, not the population code.
      {"LabelColumnInTable", "3 individuals\n1 loci\nMean value of r = 0.5\n(%Miss) Pop\n  1 S01 (0) 3 : 0.25 0.75\n",
       1, "Individual     3\nMarkers        1\nJump rate      0.500000\n" + Unexpected(5), nullptr},
      {"JumpRateWithoutEquals", "3 individuals\n1 loci\nMean value of r 0.5\n", 1,
       "Individual     3\nMarkers        1\n" + Unexpected(3), nullptr},
      {"AlleleLineWithTwoTokens", head.substr(0, head.size() - 1) + "   3   0.5\n\n", 1, echo + Unexpected(19),
       nullptr},
      {"MoreAllelesThanAnnounced", head.substr(0, head.size() - 1) + "   3   0.5 0.5\n\n", 1, echo + Unexpected(19),
       nullptr},
      {"NegativeAlleleCount", head + "Locus 2 : M2\n-1 alleles\n", 1, echo + Unexpected(21), nullptr},
      {"HugeAlleleCount", head + "Locus 2 : M2\n99999999 alleles\n", 1, echo + Unexpected(21), nullptr},
      // A value that is text instead of a number stops the conversion; one
      // that begins with a number is that number.
      {"JumpRateThatIsText", "3 individuals\n1 loci\nMean value of r = n/a\n", 1,
       "Individual     3\nMarkers        1\n" + Unexpected(3), nullptr},
      {"ProportionThatIsText", "3 individuals\n1 loci\nMean value of r = 0.5\n(%Miss) Pop\n  1 (0) 3 : abc 0.750\n", 1,
       "Individual     3\nMarkers        1\nJump rate      0.500000\n" + Unexpected(5), nullptr},
      {"FrequencyThatIsText", head.substr(0, head.find("   2   0.900")) + "   2   0.900 -\n\n", 1,
       echo + Unexpected(18), nullptr},
      // A locus that lacks an allele line has only its listed alleles
      // written, so that the estimates stay in step with what the loader
      // compares with the data file.
      {"MissingAlleleLine", head.substr(0, head.find("   2   0.900")) + "\n", 0, echo,
       "0.500000\n0\n1\n0.250000\n0.100000\n0.900000\n"},
      {"NumberFollowedByText",
       head.substr(0, head.find("0.250 0.750")) + "0.250abc 0.750" + head.substr(head.find("0.250 0.750") + 11), 0,
       echo, kEstimates},
  };
}

class ConverterTest : public testing::TestWithParam<ConverterCase> {};

TEST_P(ConverterTest, WritesEstimatesOrStops) {
  const ConverterCase& c = GetParam();
  ScratchFolder folder;
  WriteText("geno_f", c.result);
  ChildResult run = RunInChild([] { parsePlovenOut("geno"); });
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.stdoutText);
  if (c.estimates == nullptr) {
    EXPECT_FALSE(FileExists("geno_ests"));
  } else {
    EXPECT_EQ(ReadText("geno_ests"), c.estimates);
  }
  // Nothing but the result file and the estimates file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, c.estimates == nullptr ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Converter, ConverterTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ConverterCase>& p) { return p.param.name; });

// What the converter read, for the loader's comparison with the data file:
// the table's lines and each locus's allele codes; a heading that holds the
// word "allele" but announces no count is no locus.
TEST(Converter, RecordsTableLinesAndAlleleCodes) {
  ScratchFolder folder;
  const std::string head = kResultHead;
  WriteText("geno_f", head.substr(0, head.find("Locus 1")) + "Allele frequencies (each allele code)\n\n" +
                          head.substr(head.find("Locus 1")) + "Locus 2 : M2\n3 alleles\n  12 0.1 0.2\n  -9 0.9 0.8\n");
  testing::internal::CaptureStdout();
  const ResultContents read = parsePlovenOut("geno");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read.Name, "geno_f");
  EXPECT_EQ(read.TableLines, 3);
  EXPECT_EQ(read.AlleleCodes, (std::vector<std::vector<std::string>>{{"1", "2"}, {"12", "-9"}}));
}

// The specified line, then what the file is and how to get it.
const char* const kNoResultFile =
    "Cannot open ploven output file geno_f\n"
    "It holds the estimates of a two-cluster run on the data file \"geno\": make it with vendalor-fit, or save the "
    "result file of a two-cluster run of a clustering program under that name. File names are resolved from the "
    "working folder.\n";

TEST(Converter, MissingResultFileStops) {
  ScratchFolder folder;
  ChildResult run = RunInChild([] { parsePlovenOut("geno"); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kNoResultFile);
}

TEST(Converter, DirectoryAsResultFileStops) {
  ScratchFolder folder;
  std::filesystem::create_directory("geno_f");
  ChildResult run = RunInChild([] { parsePlovenOut("geno"); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kNoResultFile);
  EXPECT_FALSE(FileExists("geno_ests"));
}

TEST(Converter, FailedConversionKeepsTheEarlierEstimates) {
  ScratchFolder folder;
  WriteText("geno_ests", "earlier\n");
  WriteText("geno_f", "3 individuals\n1 loci\n3 populations assumed\n");
  ChildResult run = RunInChild([] { parsePlovenOut("geno"); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadText("geno_ests"), "earlier\n");
}

}  // namespace
