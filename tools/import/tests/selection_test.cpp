// Sample and marker selection, phenotypes and population codes, and how the
// phase of the calls decides PHASED.
#include "import_fixture.h"
#include "params/params.h"

namespace {

const std::vector<std::string> kSamples = {"S1", "S2", "S3", "S4", "S5"};
const std::vector<VcfRecord> kRecords = {
    {"1", 100, "a", "A", "G", {"0|0", "0|1", "0|0", "1|1", "0|0"}},
    {"1", 300, "b", "A", "G", {"1|1", "1|0", "0|0", "0|0", "0|0"}},
    {"1", 500, "c", "A", "G", {"0|0", "0|0", "0|0", "0|1", "0|0"}},
    {"chr2", 100, "d", "A", "G", {"0|0", "1|1", "0|0", "0|1", "1|1"}},
    {"3", 100, "e", "A", "G", {"0|0", "0|1", "1|1", "0|0", "0|0"}},
};

struct SelectionCase {
  const char* Name;
  std::vector<std::string> Args;  // besides --keep, --pheno and --pop
  std::vector<std::string> Markers;
  const char* Counts;
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.Name; }

class Selection : public ImportTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, KeepsTheChosenSamplesAndMarkers) {
  WriteVcf("in.vcf", VcfText(kSamples, kRecords));
  // The second line has the PLINK form: family ID, then sample ID.
  WriteFile("keep.txt", "S4\nFAM S2\n");
  // S1 is not kept; its phenotype is ignored.
  WriteFile("pheno.txt", "S1 1\nS2 1\nS4 0\n");
  WriteFile("pop.txt", "S4 2\n");
  std::vector<std::string> args = {"--vcf",   Path("in.vcf"),    "--keep", Path("keep.txt"),
                                   "--pheno", Path("pheno.txt"), "--pop",  Path("pop.txt")};
  for (const std::string& a : GetParam().Args) args.push_back(a == "@extract" ? Path("extract.txt") : a);
  WriteFile("extract.txt", "b\nd\n");
  const std::string console = RunOk(args);
  EXPECT_NE(console.find(GetParam().Counts), std::string::npos) << console;
  EXPECT_NE(console.find("5 samples, 2 kept"), std::string::npos) << console;

  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  ASSERT_EQ(NUMINDS, 2);
  EXPECT_EQ(back.MarkerNames, GetParam().Markers);
  // Kept samples stay in the order of the genotype file: S2, then S4.
  EXPECT_EQ(back.Individual[0].Phenotype, 1);
  EXPECT_EQ(back.Individual[1].Phenotype, 0);
  EXPECT_EQ(back.Individual[0].Population, 3);
  EXPECT_EQ(back.Individual[1].Population, 2);
  for (int l = 0; l < NUMLOCI; ++l) {
    const VcfRecord* r = nullptr;
    for (const VcfRecord& rec : kRecords)
      if (rec.Id == back.MarkerNames[l]) r = &rec;
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 2; ++i) {
      const std::string& call = r->Calls[i == 0 ? 1 : 3];
      EXPECT_EQ(back.Genotypes[GenoIndex(i, 0, l)], call[0] - '0' + 1);
      EXPECT_EQ(back.Genotypes[GenoIndex(i, 1, l)], call[2] - '0' + 1);
    }
  }
  auto samples = ReadTable("samples.tsv");
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[1], (std::vector<std::string>{"1", "-", "S2", "3", "1", "0"}));
  EXPECT_EQ(samples[2], (std::vector<std::string>{"2", "-", "S4", "2", "0", "0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Import, Selection,
    ::testing::Values(
        // Every marker varies within S2 and S4, so all five are written.
        SelectionCase{"All", {}, {"a", "b", "c", "d", "e"}, "Markers: 5 read, 0 outside the selection, 5 selected"},
        // Regions match chromosome names with or without "chr" (the file
        // has "chr2", a chromosome its header does not declare).
        SelectionCase{"Regions",
                      {"--region", "1:150-500", "--region", "2"},
                      {"b", "c", "d"},
                      "Markers: 5 read, 2 outside the selection, 3 selected"},
        // Lists and ranges of chromosomes, matched with or without "chr".
        SelectionCase{
            "ChrList", {"--chr", "1,3"}, {"a", "b", "c", "e"}, "Markers: 5 read, 1 outside the selection, 4 selected"},
        SelectionCase{
            "ChrRange", {"--chr", "chr2-3"}, {"d", "e"}, "Markers: 5 read, 3 outside the selection, 2 selected"},
        SelectionCase{"ChrAndRegion",
                      {"--chr", "1-2", "--region", "1:1-300"},
                      {"a", "b"},
                      "Markers: 5 read, 3 outside the selection, 2 selected"},
        SelectionCase{"ListAndRegion",
                      {"--extract", "@extract", "--region", "chr1"},
                      {"b"},
                      "Markers: 5 read, 4 outside the selection, 1 selected"}),
    [](const auto& p) { return std::string(p.param.Name); });

// Haploid calls (chrX of males, chrY, chrMT) stop the import only on a
// chromosome that is selected.
struct AutosomeCase {
  const char* Name;
  std::vector<std::string> Args;
};
void PrintTo(const AutosomeCase& c, std::ostream* os) { *os << c.Name; }

class HaploidOutsideSelection : public ImportTest, public ::testing::WithParamInterface<AutosomeCase> {};

TEST_P(HaploidOutsideSelection, NeverStops) {
  const std::vector<VcfRecord> records = {
      {"chr1", 100, "a", "A", "G", {"0|1", "1|1"}},  {"chrX", 100, "x", "A", "G", {"1", "0|1"}},
      {"chr22", 100, "b", "A", "G", {"0|0", "0|1"}}, {"chrY", 100, "y", "A", "G", {"1", "0"}},
      {"chrM", 100, "mt", "A", "G", {"1", "0"}},
  };
  WriteVcf("in.vcf", VcfText({"A", "B"}, records));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  const std::string console = RunOk(args);
  EXPECT_NE(console.find("Markers: 5 read, 3 outside the selection, 2 selected, 0 skipped"), std::string::npos)
      << console;
  ReadBack back = ReadOutput();
  EXPECT_EQ(back.MarkerNames, (std::vector<std::string>{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(Import, HaploidOutsideSelection,
                         ::testing::Values(AutosomeCase{"Autosome", {"--autosome"}},
                                           AutosomeCase{"ChrRange", {"--chr", "1-22"}},
                                           AutosomeCase{"ChrNames", {"--chr", "chr1,22"}}),
                         [](const auto& p) { return std::string(p.param.Name); });

struct PhaseCase {
  const char* Name;
  std::vector<std::string> Calls;  // of samples A and B at the second marker
  bool Unphased;                   // --unphased
  int Phased;
  bool Warning;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.Name; }

class PhaseDecision : public ImportTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseDecision, PhasedOnlyWhenEveryHeterozygoteIsPhased) {
  const PhaseCase& c = GetParam();
  // The first marker is written like the first call of the case.
  const std::string sep(1, c.Calls[0][1]);
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 100, "rs1", "A", "G", {"0" + sep + "1", "1" + sep + "1"}},
                                          {"1", 200, "rs2", "A", "G", c.Calls}}));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  if (c.Unphased) args.push_back("--unphased");
  const std::string console = RunOk(args);
  EXPECT_EQ(console.find("the data file is written as unphased") != std::string::npos, c.Warning) << console;
  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  EXPECT_EQ(PHASED, c.Phased);
  // The listed order of the alleles is kept in both cases.
  EXPECT_EQ(back.Genotypes[GenoIndex(1, 0, 1)], c.Calls[1][0] - '0' + 1);
  EXPECT_EQ(back.Genotypes[GenoIndex(1, 1, 1)], c.Calls[1][2] - '0' + 1);
}

INSTANTIATE_TEST_SUITE_P(Import, PhaseDecision,
                         ::testing::Values(PhaseCase{"AllPhased", {"1|0", "1|0"}, false, 1, false},
                                           // The phase of a homozygote says nothing.
                                           PhaseCase{"UnphasedHomozygote", {"1|0", "0/0"}, false, 1, false},
                                           PhaseCase{"MixedPhase", {"1|0", "1/0"}, false, 0, true},
                                           PhaseCase{"ForcedUnphased", {"1|0", "1|0"}, true, 0, false},
                                           PhaseCase{"AllUnphased", {"1/0", "1/0"}, false, 0, false}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
