// The written mainparams and extraparams, read with the program's own
// parameter readers, describe the data file and pass the program's checks.
#include "params/params.h"

#include "import_fixture.h"
#include "vendalor/driver.h"

namespace {

// One import and the parameter values it must write. The last four fields are the expected PHASED,
// MARKOVPHASE, WHICHTEST and LABEL; the others choose the input.
struct ParamsCase {
  const char* Name;
  char Separator;     // '|' phased calls, '/' unphased
  const char* Pheno;  // phenotype file
  bool Labels;
  int Phased, MarkovPhase, WhichTest, Label;
};
void PrintTo(const ParamsCase& c, std::ostream* os) { *os << c.Name; }

class WrittenParams : public ImportTest, public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(WrittenParams, MatchTheDataFileAndPassTheChecks) {
  const ParamsCase& c = GetParam();
  std::vector<VcfRecord> records = {
      {"1", 100, "rs1", "A", "G", {"0|1", "1|1", "0|0"}},
      {"1", 900, "rs2", "C", "T", {"1|0", "0|0", "0|1"}},
  };
  for (VcfRecord& r : records)
    for (std::string& call : r.Calls) call[1] = c.Separator;
  WriteVcf("in.vcf", VcfText({"NA00001", "a_rather_long_sample_id", "has space"}, records));
  WriteFile("pheno.txt", c.Pheno);
  std::vector<std::string> args = {"--vcf", Path("in.vcf"), "--pheno", Path("pheno.txt")};
  if (c.Labels) args.push_back("--labels");
  const std::string console = RunOk(args);
  // The warning must appear with --labels and must be absent without it.
  EXPECT_EQ(console.find("estimate converter does not accept") != std::string::npos, c.Labels) << console;

  // Fills the program's global parameters from the written files; the comparisons and the checks
  // below work on those globals.
  LoadParams();
  EXPECT_EQ(DATAFILE, "genotypes");
  EXPECT_EQ(OUTFILE, "output");
  EXPECT_EQ(NUMINDS, 3);
  EXPECT_EQ(NUMLOCI, 2);
  EXPECT_EQ(LINES, 2);
  EXPECT_EQ(MAXPOPS, 2);
  EXPECT_EQ(MISSING, -9);
  EXPECT_EQ(ONEROWPERIND, 0);
  EXPECT_EQ(LABEL, c.Label);
  EXPECT_EQ(POPDATA, 1);
  EXPECT_EQ(POPFLAG, 0);
  EXPECT_EQ(PHENOTYPE, 1);
  EXPECT_EQ(EXTRACOLS, 0);
  EXPECT_EQ(MARKERNAMES, 1);
  EXPECT_EQ(MAPDISTANCES, 1);
  EXPECT_EQ(PHASED, c.Phased);
  EXPECT_EQ(PHASEINFO, 0);
  EXPECT_EQ(MARKOVPHASE, c.MarkovPhase);
  EXPECT_EQ(LINKAGE, 1);
  EXPECT_EQ(NOADMIX, 0);
  EXPECT_EQ(USEPOPINFO, 0);
  EXPECT_EQ(WHICHTEST, c.WhichTest);
  EXPECT_EQ(MCREPS, 100);
  EXPECT_EQ(EXTREMES, 0);
  EXPECT_LT(ADMBURNIN, BURNIN);
  // The checks report problems on standard output, so empty output means that they accept the
  // parameters.
  testing::internal::CaptureStdout();
  CheckIfMissing();
  CheckParamCombinations();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  if (c.Labels) {
    // Labels keep 11 characters: a long ID and one with a blank get a short
    // form that the sample table maps back.
    EXPECT_EQ(back.Individual[0].Label, "NA00001");
    // Nine characters of the ID and "~2" make up the 11 allowed.
    EXPECT_EQ(back.Individual[1].Label, "a_rather_~2");
    EXPECT_EQ(back.Individual[2].Label, "has_space~3");
    auto samples = ReadTable("samples.tsv");
    // The header line and three samples, so index 3 below is the third sample. It has no line in
    // the phenotype file, hence its -9.
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[3], (std::vector<std::string>{"3", "has_space~3", "has space", "3", "-9", "0"}));
  }
}

// The numbers at the end of each case are Phased, MarkovPhase, WhichTest and Label in that order.
// One listed control makes WhichTest 2; with cases only it is 0. Phased input gives MarkovPhase
// -1, unphased input 0.
INSTANTIATE_TEST_SUITE_P(Import, WrittenParams,
                         ::testing::Values(
                             // With controls the run is case-control; phased data needs no phase model.
                             ParamsCase{"PhasedCaseControl", '|', "NA00001 1\na_rather_long_sample_id 0\n", false, 1,
                                        -1, 2, 0},
                             // Unphased data takes the independent-phase model; no controls, cases only.
                             ParamsCase{"UnphasedCasesOnly", '/', "NA00001 1\n", false, 0, 0, 0, 0},
                             ParamsCase{"Labels", '|', "NA00001 1\n", true, 1, -1, 0, 1}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace

namespace {

// The first run creates the folder and must not warn. The second finds the planted result file
// there, warns, and still succeeds, so the old file does not stop an import.
TEST_F(ImportTest, WarnsOfAnOldClusteringResultInTheFolder) {
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 100, "rs1", "A", "G", {"0|1", "0|0"}}}));
  EXPECT_EQ(RunOk({"--vcf", Path("in.vcf")}).find("clustering result file"), std::string::npos);
  WriteFile("out/genotypes_f", "from an earlier data file\n");
  EXPECT_NE(RunOk({"--vcf", Path("in.vcf")}).find("already holds a clustering result file \"genotypes_f\""),
            std::string::npos);
}

}  // namespace
