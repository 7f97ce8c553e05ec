// Half calls (one allele missing) are counted per sample and marker and
// written as missing for both copies, or with --keep-half-calls as the one
// called copy.
#include "import_fixture.h"
#include "params/params.h"

namespace {

struct HalfCallCase {
  const char* Name;
  bool Keep;
  // Codes of sample A at the first marker and of sample B at the second,
  // copy 1 then copy 2.
  int A1, A2, B1, B2;
  const char* Note;
};
void PrintTo(const HalfCallCase& c, std::ostream* os) { *os << c.Name; }

class HalfCalls : public ImportTest, public ::testing::WithParamInterface<HalfCallCase> {};

TEST_P(HalfCalls, CountedAndWrittenAsChosen) {
  const HalfCallCase& c = GetParam();
  // Every full heterozygote is phased; the unphased half call "0/." says
  // nothing about phase, so the data stay phased.
  const std::vector<VcfRecord> records = {
      {"1", 100, "m1", "A", "G", {".|1", "0|1", "1|1"}},
      {"1",
       200,
       "m2",
       "A",
       "G",
       {
           "1|0",
           "0/.",
           "1|.",
       }},
      {"1", 300, "m3", "A", "G", {"1|0", "0|0", "1|1"}},
  };
  WriteVcf("in.vcf", VcfText({"A", "B", "C"}, records));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  if (c.Keep) args.push_back("--keep-half-calls");
  const std::string console = RunOk(args);
  EXPECT_NE(console.find(c.Note), std::string::npos) << console;
  ReadBack back = ReadOutput();
  EXPECT_EQ(PHASED, 1);
  EXPECT_EQ(back.Genotypes[GenoIndex(0, 0, 0)], c.A1);
  EXPECT_EQ(back.Genotypes[GenoIndex(0, 1, 0)], c.A2);
  EXPECT_EQ(back.Genotypes[GenoIndex(1, 0, 1)], c.B1);
  EXPECT_EQ(back.Genotypes[GenoIndex(1, 1, 1)], c.B2);
  // By hand: A has one half call (m1), B one (m2), C one (m2); m1 holds
  // one, m2 two, m3 none.
  auto samples = ReadTable("samples.tsv");
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].back(), "half_calls");
  EXPECT_EQ(samples[1].back(), "1");
  EXPECT_EQ(samples[2].back(), "1");
  EXPECT_EQ(samples[3].back(), "1");
  auto markers = ReadTable("markers.tsv");
  ASSERT_EQ(markers.size(), 4u);
  EXPECT_EQ(markers[0].back(), "half_calls");
  EXPECT_EQ(markers[1].back(), "1");
  EXPECT_EQ(markers[2].back(), "2");
  EXPECT_EQ(markers[3].back(), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Import, HalfCalls,
    ::testing::Values(HalfCallCase{"BothMissing", false, -9, -9, -9, -9,
                                   "Note: 3 half calls (one allele missing, as in ./1) in 2 written markers; both "
                                   "copies are written as missing"},
                      HalfCallCase{"CalledCopyKept", true, -9, 2, 1, -9,
                                   "Note: 3 half calls (one allele missing, as in ./1) in 2 written markers; the "
                                   "called copy is kept"}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
