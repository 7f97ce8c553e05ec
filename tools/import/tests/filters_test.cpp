// Markers that cannot be used are skipped with a count per reason and a
// list; thinning keeps one marker per map window.
#include <cmath>
#include <map>

#include "import_fixture.h"
#include "params/params.h"

namespace {

// Reasons listed in skipped.tsv, by marker.
std::map<std::string, std::string> SkippedReasons(const ImportTest& t) {
  std::map<std::string, std::string> reasons;
  auto rows = t.ReadTable("skipped.tsv");
  for (std::size_t k = 1; k < rows.size(); ++k) reasons[rows[k][0]] = rows[k].back();
  return reasons;
}

TEST_F(ImportTest, EachSkipReasonIsCountedAndListed) {
  const std::vector<VcfRecord> records = {
      {"1", 100, "multi", "A", "G,T", {"0|1", "1|2"}},
      {"1", 200, "dupA", "A", "G", {"0|1", "1|1"}},  // two records at one position:
      {"1", 200, "dupB", "A", "C", {"0|0", "0|1"}},  // neither can be trusted
      {"1", 300, "good1", "A", "G", {"0|1", "0|0"}},
      {"1", 400, "allRef", "A", "G", {"0|0", ".|."}},
      {"1", 500, "allAlt", "A", "G", {"1|1", "1|1"}},
      {"1", 600, "good2", "A", "G", {"1|1", "0|0"}},
      {"3", 100, "offMap", "A", "G", {"0|1", "1|0"}},
  };
  WriteVcf("in.vcf", VcfText({"A", "B"}, records));
  WriteFile("map.txt", "1 100 0\n1 1000 1\n");
  const std::string console = RunOk({"--vcf", Path("in.vcf"), "--map", Path("map.txt")});
  EXPECT_NE(console.find("Markers: 8 read, 0 outside the selection, 8 selected, 6 skipped:"), std::string::npos)
      << console;
  for (const char* line : {"         1  with more than two alleles\n", "         2  at a duplicate position\n",
                           "         1  not in the genetic map\n", "         2  monomorphic in the kept samples\n"})
    EXPECT_NE(console.find(line), std::string::npos) << line << console;

  const std::map<std::string, std::string> expected = {
      {"multi", "more than two alleles"},
      {"dupA", "duplicate position"},
      {"dupB", "duplicate position"},
      {"allRef", "monomorphic in the kept samples"},
      {"allAlt", "monomorphic in the kept samples"},
      {"offMap", "not in the genetic map"},
  };
  EXPECT_EQ(SkippedReasons(*this), expected);

  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  ASSERT_EQ(NUMLOCI, 2);
  EXPECT_EQ(back.MarkerNames, (std::vector<std::string>{"good1", "good2"}));
  // On a map of 1 cM per 900 bp from 100 bp, 300 bp lies at 2/9 cM and
  // 600 bp at 5/9 cM; positions are rounded to 1e-7 Morgans before they are
  // differenced (0.0022222 and 0.0055556), so the distance is 0.0033334.
  EXPECT_DOUBLE_EQ(back.MapDistances[1], 0.0033334);
}

// The allele-type filters run before the duplicate-position test, so a SNP
// that shares its position with a skipped indel is written; with
// --keep-indels the two conflict and neither is.
struct TypeCase {
  const char* Name;
  bool KeepIndels;
  std::map<std::string, std::string> Skipped;
  std::vector<std::string> Written;
  std::vector<const char*> Counts;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.Name; }

class AlleleTypes : public ImportTest, public ::testing::WithParamInterface<TypeCase> {};

const std::map<std::string, std::string> kAlwaysSkipped = {
    {"zero", "no base-pair position (0 or negative)"},
    {"del", "symbolic or '*' allele"},
    {"star", "symbolic or '*' allele"},
    {"alu", "symbolic or '*' allele"},
    {"copy", "exact copy of an earlier record"},
    {"clashA", "duplicate position"},
    {"clashB", "duplicate position"},
    {"multi", "more than two alleles"},
};

std::map<std::string, std::string> With(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
  base.insert(more.begin(), more.end());
  return base;
}

TEST_P(AlleleTypes, SkippedBeforeTheDuplicateTest) {
  const std::vector<VcfRecord> records = {
      {"1", 0, "zero", "A", "G", {"0|1", "1|1"}},
      // A skipped record's calls are never read: this haploid call is harmless.
      {"1", 100, "del", "A", "<DEL>", {"1", "0"}},
      {"1", 150, "star", "A", "*", {"0|1", "1|1"}},
      {"1", 200, "indel", "A", "AT", {"0|1", "0|0"}},
      {"1", 200, "snp", "A", "G", {"0|1", "1|1"}},
      {"1", 300, "alu", "A", "<DEL:ME:ALU>", {"0|1", "1|1"}},
      {"1", 400, "first", "C", "T", {"0|1", "1|1"}},
      {"1", 400, "copy", "C", "T", {"0|1", "1|1"}},
      {"1", 500, "clashA", "A", "G", {"0|1", "1|1"}},
      {"1", 500, "clashB", "A", "G", {"0|1", "0|1"}},
      {"1", 600, "multi", "A", "G,T", {"0|1", "1|0"}},
      {"1", 700, "last", "A", "G", {"0|1", "0|0"}},
  };
  WriteVcf("in.vcf", VcfText({"A", "B"}, records));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  if (GetParam().KeepIndels) args.push_back("--keep-indels");
  const std::string console = RunOk(args);
  for (const char* line : GetParam().Counts) EXPECT_NE(console.find(line), std::string::npos) << line << console;
  EXPECT_EQ(SkippedReasons(*this), GetParam().Skipped);
  ReadBack back = ReadOutput();
  EXPECT_EQ(back.MarkerNames, GetParam().Written);
}

INSTANTIATE_TEST_SUITE_P(
    Import, AlleleTypes,
    ::testing::Values(TypeCase{"SnpsOnly",
                               false,
                               With(kAlwaysSkipped, {{"indel", "not a SNP"}}),
                               {"snp", "first", "last"},
                               {"Markers: 12 read, 0 outside the selection, 12 selected, 9 skipped:\n",
                                "         3  with a symbolic or '*' allele\n", "         1  not SNPs",
                                "         1  at position 0", "         1  exact copies", "         2  at a duplicate"}},
                      TypeCase{"KeepIndels",
                               true,
                               With(kAlwaysSkipped, {{"indel", "duplicate position"}, {"snp", "duplicate position"}}),
                               {"first", "last"},
                               {"10 skipped:\n", "         4  at a duplicate position\n"}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ImportTest, MonomorphicMeansInTheKeptSamples) {
  // Only sample C carries the ALT allele; without it the marker is fixed.
  const std::vector<VcfRecord> records = {
      {"1", 100, "onlyC", "A", "G", {"0|0", "0|0", "0|1"}},
      {"1", 200, "all", "A", "G", {"0|1", "0|0", "0|1"}},
  };
  WriteVcf("in.vcf", VcfText({"A", "B", "C"}, records));
  WriteFile("keep.txt", "A\nB\n");
  RunOk({"--vcf", Path("in.vcf"), "--keep", Path("keep.txt")});
  EXPECT_EQ(SkippedReasons(*this), (std::map<std::string, std::string>{{"onlyC", "monomorphic in the kept samples"}}));
}

// Five markers at 1.0, 1.2, 1.4, 1.6 and 2.1 cM (1 cM per Mb), thinned to
// 0.5 cM. Samples R1, R2 and R3, R4 can be the two reference populations;
// by hand, the frequency of allele 2 differs between them by 0.5, 0.25, 1,
// 0.5 and 0.25 at the five markers.
struct ThinCase {
  const char* Name;
  const char* PopFile;  // empty: no population file
  std::vector<std::string> Kept;
};
void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.Name; }

class Thinning : public ImportTest, public ::testing::WithParamInterface<ThinCase> {};

TEST_P(Thinning, OneMarkerPerWindow) {
  const std::vector<VcfRecord> records = {
      {"1", 1000000, "m1", "A", "G", {"0|0", "0|0", "1|1", "0|0", "0|1"}},
      {"1", 1200000, "m2", "A", "G", {"0|0", "0|1", "0|1", "0|1", "0|0"}},
      {"1", 1400000, "m3", "A", "G", {"0|0", "0|0", "1|1", "1|1", "0|1"}},
      {"1", 1600000, "m4", "A", "G", {"0|0", "0|0", "1|1", "0|0", "1|1"}},
      {"1", 2100000, "m5", "A", "G", {"0|1", "0|0", "0|0", "0|0", "0|1"}},
  };
  WriteVcf("in.vcf", VcfText({"R1", "R2", "R3", "R4", "A1"}, records));
  std::vector<std::string> args = {"--vcf", Path("in.vcf"), "--thin", "0.5"};
  if (*GetParam().PopFile) {
    WriteFile("pop.txt", GetParam().PopFile);
    args.insert(args.end(), {"--pop", Path("pop.txt")});
  }
  const std::string console = RunOk(args);
  const std::size_t thinned = 5 - GetParam().Kept.size();
  EXPECT_NE(console.find("         " + std::to_string(thinned) + "  thinned to one per 0.5 cM"), std::string::npos)
      << console;
  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  EXPECT_EQ(back.MarkerNames, GetParam().Kept);
  for (const auto& [marker, reason] : SkippedReasons(*this)) EXPECT_EQ(reason, "thinned") << marker;
}

INSTANTIATE_TEST_SUITE_P(Import, Thinning,
                         ::testing::Values(
                             // The first of each window: m1 covers [1.0, 1.5); the next window
                             // starts at m4 (1.6) and holds it alone, since 2.1 is not below 2.1.
                             ThinCase{"FirstOfWindow", "", {"m1", "m4", "m5"}},
                             // m3 tells the references apart best in [1.0, 1.5); the next kept
                             // marker must lie 0.5 cM beyond it, so m4 goes too.
                             ThinCase{"MostInformative", "R1 1\nR2 1\nR3 2\nR4 2\n", {"m3", "m5"}},
                             ThinCase{"OneReferenceOnly", "R1 1\nR2 1\n", {"m1", "m4", "m5"}}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace

namespace {

TEST_F(ImportTest, WithoutAMapDistancesComeFromPositions) {
  // 1.5 Mb apart at 2 cM per Mb: 3 cM, that is 0.03 Morgans.
  WriteVcf("in.vcf", VcfText({"A", "B"}, {{"1", 500000, "rs1", "A", "G", {"0|1", "0|0"}},
                                          {"1", 2000000, "rs2", "A", "G", {"1|1", "0|1"}}}));
  const std::string console = RunOk({"--vcf", Path("in.vcf"), "--cm-per-mb", "2"});
  EXPECT_NE(console.find("Warning: no genetic map given (--map); map distances come from base-pair positions at 2 "
                         "cM per Mb"),
            std::string::npos)
      << console;
  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "");
  EXPECT_EQ(back.MapDistances, (std::vector<double>{-1, 0.03}));
  auto markers = ReadTable("markers.tsv");
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[1][7], "1.000000");
  EXPECT_EQ(markers[2][8], "physical");
}

}  // namespace

namespace {

// Dense markers draw a warning that suggests --thin; positions in Mb at the
// default 1 cM per Mb, so the spacings in cM are the differences.
struct DenseCase {
  const char* Name;
  std::vector<double> Mb;
  std::vector<std::string> Extra;
  const char* Warning;  // empty: no warning
};
void PrintTo(const DenseCase& c, std::ostream* os) { *os << c.Name; }

class DenseData : public ImportTest, public ::testing::WithParamInterface<DenseCase> {};

TEST_P(DenseData, WarnsWithAThinningHint) {
  std::vector<VcfRecord> records;
  for (std::size_t k = 0; k < GetParam().Mb.size(); ++k) {
    std::string id = "m";
    id += std::to_string(k + 1);
    records.push_back({"1", std::llround(GetParam().Mb[k] * 1e6), id, "A", "G", {"0|1", k % 2 ? "1|1" : "0|0"}});
  }
  WriteVcf("in.vcf", VcfText({"A", "B"}, records));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  args.insert(args.end(), GetParam().Extra.begin(), GetParam().Extra.end());
  const std::string console = RunOk(args);
  const std::string warning = GetParam().Warning;
  if (warning.empty()) {
    EXPECT_EQ(console.find("markers are dense"), std::string::npos) << console;
  } else {
    EXPECT_NE(console.find(warning), std::string::npos) << console;
    EXPECT_NE(console.find("--thin 0.5"), std::string::npos) << console;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Import, DenseData,
    ::testing::Values(
        // 0.001 cM apart: mean 0.001, every pair close.
        DenseCase{"Dense",
                  {1, 1.001, 1.002, 1.003},
                  {},
                  "Warning: the written markers are dense: their mean spacing is 0.001 cM and 100% of neighbouring "
                  "pairs"},
        DenseCase{"Sparse", {1, 2, 3, 4}, {}, ""},
        // Spacings 0.01, 0.01, 1.98: mean 0.667 cM, but 2 of 3 pairs close.
        DenseCase{"ManyClosePairs", {1, 1.01, 1.02, 3}, {}, "mean spacing is 0.667 cM and 67% of neighbouring"},
        // Spacings 0.01, 0.99, 1, 1: one pair in four is close, not more.
        DenseCase{"QuarterClose", {1, 1.01, 2, 3, 4}, {}, ""},
        // Below 0.2 cM on average although no pair is closer than 0.05.
        DenseCase{"MeanBelowLimit", {1, 1.1, 1.2, 1.3}, {}, "mean spacing is 0.1 cM and 0% of"},
        // Thinned to 0.5 cM, the dense markers leave one.
        DenseCase{"DenseThinned", {1, 1.001, 1.002, 1.003}, {"--thin", "0.5"}, ""}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace

namespace {

// The quality filters, with the counts and reasons worked out by hand in
// the comments of the cases.
struct QualityCase {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::string> Written;
  std::map<std::string, std::string> Skipped;
  std::vector<const char*> Console;
  int NumInds;
  const char* SkippedSamples;  // the text of samples_skipped.tsv
};
void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.Name; }

class QualityFilters : public ImportTest, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QualityFilters, CountAndListWhatTheyDrop) {
  const QualityCase& c = GetParam();
  const std::vector<VcfRecord> records = {
      {"1", 100, "p1", "A", "G", {"0|1", "0|1", "0|0", "0|0", ".|."}, "PASS"},
      {"1", 200, "p2", "A", "G", {"0|1", "1|1", "0|0", "0|1", ".|."}, "q10"},
      {"1", 300, "p3", "A", "G", {"0|1", ".|.", ".|.", "0|0", ".|."}},
      {"1", 400, "p4", "A", "G", {"0|0", "0|0", "0|0", "0|1", "1|1"}, "PASS"},
      {"1", 500, "p5", "A", "G", {"0|1", "1|0", "1|1", "0|0", ".|."}, "PASS"},
  };
  WriteVcf("in.vcf", VcfText({"A", "B", "C", "D", "E"}, records));
  std::vector<std::string> args = {"--vcf", Path("in.vcf")};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  const std::string console = RunOk(args);
  for (const char* line : c.Console) EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
  EXPECT_EQ(SkippedReasons(*this), c.Skipped);
  EXPECT_EQ(ReadFile(OutDir() + "/samples_skipped.tsv"),
            std::string("sample\tmissing_rate\treason\n") + c.SkippedSamples);
  ReadBack back = ReadOutput();
  EXPECT_EQ(NUMINDS, c.NumInds);
  EXPECT_EQ(back.MarkerNames, c.Written);
}

INSTANTIATE_TEST_SUITE_P(
    Import, QualityFilters,
    ::testing::Values(
        // --pass-only drops p2. Over p1, p3, p4, p5, E misses 3 of 4 (0.75 >
        // 0.5) and goes; B and C miss 1 of 4. Of the four left, p3 misses 2
        // (0.5 > 0.1); p1 and p5 miss none only because E went first. p4 has
        // 1 ALT copy in 8 (0.125 < 0.2); p1 has 2 in 8, p5 4 in 8.
        QualityCase{"AllFilters",
                    {"--pass-only", "--mind", "0.5", "--geno", "0.1", "--maf", "0.2"},
                    {"p1", "p5"},
                    {{"p2", "FILTER not PASS"},
                     {"p3", "missing rate above --geno"},
                     {"p4", "minor allele frequency below --maf"}},
                    {"Samples: 1 of 5 dropped for a missing rate above 0.5 (--mind)",
                     "         1  with a FILTER other than PASS (--pass-only)\n",
                     "         1  missing in more than 10% of the kept samples (--geno 0.1)\n",
                     "         1  with a minor allele frequency below 0.2 (--maf)\n"},
                    4,
                    "E\t0.750000\tmissing rate above --mind\n"},
        // With E kept, every marker but p4 misses more than 1 sample in 10.
        QualityCase{"GenoWithoutMind",
                    {"--geno", "0.1"},
                    {"p4"},
                    {{"p1", "missing rate above --geno"},
                     {"p2", "missing rate above --geno"},
                     {"p3", "missing rate above --geno"},
                     {"p5", "missing rate above --geno"}},
                    {"         4  missing in more than 10% of the kept samples (--geno 0.1)\n"},
                    5,
                    ""},
        QualityCase{"NoFilters",
                    {},
                    {"p1", "p2", "p3", "p4", "p5"},
                    {},
                    {"Note: 1 written marker has a FILTER other than PASS; --pass-only skips such records."},
                    5,
                    ""}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
