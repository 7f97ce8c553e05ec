// The genotypes in one byte per allele copy against the general layout of
// one int: the same codes as read, the same recoding, the same echo and the
// same posteriors, at loci of 2, 3, 255 and 256 alleles (where 256 alleles
// leave a byte no room for the missing value, so the run takes the general
// layout).
#include "base/genotypes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "datain/datain.h"
#include "engine/workers.h"
#include "params/params.h"
#include "test_support.h"
#include "vendalor/scan.h"
#include "vendalor/scanwork.h"

namespace {

// The code of allele a at the first locus: codes held in their byte, codes
// below 0 and codes above 253, which are kept beside the bytes.
int CodeOf(int a) { return a * 3 - 5; }

// Arrays of a run in one layout, as the scan reads them.
struct LayoutRun {
  GenotypeTable Genotypes;
  std::vector<int> PhaseModel, NumAlleles, Translation, NonPolyAlleles;
  std::vector<double> MapDistances, PhaseInfo, Q, R, P;
  std::vector<std::string> MarkerNames, NonPolyNames;
  std::vector<IndividualRecord> Individual;
  MissingPattern Missing;
};

struct LayoutCase {
  const char* name;
  int alleles;  // at the first locus
  int phased;
};

class CompactLayout : public testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    std::vector<char> pattern = TempFolderPattern("genotypes_test");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern.data();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The run parameters of the case's data file.
  void Parameters() {
    PresetValues();
    NUMINDS = 200;
    NUMLOCI = 5;
    LINES = 2;
    MAXPOPS = 2;
    LABEL = POPDATA = POPFLAG = 0;
    PHENOTYPE = 1;
    EXTRACOLS = 0;
    MAPDISTANCES = 1;
    MISSING = -9;
    PHASED = GetParam().phased;
    MCREPS = 4;
    PhaseInfoRows = 0;
    DATAFILE = dir_ + "/genotypes";
  }

  // Two rows per individual; at the first locus the alleles in turn over
  // the copies, every one of them at least once, elsewhere two codes; and a
  // missing code now and then.
  void WriteData() {
    std::mt19937 gen(GetParam().alleles);
    std::ofstream out(DATAFILE);
    out << "-1 0.1 0.05 -1 0.2\n";
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        out << (i % 3 == 0 ? 0 : 1);
        for (int l = 0; l < NUMLOCI; ++l) {
          const int copy = i * LINES + k;
          int code = l == 0 ? CodeOf(copy % GetParam().alleles) : (gen() % 2 == 0 ? 1 : 2);
          if (gen() % 11 == 0 && (l > 0 || copy >= GetParam().alleles)) code = MISSING;
          out << ' ' << code;
        }
        out << '\n';
      }
  }

  // Reads and recodes the data file as the run does, into the compact
  // layout or the general one.
  void Load(LayoutRun& a, bool compact) {
    Parameters();
    const std::size_t n = static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI;
    if (compact) {
      a.Genotypes.Compact.assign(n, 0);
    } else {
      a.Genotypes.GeneralStore.assign(n, 0);
      a.Genotypes.General = a.Genotypes.GeneralStore.data();
    }
    a.MapDistances.assign(NUMLOCI, 0.0);
    a.MarkerNames.assign(NUMLOCI, "");
    a.Individual.assign(NUMINDS, IndividualRecord{});
    a.PhaseInfo.assign(static_cast<std::size_t>(NUMINDS) * NUMLOCI, 0.5);
    ReadInputFile(DATAFILE, a.Genotypes, a.MapDistances.data(), a.MarkerNames.data(), a.Individual.data(),
                  a.PhaseInfo.data(), a.NonPolyAlleles.data(), a.NonPolyNames.data());
    MAXALLELES = FindMaxAlleles(a.Genotypes);
    if (compact && MAXALLELES > kCompactAlleles) a.Genotypes.GeneralStore.assign(n, 0);
    a.NumAlleles.assign(NUMLOCI, 0);
    a.Translation.assign(static_cast<std::size_t>(NUMLOCI) * MAXALLELES, 0);
    CountAlleles(a.Genotypes, a.NumAlleles.data(), a.Translation.data());
    a.Missing.Bits.assign(static_cast<std::size_t>(NUMINDS) * LINES * MissingWords(), 0);
    a.Missing.Observed.assign(static_cast<std::size_t>(NUMINDS) * LINES, 0);
    SaveMissingPattern(a.Genotypes, a.Missing);
    if (PHASED == 0) a.PhaseModel.assign(NUMINDS, 1);
    // A model of random frequencies and admixture, the same for both.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> unit(0.05, 1.0);
    a.P.assign(static_cast<std::size_t>(NUMLOCI) * MAXPOPS * MAXALLELES, 0.0);
    for (int l = 0; l < NUMLOCI; ++l)
      for (int k = 0; k < MAXPOPS; ++k) {
        double total = 0.0;
        for (int x = 0; x < a.NumAlleles[l]; ++x) total += a.P[PIndex(l, k, x)] = unit(gen);
        for (int x = 0; x < a.NumAlleles[l]; ++x) a.P[PIndex(l, k, x)] /= total;
      }
    a.Q.assign(static_cast<std::size_t>(NUMINDS) * MAXPOPS, 0.0);
    for (int i = 0; i < NUMINDS; ++i) {
      a.Q[QIndex(i, 0)] = unit(gen) * 0.9;
      a.Q[QIndex(i, 1)] = 1.0 - a.Q[QIndex(i, 0)];
    }
    a.R.assign(NUMINDS, 5.0);
  }

  // The observed group means of cases and controls on `threads` threads.
  std::vector<double> Means(const LayoutRun& a, int threads) {
    ScanWork work;
    EXPECT_TRUE(AllocateScanWork(work, threads));
    PrepareScanTables(work, a.P.data(), a.NumAlleles.data());
    WorkerPool pool(threads);
    work.Pool = &pool;
    std::vector<double> series(2 * static_cast<std::size_t>(NUMLOCI));
    GetGenomeValues(1, series.data(), ModelOf(a), work);
    GetGenomeValues(0, series.data() + NUMLOCI, ModelOf(a), work);
    return series;
  }

  std::string dir_;
};

TEST_P(CompactLayout, GivesTheResultsOfTheGeneralLayout) {
  Parameters();
  WriteData();
  LayoutRun general, compact;
  Load(general, false);
  const int recodedMissing = MISSING;
  const std::vector<double> want = Means(general, 1);
  Load(compact, true);
  EXPECT_EQ(MISSING, recodedMissing);
  EXPECT_EQ(compact.Genotypes.IsCompact(), GetParam().alleles <= kCompactAlleles);
  // The general layout leaves no bytes behind.
  EXPECT_TRUE(compact.Genotypes.IsCompact() || compact.Genotypes.Compact.empty());
  EXPECT_EQ(compact.NumAlleles[0], GetParam().alleles);
  EXPECT_EQ(compact.NumAlleles, general.NumAlleles);
  EXPECT_EQ(compact.Translation, general.Translation);
  EXPECT_EQ(compact.Missing.Bits, general.Missing.Bits);
  EXPECT_EQ(compact.Missing.Observed, general.Missing.Observed);
  for (std::size_t at = 0; at < general.Genotypes.GeneralStore.size(); ++at) {
    ASSERT_EQ(compact.Genotypes.IsMissing(at), general.Genotypes.IsMissing(at)) << at;
    if (!general.Genotypes.IsMissing(at)) {
      ASSERT_EQ(compact.Genotypes.Allele(at), general.Genotypes.Allele(at)) << at;
    }
  }
  for (int threads : {1, 3}) {
    const std::vector<double> got = Means(compact, threads);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j)
      EXPECT_EQ(std::memcmp(&got[j], &want[j], sizeof(double)), 0) << "value " << j << " threads " << threads;
  }
}

const LayoutCase kLayoutCases[] = {
    {"two_alleles_phased", 2, 1},   {"two_alleles_unphased", 2, 0},   {"three_alleles_unphased", 3, 0},
    {"alleles_255_phased", 255, 1}, {"alleles_255_unphased", 255, 0}, {"alleles_256_general_layout", 256, 0},
};

INSTANTIATE_TEST_SUITE_P(Alleles, CompactLayout, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// The codes of the data file as read: held in their byte, kept beside it,
// or the missing code, wherever it lies.
TEST(GenotypeCodes, ReadBackAsStored) {
  for (int missing : {-9, 0, 253, 254, 1000}) {
    MISSING = missing;
    GenotypeTable t;
    const std::vector<int> codes = {0, 1, 252, 253, 254, 255, -1, -9, 1000, 2147483647, -2147483647 - 1};
    t.Compact.assign(codes.size(), 0);
    for (std::size_t at = 0; at < codes.size(); ++at) t.SetCode(at, codes[at]);
    EXPECT_FALSE(t.Failed());
    for (std::size_t at = 0; at < codes.size(); ++at) EXPECT_EQ(t.Code(at), codes[at]) << "missing " << missing;
    // The missing code takes its own byte.
    for (std::size_t at = 0; at < codes.size(); ++at)
      EXPECT_EQ(t.Compact[at] == kRawMissing, codes[at] == missing) << codes[at];
  }
  PresetValues();
}

}  // namespace
