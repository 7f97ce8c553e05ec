// PLINK filesets as PLINK reads them (wider .fam, unsorted .bim, excluded
// positions) and phenotype and covariate files in PLINK's layouts.
#include <filesystem>

#include "import_fixture.h"
#include "params/params.h"

namespace {

TEST_F(ImportTest, PlinkFilesetReadAsPlinkReadsIt) {
  // An unsorted .bim: the written markers come in position order with their
  // own genotypes; position 0 and -9 are skipped, and the second of two
  // identical records at one position is an exact copy.
  WritePlink("set", {"F A 0 0 1 2 extra1 extra2", "F B 0 0 1 1", "F C 0 0 2 0 x"},
             {{"1", "r300", 300, "A", "G", {"11", "12", "22"}},
              {"2", "s100", 100, "C", "T", {"12", "00", "11"}},
              {"1", "r100", 100, "A", "G", {"22", "11", "12"}},
              {"1", "zero", 0, "A", "G", {"12", "12", "12"}},
              {"1", "gone", -9, "A", "G", {"12", "12", "12"}},
              {"1", "r200", 200, "A", "C", {"12", "22", "11"}},
              {"1", "r200b", 200, "A", "C", {"12", "22", "11"}}});
  const std::string console = RunOk({"--bfile", Path("set")});
  EXPECT_NE(console.find("Warning: 2 lines of \"" + Path("set.fam") +
                         "\" have more than the six columns of a .fam file (line 1 has 8); the first six are read"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("is not sorted by chromosome and position (line 3 comes after line 2)"), std::string::npos)
      << console;
  EXPECT_NE(console.find("         2  at position 0 or a negative position\n"), std::string::npos) << console;
  EXPECT_NE(console.find("         1  exact copies"), std::string::npos) << console;

  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  ASSERT_EQ(NUMINDS, 3);
  EXPECT_EQ(back.MarkerNames, (std::vector<std::string>{"r100", "r200", "r300", "s100"}));
  // Copies of each sample by hand from the calls above ("12" is written
  // allele 1 first; "00" missing).
  const std::vector<std::vector<int>> copies = {
      // r100        r200        r300        s100
      {2, 2, 1, 2, 1, 1, 1, 2},    // A
      {1, 1, 2, 2, 1, 2, -9, -9},  // B
      {1, 2, 1, 1, 2, 2, 1, 1},    // C
  };
  for (int i = 0; i < 3; ++i)
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(back.Genotypes[GenoIndex(i, k, l)], copies[i][2 * l + k]) << i << " " << l << " " << k;
  // .fam phenotypes: 2 case, 1 control, 0 unknown.
  EXPECT_EQ(back.Individual[0].Phenotype, 1);
  EXPECT_EQ(back.Individual[1].Phenotype, 0);
  EXPECT_EQ(back.Individual[2].Phenotype, -9);
}

struct PhenoCase {
  const char* Name;
  const char* File;
  std::vector<std::string> Extra;
  std::vector<int> Phenotypes;  // of samples A, B, C
  const char* Note;
};
void PrintTo(const PhenoCase& c, std::ostream* os) { *os << c.Name; }

class PhenotypeFiles : public ImportTest, public ::testing::WithParamInterface<PhenoCase> {};

TEST_P(PhenotypeFiles, ReadInTheirLayoutAndCoding) {
  WriteVcf("in.vcf", VcfText({"A", "B", "C"}, {{"1", 100, "rs1", "A", "G", {"0|1", "1|1", "0|0"}}}));
  WriteFile("pheno.txt", GetParam().File);
  std::vector<std::string> args = {"--vcf", Path("in.vcf"), "--pheno", Path("pheno.txt")};
  args.insert(args.end(), GetParam().Extra.begin(), GetParam().Extra.end());
  const std::string console = RunOk(args);
  EXPECT_NE(console.find(GetParam().Note), std::string::npos) << console;
  ReadBack back = ReadOutput();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.Individual[i].Phenotype, GetParam().Phenotypes[i]) << i;
}

const char* const kPlinkNote = "PLINK's coding (2 case, 1 control, 0 or -9 unknown), as the header is PLINK's";

INSTANTIATE_TEST_SUITE_P(
    Import, PhenotypeFiles,
    ::testing::Values(
        PhenoCase{"IidValue", "A 1\nB 0\nC NA\n", {}, {1, 0, -9}, "column 1 of"},
        PhenoCase{"IidHeader", "IID status\nC 1\nA 0\n", {}, {0, -9, 1}, "column \"status\""},
        // A header as other tools write it: no sample, and names, not values.
        PhenoCase{"NamedHeader", "sample\tstatus\nC\t1\nA\t0\n", {}, {0, -9, 1}, "column \"status\""},
        PhenoCase{"PlinkHeader", "FID IID PHENO\nF A 2\nF B 1\nF C 0\n", {}, {1, 0, -9}, kPlinkNote},
        PhenoCase{"PlinkTwoHeader", "#FID\tIID\tPHENO\nF\tA\t1\nF\tC\t2\n", {}, {0, -9, 1}, kPlinkNote},
        PhenoCase{
            "ColumnByName", "FID IID P1 P2\nF A 1 2\nF B 2 1\n", {"--pheno-name", "P2"}, {1, 0, -9}, "column \"P2\""},
        PhenoCase{"FirstColumn",
                  "FID IID P1 P2\nF A 1 2\nF B 2 1\n",
                  {},
                  {0, 1, -9},
                  "pheno.txt\" (the first; --pheno-name chooses another)"},
        // Without a header three entries are PLINK's FID IID PHENO; its 1/2
        // coding must then be asked for.
        PhenoCase{"Pheno12", "F A 2\nF B 1\nF C -9\n", {"--pheno-12"}, {1, 0, -9}, "--pheno-12"},
        PhenoCase{"PlinkWithoutHeader", "F A 1\nF B 0\n", {}, {1, 0, -9}, "the coding 1 case, 0 control"},
        // A PLINK header with only 0 and 1 most likely means 1 case, 0 control.
        PhenoCase{"PlinkHeaderButZeroOne",
                  "FID IID PHENO\nF A 1\nF B 0\n",
                  {},
                  {0, -9, -9},
                  "has no 2 (case); if its 1 means case and 0 control, remove the header line"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ImportTest, CovariatesWrittenInDataFileOrder) {
  WriteVcf("in.vcf", VcfText({"A", "B", "C"}, {{"1", 100, "rs1", "A", "G", {"0|1", "1|1", "0|0"}}}));
  WriteFile("covar.txt", "FID IID age sex\nF C 51 2\nF A 34.5 -9\n");
  WriteFile("keep.txt", "A\nC\n");
  RunOk({"--vcf", Path("in.vcf"), "--covar", Path("covar.txt"), "--keep", Path("keep.txt")});
  const std::vector<std::vector<std::string>> expected = {
      {"individual", "sample", "age", "sex"}, {"1", "A", "34.5", "NA"}, {"2", "C", "51", "2"}};
  EXPECT_EQ(ReadTable("covariates.tsv"), expected);
}

TEST_F(ImportTest, CovariatesUnderANamedHeader) {
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 100, "rs1", "A", "G", {"0|1", "1|1"}}}));
  WriteFile("covar.txt", "sample\tcovariate\nB\t-0.25\nA\t1.5\n");
  RunOk({"--vcf", Path("in.vcf"), "--covar", Path("covar.txt")});
  const std::vector<std::vector<std::string>> expected = {
      {"individual", "sample", "covariate"}, {"1", "A", "1.5"}, {"2", "B", "-0.25"}};
  EXPECT_EQ(ReadTable("covariates.tsv"), expected);
}

TEST_F(ImportTest, NoCovariateTableWithoutCovariates) {
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 100, "rs1", "A", "G", {"0|1", "1|1"}}}));
  RunOk({"--vcf", Path("in.vcf")});
  EXPECT_FALSE(std::filesystem::exists(OutDir() + "/covariates.tsv"));
}

}  // namespace
