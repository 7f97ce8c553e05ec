/*
 * Checks the startup banner and the parameter checks byte for byte. The checks are driven by one
 * table: each case starts from the preset globals with MAXPOPS 2, applies its own changes and
 * names the exact text expected. Cases that let the run continue are checked in this process by
 * capturing stdout, while fatal ones end the process and so run as death tests. Both tests walk
 * the whole table and skip the other's cases, so a new row needs only the right fatal flag to be
 * picked up.
 */
#include "vendalor/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "params/params.h"
#include "test_support.h"

namespace {

TEST(WelcomeTest, Banner) {
  std::FILE* f = std::tmpfile();
  Welcome(f);
  // Reading must start from the beginning, and a stream just written to needs repositioning before
  // it may be read.
  std::rewind(f);
  std::string text;
  // An int, not a char, so that EOF stays distinct from every byte value.
  int c;
  while ((c = std::getc(f)) != EOF) text.push_back(static_cast<char>(c));
  std::fclose(f);
  const std::string dashes(61, '-');
  std::string expected = "\n\n";
  expected += dashes + "\n";
  expected += "  Vendalor 1.0 (September 2004) \n";
  expected += "  Software for Mapping by Admixture Linkage Disequilibrium  \n";
  expected += dashes + "\n";
  expected += "\n\n";
  EXPECT_EQ(text, expected);
}

// Compared exactly, so the spaces before the line breaks count. There is no constant for rule 10,
// whose cases expect the text of rule 4.
const char* const kRule1 = " USEPOPINFO does not work for ploidy >2\n";
const char* const kRule2 = "phase info is only applicable to diploid data!! \n";
const char* const kRule3 = "You need to specify a phase model using the parameter MARKOVPHASE!! \n";
const char* const kRule4 = "unphased data only permitted for diploids!! \n";
const char* const kRule5 = "please choose the LINKAGE option or the NOADMIX option, but not both \n";
const char* const kRule6 =
    "Warning!, choosing both INFERLAMBDA and FREQSCORR parameters may leave the computer with insufficient "
    "information to estimate either parameter accurately \n";
// No line break at the end: the closing line printed on exit follows directly.
const char* const kRule7 = "You are only allowed to have NONPOLYMORPHICMARKERS >0 if you also have MARKERNAMES";
const char* const kRule8 = "SITEBYSITE is not currently implemented for no-linkage model\n";
const char* const kRule9 = "The ADMBURNIN should finish before the BURNIN!! \n";
const char* const kRule11 = "\n\nThis version of Vendalor could only handle MAXPOPS=2 case\n\n";

std::string McrepsWarning(int reps) {
  return "Warning: MCREPS is " + std::to_string(reps) +
         "; the bootstrap needs at least 2 replicates, so the null variances and every statistic will not be "
         "numbers.\n";
}

struct Combination {
  const char* name;
  void (*set)();  // applied after the defaults and MAXPOPS 2
  // For a fatal case this leaves out kKillLine, which the death test appends.
  std::string output;
  bool fatal;
};

const Combination kCombinations[] = {
    {"defaults", [] {}, "", false},
    {"MAXPOPS left unset", [] { MAXPOPS = -1; }, "", false},
    {"MAXPOPS negative", [] { MAXPOPS = -2; }, "", false},
    {"rule 1",
     [] {
       LINES = 3;
       USEPOPINFO = 1;
     },
     kRule1, true},
    {"rule 1 needs USEPOPINFO 1",
     [] {
       LINES = 3;
       USEPOPINFO = 2;
     },
     "", false},
    {"rule 2",
     [] {
       LINES = 1;
       PHASEINFO = 1;
     },
     kRule2, true},
    {"rule 2 any non-zero",
     [] {
       LINES = 4;
       PHASEINFO = -1;
     },
     kRule2, true},
    {"rule 3",
     [] {
       LINKAGE = 1;
       PHASED = 0;
       PHASEINFO = 1;
     },
     kRule3, true},
    {"rule 3 needs PHASEINFO 1",
     [] {
       LINKAGE = 1;
       PHASED = 0;
       PHASEINFO = 2;
     },
     "", false},
    {"rule 3 with a phase model",
     [] {
       LINKAGE = 1;
       PHASED = 0;
       PHASEINFO = 1;
       // Zero counts as a chosen phase model; the case above leaves the preset in place and is
       // stopped.
       MARKOVPHASE = 0;
     },
     "", false},
    {"rule 4",
     [] {
       LINKAGE = 1;
       PHASED = 0;
       LINES = 3;
     },
     kRule4, true},
    {"rule 5",
     [] {
       LINKAGE = 1;
       NOADMIX = 1;
     },
     kRule5, true},
    {"rule 6 warns", [] { FREQSCORR = 1; }, kRule6, false},
    {"rule 6 needs INFERLAMBDA",
     [] {
       FREQSCORR = 1;
       INFERLAMBDA = 0;
     },
     "", false},
    {"rule 7", [] { NONPOLYMORPHICMARKERS = 3; }, kRule7, true},
    {"rule 7 with marker names",
     [] {
       NONPOLYMORPHICMARKERS = 3;
       MARKERNAMES = 1;
     },
     "", false},
    {"rule 8 warns", [] { SITEBYSITE = 1; }, kRule8, false},
    {"rule 8 needs no linkage",
     [] {
       SITEBYSITE = 1;
       LINKAGE = 1;
     },
     "", false},
    {"rule 9 equal counts",
     [] {
       LINKAGE = 1;
       // ADMBURNIN keeps its preset here, so only BURNIN moves the comparison.
       BURNIN = 2500;
     },
     kRule9, true},
    {"rule 9 with NOADMIX",
     [] {
       NOADMIX = 1;
       BURNIN = 2000;
     },
     kRule9, true},
    {"rule 9 default counts", [] { LINKAGE = 1; }, "", false},
    {"rule 9 needs a model", [] { BURNIN = 0; }, "", false},
    {"rule 10 three copies",
     [] {
       // LINKAGE stays at its preset, unlike in the rule 4 case, yet the same message is expected.
       PHASED = 0;
       LINES = 3;
     },
     kRule4, true},
    {"rule 10 one copy",
     [] {
       PHASED = 0;
       LINES = 1;
     },
     kRule4, true},
    {"rule 11 zero", [] { MAXPOPS = 0; }, kRule11, true},
    {"rule 11 one", [] { MAXPOPS = 1; }, kRule11, true},
    {"rule 11 three", [] { MAXPOPS = 3; }, kRule11, true},
    {"first fatal rule only",
     [] {
       // These values meet the conditions of rules 4 and 5 together; only the text of rule 4 may
       // appear, since the first fatal rule exits.
       LINKAGE = 1;
       NOADMIX = 1;
       LINES = 3;
       PHASED = 0;
     },
     kRule4, true},
    {"MCREPS 2 is enough", [] { MCREPS = 2; }, "", false},
    {"MCREPS 1 warns", [] { MCREPS = 1; }, McrepsWarning(1), false},
    {"MCREPS 0 warns", [] { MCREPS = 0; }, McrepsWarning(0), false},
    {"MCREPS negative warns", [] { MCREPS = -5; }, McrepsWarning(-5), false},
    {"MCREPS warned after the other warnings",
     [] {
       FREQSCORR = 1;
       MCREPS = 0;
     },
     std::string(kRule6) + McrepsWarning(0), false},
    {"no MCREPS warning after a fatal rule",
     [] {
       MAXPOPS = 3;
       MCREPS = 0;
     },
     kRule11, true},
    {"warnings before a fatal rule",
     [] {
       // Warnings do not stop the checks, so both texts come out in rule order before the fatal
       // one.
       FREQSCORR = 1;
       SITEBYSITE = 1;
       MAXPOPS = 3;
     },
     std::string(kRule6) + kRule8 + kRule11, true},
};

TEST(CheckParamCombinationsTest, RulesThatLetTheRunGoOn) {
  for (const Combination& k : kCombinations) {
    if (k.fatal) continue;
    // The parameters are globals, so without this reset the changes of one case would leak into
    // the next.
    PresetValues();
    // Set before k.set(), so that the MAXPOPS cases can override it.
    MAXPOPS = 2;
    k.set();
    // Taken before the call, which may clear it: SITEBYSITE 1 alone must end as 0, but with
    // LINKAGE 1 it must still be 1.
    const int sitebysite = SITEBYSITE;
    testing::internal::CaptureStdout();
    CheckParamCombinations();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.output) << k.name;
    // Only the warning of rule 8 changes a parameter.
    EXPECT_EQ(SITEBYSITE, k.output == kRule8 ? 0 : sitebysite) << k.name;
  }
}

TEST(CheckParamCombinationsDeathTest, FatalRules) {
  for (const Combination& k : kCombinations) {
    if (!k.fatal) continue;
    PresetValues();
    MAXPOPS = 2;
    k.set();
    // The statement runs in a child process, so the exit does not end the test program. Death
    // tests match only stderr, hence stdout is redirected there, after a flush that keeps earlier
    // buffered text out of the match.
    EXPECT_EXIT(
        {
          std::fflush(stdout);
          dup2(STDERR_FILENO, STDOUT_FILENO);
          CheckParamCombinations();
        },
        ::testing::ExitedWithCode(1), Exactly(k.output + kKillLine))
        << k.name;
  }
}

}  // namespace
