// The written data file, read by the program's own reader, holds the
// genotypes of the input, for every input format, phased and unphased.
#include <cstdlib>

#include "import_fixture.h"
#include "params/params.h"

namespace {

const std::vector<std::string> kSamples = {"NA00001", "NA00002", "a_rather_long_sample_id", "S4"};

// Five markers on two chromosomes; calls of the four samples written with
// '|'; the unphased inputs use the same calls with '/'.
struct MarkerCalls {
  const char* Chrom;
  long long Pos;
  const char* Id;
  const char* Ref;
  const char* Alt;
  std::vector<std::string> Calls;
};
const std::vector<MarkerCalls> kMarkers = {
    {"1", 1000, "rs1", "A", "G", {"0|1", "1|1", "0|0", ".|."}},
    {"1", 2000, "rs2", "C", "T", {"1|0", "0|1", "0|0", "1|1"}},
    {"1", 4000, "a_very_long_marker_id_x", "A", "C", {"0|0", "0|1", "1|0", "0|0"}},
    {"2", 300, "rs4", "G", "A", {"1|1", "0|0", "0|1", "1|0"}},
    {"2", 700, ".", "T", "C", {"0|1", "0|0", "1|1", "0|0"}},
};

// By hand: chromosome 1 runs from 0 cM at 1000 bp to 2 cM at 5000 bp, so
// 2000 bp is at 0.5 cM and 4000 bp at 1.5 cM; chromosome 2 from 1 cM at
// 100 bp to 3 cM at 500 bp, so 300 bp is at 2 cM and 700 bp, beyond the last
// point, at 4 cM. In Morgans between neighbours:
const std::vector<double> kDistances = {-1, 0.005, 0.01, -1, 0.02};
const std::vector<std::string> kNames = {"rs1", "rs2", "a_very_long_~3", "rs4", "2:700"};
const char* const kMapTable = "chrom bp cM\n1 1000 0\n1 5000 2\n2 100 1\n2 500 3\n";

// Phenotypes 1, 0, 1, unknown; population codes 3, 1, 3, 2.
const std::vector<int> kPhenotypes = {1, 0, 1, -9};
const std::vector<int> kPopulations = {3, 1, 3, 2};

enum InputKind { kVcfText, kVcfBgzip, kBcf, kPlink };
struct ReadBackCase {
  const char* Name;
  InputKind Kind;
  bool Phased;
};
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.Name; }

// Allele code of one character of a call: REF 1, ALT 2, '.' missing.
int CodeOf(char c) { return c == '.' ? -9 : c - '0' + 1; }

class ReaderAgreement : public ImportTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReaderAgreement, SameGenotypesNamesAndDistances) {
  const ReadBackCase& c = GetParam();
  WriteFile("map.txt", kMapTable);
  std::vector<std::string> args = {"--map", Path("map.txt")};
  if (c.Kind == kPlink) {
    std::vector<PlinkMarker> markers;
    for (const MarkerCalls& m : kMarkers) {
      PlinkMarker p{m.Chrom, std::string(m.Id) == "." ? "2:700" : m.Id, m.Pos, m.Ref, m.Alt, {}};
      for (const std::string& call : m.Calls) {
        int alt = (call[0] == '1') + (call[2] == '1');
        p.Calls.push_back(call[0] == '.' ? "00" : alt == 0 ? "11" : alt == 1 ? "12" : "22");
      }
      markers.push_back(p);
    }
    // .fam phenotypes in PLINK's coding: 2 case, 1 control, 0 unknown.
    WritePlink("set",
               {"F1 NA00001 0 0 1 2", "F2 NA00002 0 0 2 1", "F3 a_rather_long_sample_id 0 0 1 2", "F4 S4 0 0 2 0"},
               markers);
    args.insert(args.end(), {"--bfile", Path("set")});
  } else {
    std::vector<VcfRecord> records;
    for (const MarkerCalls& m : kMarkers) {
      VcfRecord r{m.Chrom, m.Pos, m.Id, m.Ref, m.Alt, m.Calls};
      if (!c.Phased)
        for (std::string& call : r.Calls) call[1] = '/';
      records.push_back(r);
    }
    const char* mode = c.Kind == kVcfBgzip ? "wz" : c.Kind == kBcf ? "wb" : nullptr;
    const std::string name = c.Kind == kVcfBgzip ? "in.vcf.gz" : c.Kind == kBcf ? "in.bcf" : "in.vcf";
    WriteVcf(name, VcfText(kSamples, records), mode);
    WriteFile("pheno.txt", "NA00001 1\nNA00002 0\na_rather_long_sample_id 1\n");
    args.insert(args.end(), {"--vcf", Path(name), "--pheno", Path("pheno.txt")});
  }
  WriteFile("pop.txt", "NA00002 1\nS4 2\n");
  args.insert(args.end(), {"--pop", Path("pop.txt")});

  const std::string console = RunOk(args);
  EXPECT_NE(console.find(c.Phased ? "phased (PHASED 1)" : "unphased (PHASED 0)"), std::string::npos) << console;
  EXPECT_NE(console.find("1 marker lies outside the range of the genetic map"), std::string::npos) << console;
  EXPECT_NE(console.find("chromosome 2: 1)"), std::string::npos) << console;

  ReadBack back = ReadOutput();
  EXPECT_EQ(back.Console, "") << "the reader printed a warning";
  ASSERT_EQ(NUMINDS, 4);
  ASSERT_EQ(NUMLOCI, 5);
  ASSERT_EQ(LINES, 2);
  EXPECT_EQ(PHASED, c.Phased ? 1 : 0);
  for (int l = 0; l < NUMLOCI; ++l) {
    EXPECT_EQ(back.MarkerNames[l], kNames[l]);
    EXPECT_DOUBLE_EQ(back.MapDistances[l], kDistances[l]) << "locus " << l;
  }
  for (int i = 0; i < NUMINDS; ++i) {
    EXPECT_EQ(back.Individual[i].Phenotype, kPhenotypes[i]);
    EXPECT_EQ(back.Individual[i].Population, kPopulations[i]);
    for (int l = 0; l < NUMLOCI; ++l) {
      const std::string& call = kMarkers[l].Calls[i];
      int first = CodeOf(call[0]), second = CodeOf(call[2]);
      // A PLINK heterozygote does not say which copy holds which allele:
      // it is written with allele 1 first.
      if (c.Kind == kPlink && first > second && second != -9) std::swap(first, second);
      EXPECT_EQ(back.Genotypes[GenoIndex(i, 0, l)], first) << "individual " << i << " locus " << l;
      EXPECT_EQ(back.Genotypes[GenoIndex(i, 1, l)], second) << "individual " << i << " locus " << l;
    }
  }

  // The tables map the short forms back to the full names.
  auto markers = ReadTable("markers.tsv");
  ASSERT_EQ(markers.size(), 6u);
  EXPECT_EQ(markers[3][1], "a_very_long_~3");
  EXPECT_EQ(markers[3][2], "a_very_long_marker_id_x");
  EXPECT_EQ(markers[5][3], "2");
  EXPECT_EQ(markers[5][4], "700");
  EXPECT_EQ(markers[5][5], "T");
  EXPECT_EQ(markers[5][6], "C");
  EXPECT_EQ(markers[5][8], "extrapolated");
  auto samples = ReadTable("samples.tsv");
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[3][2], "a_rather_long_sample_id");
}

INSTANTIATE_TEST_SUITE_P(
    Import, ReaderAgreement,
    ::testing::Values(ReadBackCase{"VcfPhased", kVcfText, true}, ReadBackCase{"BgzipVcfPhased", kVcfBgzip, true},
                      ReadBackCase{"BcfPhased", kBcf, true}, ReadBackCase{"VcfUnphased", kVcfText, false},
                      ReadBackCase{"BcfUnphased", kBcf, false}, ReadBackCase{"Plink", kPlink, false}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
