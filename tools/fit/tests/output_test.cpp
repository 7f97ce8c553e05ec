// The written result file goes through the program's converter into exactly
// the estimates that were fitted, in the loader's order, with frequency sums
// of exactly 1 in single precision.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "parser/parser.h"

namespace {

TEST(ResultFile, ConvertsToTheFittedEstimates) {
  char pattern[] = "/tmp/fit_output_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;

  // Three individuals (codes 2, 1, 3); locus 0 with alleles written 7 then
  // 3, locus 1 with three alleles whose frequencies need care to sum to 1,
  // locus 2 with one observed allele.
  FitData d;
  d.numInds = 3;
  d.numLoci = 3;
  d.lines = 2;
  d.NumAlleles = {2, 3, 1};
  d.AlleleStart = {0, 2, 5};
  d.totalAlleles = 6;
  d.Translation = {7, 3, 1, 2, 4, 5};
  d.Population = {2, 1, 3};
  d.Observed = {6, 5, 6};
  d.ObservedAtLocus = {6, 5, 6};
  FitModel m;
  m.Q = {1.0, 0.0, 0.2500004};
  m.P1 = {0.1, 0.9, 0.1, 0.2, 0.7, 1.0};
  m.P2 = {0.6, 0.4, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0};
  WrittenModel w;
  RoundForWriting(d, m, w);
  const std::string text = ResultFileText(d, w, 4.25, "test");
  ASSERT_EQ(WriteFileSet({{dir + "/data_f", text}}), "");

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  parsePlovenOut("data");
  ASSERT_EQ(chdir(cwd), 0);

  std::ifstream in(dir + "/data_ests");
  std::vector<std::string> numbers;
  for (std::string word; in >> word;) numbers.push_back(word);
  // r; q of each individual (the converter writes 1 and 0 for codes 2 and
  // 1); per locus cluster 1 then cluster 2 in allele order.
  std::vector<std::string> expected = {"4.250000", "1",        "0",        "0.250000",
                                       "0.100000", "0.900000", "0.600000", "0.400000"};
  ASSERT_GE(numbers.size(), expected.size() + 8);
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(numbers[k], expected[k]) << k;
  // Locus 1: 0.1, 0.2, 0.7 and thirds, each block summing to exactly 1 as
  // the loader adds them.
  auto blockSum = [&](std::size_t from, std::size_t count) {
    float total = 0.0f;
    for (std::size_t k = from; k < from + count; ++k)
      total = static_cast<float>(total + std::strtof(numbers[k].c_str(), nullptr));
    return total;
  };
  EXPECT_EQ(blockSum(8, 3), 1.0f);
  EXPECT_EQ(blockSum(11, 3), 1.0f);
  for (std::size_t k = 11; k < 14; ++k) EXPECT_NEAR(std::strtod(numbers[k].c_str(), nullptr), 1.0 / 3, 2e-6);
  EXPECT_NEAR(std::strtod(numbers[8].c_str(), nullptr), 0.1, 2e-6);
  // The single allele: 1 in both clusters; nothing after it.
  ASSERT_EQ(numbers.size(), 16u);
  EXPECT_EQ(numbers[14], "1.000000");
  EXPECT_EQ(numbers[15], "1.000000");
  // The allele codes of the result file follow the data file's order.
  EXPECT_NE(text.find("\n  7 0.100000 0.600000\n  3 0.900000 0.400000\n"), std::string::npos);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
