#include "vendalor/estimates.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace {

// Two individuals and one biallelic locus, as the run sizes them.
struct Loaded {
  std::vector<int> NumAlleles;
  std::vector<double> Q, R, P;
  std::vector<IndividualRecord> Individual;
};

Loaded Sized(int inds, std::vector<int> numAlleles) {
  PresetValues();
  NUMINDS = inds;
  NUMLOCI = static_cast<int>(numAlleles.size());
  MAXPOPS = 2;
  MAXALLELES = 0;
  for (int k : numAlleles) MAXALLELES = std::max(MAXALLELES, k);
  Loaded a;
  a.NumAlleles = numAlleles;
  a.Q.assign(static_cast<std::size_t>(inds) * 2, 0.0);
  a.R.assign(static_cast<std::size_t>(inds), 0.0);
  a.P.assign(numAlleles.size() * 2 * static_cast<std::size_t>(MAXALLELES), 0.0);
  a.Individual.resize(static_cast<std::size_t>(inds));
  return a;
}

ChildResult Load(Loaded& a) {
  return RunInChild([&a] {
    ReadParameters("geno_ests", a.NumAlleles.data(), a.Q.data(), a.R.data(), a.P.data(), a.Individual.data());
  });
}

TEST(EstimatesLoader, WorkedExampleOnePerLineAndOnOneLine) {
  for (const char* text : {"0.1\n0\n0.6\n0.3\n0.7\n0.8\n0.2\n", "0.1 0 0.6 0.3 0.7 0.8 0.2"}) {
    ScratchFolder folder;
    WriteText("geno_ests", text);
    Loaded a = Sized(2, {2});
    testing::internal::CaptureStdout();
    ReadParameters("geno_ests", a.NumAlleles.data(), a.Q.data(), a.R.data(), a.P.data(), a.Individual.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Reading parameters from \"geno_ests\" ... \nDone. [ R=0.100000, Q=0.300000 ]\n");
    // Every value is the single-precision number widened; 1 - q in double.
    EXPECT_EQ(a.R, (std::vector<double>{0.1f, 0.1f}));
    EXPECT_EQ(a.Q, (std::vector<double>{0.0, 1.0, 0.6f, 1.0 - static_cast<double>(0.6f)}));
    EXPECT_EQ(a.P, (std::vector<double>{0.3f, 0.7f, 0.8f, 0.2f}));
    EXPECT_EQ(ReadText("debugdatain"),
              "Q[1]=0.000000   1-Q[1]=1.000000 \n"
              "Q[2]=0.600000   1-Q[2]=0.400000 \n"
              "Locus 1 : \n2 allele(s) \n0.300 0.800 \n0.700 0.200 \n\n");
  }
}

TEST(EstimatesLoader, FlaggedIndividualsLeftOutOfTheMean) {
  ScratchFolder folder;
  WriteText("geno_ests", "0.1\n0.2\n0.6\n0.3\n0.7\n0.8\n0.2\n");
  Loaded a = Sized(2, {2});
  USEPOPINFO = 1;
  a.Individual[1].PopFlag = 1;
  ChildResult run = Load(a);
  EXPECT_EQ(run.out, "Reading parameters from \"geno_ests\" ... \nDone. [ R=0.100000, Q=0.200000 ]\n");
}

TEST(EstimatesLoader, FrequencySumWarningWithIndicesFromZero) {
  ScratchFolder folder;
  // Locus 1 is fine; locus 2 population 1 sums to 0.999 in single precision.
  WriteText("geno_ests", "0.1\n0.5\n0.3 0.7 0.8 0.2\n0.2 0.3 0.5 0.333 0.333 0.333\n");
  Loaded a = Sized(1, {2, 3});
  ChildResult run = Load(a);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "Reading parameters from \"geno_ests\" ... \nDone. [ R=0.100000, Q=0.500000 ]\n"
            "\n\n Error importing parms at locus 1: sum of alleles freqs in pop 1 is 0.999000 \n");
  EXPECT_EQ(ReadText("debugdatain"),
            "Q[1]=0.500000   1-Q[1]=0.500000 \n"
            "Locus 1 : \n2 allele(s) \n0.300 0.800 \n0.700 0.200 \n\n"
            "Locus 2 : \n3 allele(s) \n0.200 0.333 \n0.300 0.333 \n0.500 0.333 \n\n");
}

TEST(EstimatesLoader, ShortOrDamagedFileStopsBeforeLoading) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"0.1\n0\n0.6\n0.3\n0.7\n0.8\n", "entry 7 of 7"},  // one frequency short
      {"0.5\n", "entry 2 of 7"},                         // only the jump rate
      {"0.1 0 0.6 0.3 0.7abc 0.8 0.2", "entry 6 of 7"},  // "0.7" scans, then "abc" does not
      {"", "entry 1 of 7"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    WriteText("geno_ests", c.text);
    Loaded a = Sized(2, {2});
    ChildResult run = Load(a);
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_EQ(run.out, std::string("Reading parameters from \"geno_ests\" ... \n"
                                   "\n\n Error importing parms from geno_ests: ") +
                           c.message +
                           " is missing or not a number.\n"
                           "\nExiting the program due to error(s) listed above.\n\n")
        << c.text;
    EXPECT_FALSE(FileExists("debugdatain"));
  }
}

TEST(EstimatesLoader, EntriesAfterTheLastAreIgnored) {
  ScratchFolder folder;
  WriteText("geno_ests", "0.1 0.4 0.6 0.3 0.7 0.8 0.2 extra words");
  Loaded a = Sized(2, {2});
  ChildResult run = Load(a);
  EXPECT_EQ(run.status, 0);
}

// Values out of range stop the load before the "Done." line, the first in
// file order deciding: r, the proportions, then the frequencies by locus,
// cluster and allele. The messages name the result file (the data file's
// name and "_f") and count from 1. Two individuals, loci of 2 and 2 alleles.
TEST(EstimatesLoader, ValuesOutOfRangeStop) {
  const std::string file = "\n\n The result file geno_f holds ";
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"-0.5 0.2 0.3  0.3 0.7 0.8 0.2  0.5 0.5 0.5 0.5",
       file + "a jump rate r of -0.500000: it must be zero or positive, and finite.\n"},
      {"inf 0.2 0.3  0.3 0.7 0.8 0.2  0.5 0.5 0.5 0.5",
       file + "a jump rate r of inf: it must be zero or positive, and finite.\n"},
      {"nan 0.2 0.3  0.3 0.7 0.8 0.2  0.5 0.5 0.5 0.5",
       file + "a jump rate r of nan: it must be zero or positive, and finite.\n"},
      // A bad proportion before a bad frequency; the second individual.
      {"0.1 0.2 -0.25  1.5 0.7 0.8 0.2  0.5 0.5 0.5 0.5",
       file + "a proportion of -0.250000 for individual 2: it must lie in [0, 1].\n"},
      {"0.1 nan 0.3  0.3 0.7 0.8 0.2  0.5 0.5 0.5 0.5",
       file + "a proportion of nan for individual 1: it must lie in [0, 1].\n"},
      // Locus 2, cluster 2 (its second allele).
      {"0.1 0.2 0.3  0.3 0.7 0.8 0.2  0.5 0.5 0.5 1.25",
       file + "a frequency of 1.250000 at locus 2, cluster 2: it must lie in [0, 1].\n"},
      {"0.1 0.2 0.3  0.3 0.7 -0.1 1.1  0.5 0.5 0.5 0.5",
       file + "a frequency of -0.100000 at locus 1, cluster 2: it must lie in [0, 1].\n"},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    WriteText("geno_ests", c.text);
    Loaded a = Sized(2, {2, 2});
    DATAFILE = "geno";
    ChildResult run = Load(a);
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_EQ(run.out, "Reading parameters from \"geno_ests\" ... \n" + c.message +
                           "\nExiting the program due to error(s) listed above.\n\n")
        << c.text;
  }
  // The ends of the ranges are allowed: r 0, proportions and frequencies 0
  // and 1.
  ScratchFolder folder;
  WriteText("geno_ests", "0 0 1  1 0 0 1  0.5 0.5 0.5 0.5");
  Loaded a = Sized(2, {2, 2});
  EXPECT_EQ(Load(a).status, 0);
}

TEST(EstimatesLoader, MissingFileStops) {
  ScratchFolder folder;
  Loaded a = Sized(2, {2});
  ChildResult run = Load(a);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Reading parameters from \"geno_ests\" ... \n\n\n Unable to open the file geno_ests.\n"
            "\nExiting the program due to error(s) listed above.\n\n");
}

// The result file's record against a data file of two individuals and two
// loci whose alleles first appear as 7, 3 (locus 1) and 1, 2 (locus 2).
TEST(EstimatesLoader, ResultFileCheckedAgainstTheDataFile) {
  const std::string head = "\n\n The result file geno_f does not match the data file: ";
  struct Case {
    const char* name;
    int tableLines;
    std::vector<std::vector<std::string>> codes;
    std::string message;  // empty: the file matches
  };
  const Case cases[] = {
      {"matching", 2, {{"7", "3"}, {"1", "2"}}, ""},
      // Codes are compared as integers.
      {"codes with a sign or leading zeros", 2, {{"+7", "03"}, {"1", "2"}}, ""},
      {"one individual short", 1, {{"7", "3"}, {"1", "2"}}, "it has 1 individuals, the data file 2."},
      {"a locus too many", 2, {{"7", "3"}, {"1", "2"}, {"1", "2"}}, "it has 3 loci, the data file 2."},
      // Individuals are compared before loci, loci before alleles.
      {"several differences", 3, {{"7"}}, "it has 3 individuals, the data file 2."},
      {"an allele line short", 2, {{"7", "3"}, {"1"}}, "locus 2 lists 1 alleles, the data file has 2."},
      {"an allele line too many", 2, {{"7", "3", "5"}, {"1", "2"}}, "locus 1 lists 3 alleles, the data file has 2."},
      {"swapped",
       2,
       {{"7", "3"}, {"2", "1"}},
       "locus 2 lists its alleles in the order 2,1, the data file in the order 1,2."},
      // A code that is no whole number matches no allele; it is shown as written.
      {"code with a fraction",
       2,
       {{"7.0", "3"}, {"1", "2"}},
       "locus 1 lists its alleles in the order 7.0,3, the data file in the order 7,3."},
      // The first locus that differs is reported, its count before its order.
      {"order at locus 1, count at locus 2",
       2,
       {{"3", "7"}, {"1"}},
       "locus 1 lists its alleles in the order 3,7, the data file in the order 7,3."},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    WriteText("geno_ests", "0.1\n0.2 0.6\n0.3 0.7 0.8 0.2\n0.5 0.5 0.5 0.5\n");
    Loaded a = Sized(2, {2, 2});
    const std::vector<int> translation = {7, 3, 1, 2};
    ResultContents source{"geno_f", c.tableLines, c.codes};
    ChildResult run = RunInChild([&] {
      ReadParameters("geno_ests", a.NumAlleles.data(), a.Q.data(), a.R.data(), a.P.data(), a.Individual.data(), &source,
                     translation.data());
    });
    const std::string reading = "Reading parameters from \"geno_ests\" ... \n";
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << c.name;
      EXPECT_EQ(run.out, reading + "Done. [ R=0.100000, Q=0.400000 ]\n") << c.name;
    } else {
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_EQ(run.out, reading + head + c.message + "\n\nExiting the program due to error(s) listed above.\n\n")
          << c.name;
      EXPECT_FALSE(FileExists("debugdatain")) << c.name;
    }
  }
}

}  // namespace
