// A data file of the program's own format, exported to VCF with a genetic
// map by a small helper and imported back, gives the same genotypes, marker
// names and map distances.
#include <cstdio>
#include <fstream>

#include "datain/datain.h"
#include "import_fixture.h"
#include "params/params.h"

namespace {

// Phased, two chromosomes (a negative distance starts each), one missing
// allele; every marker varies, so none is skipped.
const char* const kDataFile =
    "M1 M2 long_marker_14 M4 M5 M6\n"
    "-1 0.0123456 0.1 -1 0.25 0.0000010\n"
    "1 1   1 2 2 1 1 2\n"
    "1 1   1 1 1 2 -9 2\n"
    "3 0   2 2 1 1 2 1\n"
    "3 0   2 1 2 1 2 1\n"
    "2 -9  1 1 2 2 1 1\n"
    "2 -9  2 2 1 2 1 2\n";

void SetLayout() {
  PresetValues();
  NUMINDS = 3;
  NUMLOCI = 6;
  LINES = 2;
  LABEL = 0;
  POPDATA = 1;
  POPFLAG = 0;
  PHENOTYPE = 1;
  EXTRACOLS = 0;
  MARKERNAMES = 1;
  MAPDISTANCES = 1;
  PHASED = 1;
}

// Writes the data as a phased VCF (code 1 as REF, 2 as ALT, -9 as '.'),
// with base-pair positions 1000 apart, a map table that puts every marker
// at its cumulative distance, and phenotype and population files.
void ExportToVcf(const ReadBack& data, const ImportTest& t) {
  std::ofstream vcf(t.Path("export.vcf")), map(t.Path("export.map.txt")), pheno(t.Path("export.pheno")),
      pop(t.Path("export.pop"));
  vcf << "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int i = 0; i < NUMINDS; ++i) vcf << "\tind" << i + 1;
  vcf << "\n";
  int chrom = 0;
  double cm = 0;
  for (int l = 0; l < NUMLOCI; ++l) {
    if (data.MapDistances[l] < 0) {
      ++chrom;
      cm = 0;
    } else {
      cm += data.MapDistances[l] * 100;
    }
    const long long pos = 1000LL * (l + 1);
    char point[64];
    std::snprintf(point, sizeof point, "%d %lld %.12g\n", chrom, pos, cm);
    map << point;
    vcf << chrom << "\t" << pos << "\t" << data.MarkerNames[l] << "\tA\tC\t.\t.\t.\tGT";
    for (int i = 0; i < NUMINDS; ++i) {
      vcf << "\t";
      for (int k = 0; k < 2; ++k) {
        const int code = data.Genotypes[GenoIndex(i, k, l)];
        vcf << (k == 1 ? "|" : "") << (code == -9 ? "." : code == 1 ? "0" : "1");
      }
    }
    vcf << "\n";
  }
  for (int i = 0; i < NUMINDS; ++i) {
    if (data.Individual[i].Phenotype == 0 || data.Individual[i].Phenotype == 1)
      pheno << "ind" << i + 1 << " " << data.Individual[i].Phenotype << "\n";
    pop << "ind" << i + 1 << " " << data.Individual[i].Population << "\n";
  }
}

// Exports `source` (read under the current run parameters), imports it
// back and compares.
void CheckRoundTrip(ImportTest& t, const ReadBack& source) {
  const int numInds = NUMINDS, numLoci = NUMLOCI;
  ExportToVcf(source, t);
  // The source holds a genotype with one copy missing; it comes back only
  // when the called copy of a half call is kept.
  t.RunOk({"--vcf", t.Path("export.vcf"), "--map", t.Path("export.map.txt"), "--pheno", t.Path("export.pheno"), "--pop",
           t.Path("export.pop"), "--keep-half-calls"});
  ReadBack back = t.ReadOutput();
  EXPECT_EQ(back.Console, "");
  ASSERT_EQ(NUMINDS, numInds);
  ASSERT_EQ(NUMLOCI, numLoci);
  EXPECT_EQ(PHASED, 1);
  EXPECT_EQ(back.Genotypes, source.Genotypes);
  EXPECT_EQ(back.MarkerNames, source.MarkerNames);
  for (int l = 0; l < NUMLOCI; ++l) {
    // Both are negative at a chromosome start; elsewhere the decimals of the
    // source (at most seven) come back exactly.
    if (source.MapDistances[l] < 0)
      EXPECT_LT(back.MapDistances[l], 0) << l;
    else
      EXPECT_DOUBLE_EQ(back.MapDistances[l], source.MapDistances[l]) << l;
  }
  for (int i = 0; i < NUMINDS; ++i) {
    EXPECT_EQ(back.Individual[i].Phenotype, source.Individual[i].Phenotype) << i;
    EXPECT_EQ(back.Individual[i].Population, source.Individual[i].Population) << i;
  }
}

TEST_F(ImportTest, ProgramDataFileSurvivesExportAndImport) {
  WriteFile("source", kDataFile);
  SetLayout();
  ReadBack source;
  source.Genotypes.assign(static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI, 0);
  source.MapDistances.assign(NUMLOCI, 0.0);
  source.MarkerNames.assign(NUMLOCI, "");
  source.Individual.assign(NUMINDS, IndividualRecord{});
  source.PhaseInfo.assign(static_cast<std::size_t>(NUMINDS) * NUMLOCI, 0.0);
  testing::internal::CaptureStdout();
  ReadInputFile(Path("source"), source.Genotypes.data(), source.MapDistances.data(), source.MarkerNames.data(),
                source.Individual.data(), source.PhaseInfo.data(), nullptr, nullptr);
  ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
  CheckRoundTrip(*this, source);
}

// The example data set that ships with the project: phased, labelled,
// 600 individuals and 300 markers on six linkage groups.
TEST_F(ImportTest, ExampleDataSurvivesExportAndImport) {
  const std::string example = VENDALOR_SOURCE_DIR "/examples/data";
  if (!std::ifstream(example + "/mainparams")) GTEST_SKIP() << "no example data in " << example;
  ReadBack source = ReadOutput(example);
  ASSERT_EQ(source.Console, "");
  ASSERT_EQ(LINES, 2);
  ASSERT_EQ(PHASED, 1);
  CheckRoundTrip(*this, source);
}

}  // namespace
