/*
 * Runs Initialization and CheckPopPriors on a tiny hand-made sample and compares console text,
 * random draws consumed and resulting arrays with values worked out here. The run parameters are
 * globals, so they must be set before the arrays are sized from them, usually by SmallSample ahead
 * of MakeState. Draws are checked by seeding the random source alike twice, once to take the
 * expected number by hand and once for the code under test, after which both states must agree.
 * Checks that end the process run as death tests.
 */
#include "vendalor/init.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "params/params.h"
#include "ran/ran.h"
#include "test_support.h"

namespace {

// Death tests look at standard error; the program writes to standard output.
void StdoutToStderr() {
  // Text still buffered must leave through the old descriptor first; flushed after the switch, it
  // would land in standard error and spoil an exact match.
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Four diploid individuals at three loci, two alleles (codes 1 and 2),
// missing code -9:
//   individual 1: population 1, nothing missing (6 entries present);
//   individual 2: population 0, one entry missing (5 present);
//   individual 3: population 3, everything missing (0 present);
//   individual 4: population 2, two entries missing (4 present).
const std::vector<int> kCodes = {
    1,  2,  1,  2,  2,  1,   // individual 1, copies 0 and 1
    2,  2,  1,  1,  -9, 2,   // individual 2
    -9, -9, -9, -9, -9, -9,  // individual 3
    1,  -9, 2,  2,  1,  -9,  // individual 4
};
// With MAXPOPS 2 the values 1 and 2 are usable, while 0 and 3 fall just outside either end of the
// range.
const std::vector<int> kPopulations = {1, 0, 3, 2};

// Genotypes starts as a fresh copy of kCodes because Initialization recodes it in place; a state
// that has been through one run can't serve as input for another.
struct InitState {
  std::vector<int> Genotypes = kCodes;
  std::vector<IndividualRecord> Individual;
  std::vector<int> Translation, NumAlleles, SimAncestry;
  std::vector<double> PhaseInfo;
};

void SmallSample() {
  // Presets come first, since they would overwrite the sizes below. Those must agree with kCodes:
  // 4 individuals x 2 lines x 3 loci = 24 codes.
  PresetValues();
  NUMINDS = 4;
  LINES = 2;
  NUMLOCI = 3;
  MAXPOPS = 2;
  MAXALLELES = 2;
  LABEL = POPFLAG = PHENOTYPE = 0;
  POPDATA = 1;
  EXTRACOLS = 0;
}

// Sizes come from the current globals, so the parameters must be set before the call, and both
// arguments need at least NUMINDS entries.
InitState MakeState(const std::vector<int>& populations, const std::vector<int>& flags) {
  InitState s;
  s.Individual.resize(NUMINDS);
  for (int i = 0; i < NUMINDS; ++i) {
    s.Individual[i].Population = populations[i];
    s.Individual[i].PopFlag = flags[i];
  }
  s.Translation.assign(NUMLOCI * MAXALLELES, 0);
  s.NumAlleles.assign(NUMLOCI, 0);
  s.SimAncestry.assign(kCodes.size(), 0);
  s.PhaseInfo.assign(NUMINDS * NUMLOCI, 0.0);
  return s;
}

std::string RunInitialization(InitState& s) {
  testing::internal::CaptureStdout();
  Initialization(s.Genotypes.data(), s.Individual.data(), s.Translation.data(), s.NumAlleles.data(),
                 s.SimAncestry.data(), s.PhaseInfo.data());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The starting ancestry one fill gives, with `draws` supplying the random
// populations in order: -9 where missing, p - 1 for an individual whose
// population is used and in range, otherwise the next draw.
std::vector<int> ExpectedFill(const std::vector<int>& populations, bool usePopulations, const std::vector<int>& draws,
                              std::size_t& next) {
  // `next` is left where the fill stopped, so a second call continues in the same draws; at()
  // throws if more are needed than were supplied.
  std::vector<int> fill;
  for (int i = 0; i < NUMINDS; ++i)
    for (int e = 0; e < LINES * NUMLOCI; ++e) {
      // Entries run through copy 0's loci, then copy 1's. Individual 2's missing entry is i = 1, e
      // = 4, so index 1 * 6 + 4 = 10.
      const int code = kCodes[i * LINES * NUMLOCI + e];
      const int p = populations[i];
      // Missing is tested before the population, so such an entry uses no draw: individual 3 has
      // an unusable population yet takes none.
      if (code == -9)
        fill.push_back(-9);
      else if (usePopulations && p >= 1 && p <= MAXPOPS)
        fill.push_back(p - 1);
      else
        fill.push_back(draws.at(next++));
    }
  return fill;
}

// The range in the text is fixed at {1..2}, so this fits runs with MAXPOPS 2 only. The plural
// stays even for one individual.
std::string Unplaced(int n) {
  return "WARNING: unable to initialize " + std::to_string(n) +
         " individuals to the predefined\n"
         "populations because their population names were not in the range\n"
         "{1..2}.  These individuals were initialized at random.\n";
}

// `ind` counts from 1: PriorIgnored(2, 0) is about kPopulations[1].
std::string PriorIgnored(int ind, int population) {
  return "Warning: population prior for individual " + std::to_string(ind) + " is " + std::to_string(population) +
         ", which is not\n"
         "  in the range 1..2.  Population prior for this individual will\n"
         "  be ignored\n";
}

TEST(Initialization, DrawsOnePopulationPerRandomEntryInLoopOrder) {
  struct Case {
    const char* name;
    int startAtPopInfo, usePopInfo, popData, popFlag;
    std::vector<int> populations, flags;
    int draws;  // RandomInteger calls expected in all
    std::string output;
    std::vector<int> flagsAfter;
  };
  const std::string kUsing = "USING GIVEN POPULATION INFO TO SET INITIAL CONDITION\n";
  const std::vector<Case> cases = {
      {"defaults: every present entry drawn", 0, 0, 1, 0, kPopulations, {0, 0, 0, 0}, 15, "", {0, 0, 0, 0}},
      {"start at population info without population data",
       1,
       0,
       0,
       0,
       kPopulations,
       {0, 0, 0, 0},
       15,
       "Starting from a random configuration because POP=0\n",
       {0, 0, 0, 0}},
      // Individual 3 is out of range too, but has nothing to draw and is not
      // counted.
      {"start at population info", 1, 0, 1, 0, kPopulations, {0, 0, 0, 0}, 5, kUsing + Unplaced(1), {0, 0, 0, 0}},
      {"start at population info, every population in range",
       1,
       0,
       1,
       0,
       {1, 2, 2, 1},
       {0, 0, 0, 0},
       0,
       kUsing,
       {0, 0, 0, 0}},
      // Flags decide the warnings, not the draws of the second fill.
      {"population info used, flags given",
       0,
       1,
       1,
       1,
       kPopulations,
       {1, 1, 0, 1},
       15 + 5,
       PriorIgnored(2, 0),
       {1, 0, 0, 1}},
      {"population info used without flags, starting from it",
       1,
       1,
       1,
       0,
       kPopulations,
       {0, 0, 0, 0},
       5 + 5,
       kUsing + Unplaced(1) + PriorIgnored(2, 0) + PriorIgnored(3, 3),
       {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to precede the four options, as it resets the parameters and sets POPDATA and POPFLAG
    // itself.
    SmallSample();
    STARTATPOPINFO = c.startAtPopInfo;
    USEPOPINFO = c.usePopInfo;
    POPDATA = c.popData;
    POPFLAG = c.popFlag;
    InitState s = MakeState(c.populations, c.flags);

    SeedSource(1);
    std::vector<int> draws;
    // Splitting at 16384 turns a draw into population 0 or 1, which suits MAXPOPS 2 only.
    for (int d = 0; d < c.draws; ++d) draws.push_back(NextInteger() >= 16384 ? 1 : 0);
    // A single draw too many or too few in Initialization would leave the source in a different
    // state from this one.
    const uint32_t expectedState = SourceState();

    SeedSource(1);
    EXPECT_EQ(RunInitialization(s), c.output);
    EXPECT_EQ(SourceState(), expectedState);

    // The last fill decides the starting ancestry.
    std::size_t next = 0;
    // With population info in use this first fill is thrown away, but it must still be computed to
    // advance `next`: in the flags case it uses draws 0 to 14, and the second fill begins at 15.
    std::vector<int> expected = ExpectedFill(c.populations, c.startAtPopInfo != 0 && c.popData != 0, draws, next);
    if (c.usePopInfo != 0) expected = ExpectedFill(c.populations, true, draws, next);
    // Ties the hand-written count in the table to the number of draws the expected fills really
    // used.
    EXPECT_EQ(next, draws.size());
    EXPECT_EQ(s.SimAncestry, expected);
    for (int i = 0; i < NUMINDS; ++i) EXPECT_EQ(s.Individual[i].PopFlag, c.flagsAfter[i]) << "individual " << i;

    // Without an array for the states (the program's way): the same console
    // text, and the source moved past the same draws without making them.
    InitState t = MakeState(c.populations, c.flags);
    // Reseeding puts the source back at the same start, and `t` is a new state because the first
    // run already recoded the genotypes in `s`.
    SeedSource(1);
    testing::internal::CaptureStdout();
    Initialization(t.Genotypes.data(), t.Individual.data(), t.Translation.data(), t.NumAlleles.data(), nullptr,
                   t.PhaseInfo.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(SourceState(), expectedState);
  }
}

TEST(Initialization, RecodesBeforeDrawing) {
  SmallSample();
  InitState s = MakeState(kPopulations, {0, 0, 0, 0});
  RunInitialization(s);
  EXPECT_EQ(MISSING, -9);
  // Locus 1 shows its second allele only in the last individual's copy 1, so the count of 2 there
  // needs the whole sample to be scanned.
  EXPECT_EQ(s.NumAlleles, (std::vector<int>{2, 2, 2}));
  // Locus 0 meets 1 first, locus 1 meets 2 first, locus 2 meets 1 first.
  EXPECT_EQ(s.Translation, (std::vector<int>{1, 2, 2, 1, 1, 2}));
  // Codes become their position in the locus's row of Translation: code 2 is 0 at locus 1 (entry
  // 1), where it was met first, but 1 at locus 0 (entry 3).
  EXPECT_EQ(s.Genotypes[0], 0);
  EXPECT_EQ(s.Genotypes[1], 0);
  EXPECT_EQ(s.Genotypes[3], 1);
}

TEST(Initialization, RecodedMissingValueMarksMissingAncestry) {
  // MISSING 0 becomes -9 in recoding; an allele coded -9 is an allele.
  PresetValues();
  NUMINDS = 1;
  LINES = 2;
  NUMLOCI = 2;
  MAXPOPS = 2;
  MAXALLELES = 2;
  MISSING = 0;
  // Copy 0 holds 0 and -9, copy 1 holds 5 and 0, so each locus has one missing entry and one
  // allele.
  std::vector<int> genotypes = {0, -9, 5, 0};
  std::vector<IndividualRecord> individual(1);
  // The ancestry starts at 7, so a -9 found afterwards must have been written by the call.
  std::vector<int> translation(4), numAlleles(2), simAncestry(4, 7);
  std::vector<double> phase(2);
  // Two entries are present: two draws.
  SeedSource(1);
  NextInteger();
  NextInteger();
  const uint32_t afterTwo = SourceState();
  SeedSource(1);
  Initialization(genotypes.data(), individual.data(), translation.data(), numAlleles.data(), simAncestry.data(),
                 phase.data());
  EXPECT_EQ(SourceState(), afterTwo);
  // Both alleles are now 0, the old missing code. Comparing recoded genotypes with the old code
  // would mark entries 1 and 2 missing instead of 0 and 3.
  EXPECT_EQ(genotypes, (std::vector<int>{-9, 0, 0, -9}));
  EXPECT_EQ(simAncestry[0], -9);
  EXPECT_EQ(simAncestry[3], -9);
  EXPECT_NE(simAncestry[1], -9);
  EXPECT_NE(simAncestry[2], -9);
}

TEST(Initialization, PhaseInformationOfUnphasedData) {
  struct Case {
    int phased, phaseInfo, linkage;
    bool reset;  // 0.5 everywhere afterwards, else as read
  };
  // The listed cases amount to: reset when PHASED is 0 and either PHASEINFO is 0 or LINKAGE is 1.
  const std::vector<Case> cases = {
      {0, 0, 0, true}, {0, 0, 1, true}, {0, 1, 1, true}, {0, 1, 0, false}, {1, 0, 0, false}, {1, 0, 1, false},
  };
  // Twelve values, one for each of 4 individuals at 3 loci; all but one differ from 0.5, so a
  // reset can't pass for unchanged data.
  const std::vector<double> read = {0.0, 1.0, 0.25, 0.75, 0.5, 0.125, 0.0, 1.0, 0.3, 0.9, 0.0, 0.6};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PHASED " << c.phased << " PHASEINFO " << c.phaseInfo << " LINKAGE "
                                    << c.linkage);
    SmallSample();
    PHASED = c.phased;
    PHASEINFO = c.phaseInfo;
    LINKAGE = c.linkage;
    InitState s = MakeState(kPopulations, {0, 0, 0, 0});
    s.PhaseInfo = read;
    RunInitialization(s);
    EXPECT_EQ(s.PhaseInfo, c.reset ? std::vector<double>(read.size(), 0.5) : read);
  }
}

TEST(CheckPopPriors, MigrationPriorAndPopulationDataAreRequired) {
  struct Case {
    double migrPrior;
    int popData;
    std::string output;  // empty when the check passes
  };
  const std::string noPopData = "Can't apply USEPOPINFO because no POPDATA in input data file\n";
  // The first case breaks both rules and expects only the MIGRPRIOR message, which fixes the order
  // of the checks. The passing cases show that 0.0 and 1.0 are themselves allowed.
  const std::vector<Case> cases = {
      {1.5, 0, "MIGRPRIOR (which is currently set to 1.500) must be in the range [0.0, 1.0]\n"},
      {-0.1, 1, "MIGRPRIOR (which is currently set to -0.100) must be in the range [0.0, 1.0]\n"},
      {0.05, 0, noPopData},
      {0.0, 0, noPopData},
      {1.0, 1, ""},
      {0.0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.migrPrior);
    SmallSample();
    MIGRPRIOR = c.migrPrior;
    POPDATA = c.popData;
    POPFLAG = 1;
    std::vector<IndividualRecord> individual(NUMINDS);
    // Population 1 is in range for everyone, so no warning about an ignored prior can mix with the
    // expected text.
    for (IndividualRecord& r : individual) r.Population = 1;
    if (c.output.empty()) {
      testing::internal::CaptureStdout();
      CheckPopPriors(individual.data());
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    } else {
      // The statement runs in a child process, so its exit with code 1 leaves this test running.
      // Eq compares the child's whole standard error, hence the redirect inside the block.
      EXPECT_EXIT(
          {
            StdoutToStderr();
            CheckPopPriors(individual.data());
          },
          testing::ExitedWithCode(1), testing::Eq(c.output + kKillLine));
    }
  }
}

TEST(CheckPopPriors, MigrationPriorIsNotCheckedWithoutPopulationInfo) {
  SmallSample();
  // This value makes CheckPopPriors exit, so getting back from Initialization with no output shows
  // that the check was not reached.
  MIGRPRIOR = 1.5;
  InitState s = MakeState(kPopulations, {0, 0, 0, 0});
  EXPECT_EQ(RunInitialization(s), "");
}

}  // namespace
