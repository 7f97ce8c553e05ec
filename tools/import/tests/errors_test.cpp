// Input the importer cannot use stops it with a message that names the file
// and the line, exit status 1, and nothing written.
#include <htslib/bgzf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>

#include "import_fixture.h"

namespace {

// The VCF header of VcfText has 7 lines, so its records start on line 8.
const std::vector<VcfRecord> kGood = {
    {"1", 100, "rs1", "A", "G", {"0|1", "1|1"}},
    {"1", 200, "rs2", "C", "T", {"0|0", "0|1"}},
};

// One row of the table below. Setup runs inside the test with the fixture as its argument, so each
// case writes its own files there; the test itself appends --out.
struct ErrorCase {
  const char* Name;
  // Writes the inputs and returns the arguments (without --out).
  std::function<std::vector<std::string>(ImportTest&)> Setup;
  // Parentheses in the expected text are written as "." because they group in a regular
  // expression, and [^"]* stands for the folder in front of a file name.
  const char* Message;  // a regular expression the console must match
};
// GoogleTest finds this overload by argument lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.Name; }

// The genotypes are valid here, so the error a case expects has to come from `extra` or from the
// files that it names.
std::vector<std::string> GoodVcf(ImportTest& t, std::vector<std::string> extra = {}) {
  t.WriteVcf("in.vcf", VcfText({"A", "B"}, kGood));
  std::vector<std::string> args = {"--vcf", t.Path("in.vcf")};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Without a mode the file is text and errors are expected to cite a line; with a mode such as "wb"
// it is BCF, and they cite a record number instead.
std::vector<std::string> VcfWith(ImportTest& t, const std::vector<VcfRecord>& records, const char* mode = nullptr) {
  const std::string name = mode ? "in.bcf" : "in.vcf";
  t.WriteVcf(name, VcfText({"A", "B"}, records), mode);
  return {"--vcf", t.Path(name)};
}

// Writes `vcf` as the BCF "in.bcf" whose record `record` (from 1) says it
// holds the genotypes of `samples` samples, whatever its header names.
// htslib writes no such record itself, so the uncompressed BCF is patched
// and compressed again.
std::vector<std::string> BcfWithSampleCount(ImportTest& t, const std::string& vcf, int record, uint32_t samples) {
  t.WriteVcf("plain.bcf", vcf, "wbu");
  BGZF* in = bgzf_open(t.Path("plain.bcf").c_str(), "r");
  EXPECT_NE(in, nullptr);
  std::string bytes;
  char buffer[4096];
  // EXPECT_NE does not end the function, so the null check is repeated here. bgzf_read returns 0
  // at the end and a negative value on failure, and both stop the loop.
  for (ssize_t got; in != nullptr && (got = bgzf_read(in, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  if (in != nullptr) bgzf_close(in);
  // Words in a BCF need not be aligned, hence memcpy instead of a pointer cast. The value is taken
  // in the machine's byte order, which must be little-endian like the file's.
  auto word = [&bytes](std::size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  // "BCF" 2 2, the header's length and text; then each record: the lengths
  // of its shared and per-sample parts, and the parts. The 8th word of a
  // record holds its sample count in the low 24 bits.
  std::size_t at = 5 + 4 + word(5);
  // Each step skips the two length words (8 bytes) and the two parts they measure. For record 1
  // the loop does nothing and `at` stays on the first record.
  for (int r = 1; r < record; ++r) at += 8 + word(at) + word(at + 4);
  // Seven words of 4 bytes precede the 8th, hence offset 28. The top byte is kept, so 0x01000002
  // with samples = 3 becomes 0x01000003; `samples` must fit in 24 bits. The part lengths stay as
  // they were, so a reader still finds the next record.
  const uint32_t field = (word(at + 28) & 0xff000000u) | samples;
  std::memcpy(bytes.data() + at + 28, &field, 4);
  BGZF* out = bgzf_open(t.Path("in.bcf").c_str(), "w");
  EXPECT_NE(out, nullptr);
  if (out != nullptr) {
    // Written data can still sit in the BGZF buffer, so the result of closing matters as much as
    // that of writing.
    EXPECT_EQ(bgzf_write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(bgzf_close(out), 0);
  }
  return {"--vcf", t.Path("in.bcf")};
}

// Writes a complete set of samples A and B. Cases that need a broken .bim, .bed or .fam must
// overwrite it after this call, or the good file would replace theirs.
std::vector<std::string> GoodPlink(ImportTest& t, const std::vector<PlinkMarker>& markers) {
  t.WritePlink("set", {"F A 0 0 1 2", "F B 0 0 1 1"}, markers);
  return {"--bfile", t.Path("set")};
}

// Each case aims at one fault and keeps the rest of its input plausible, so that another check
// does not stop the import first. The Name becomes part of the test's name and has to be unique.
const ErrorCase kCases[] = {
    {"HaploidCall",
     [](ImportTest& t) {
       return VcfWith(t, {kGood[0], {"X", 100, "rsX", "A", "G", {"1", "0|1"}}});
     },
     "line 9 of \"[^\"]*in.vcf\": sample \"A\" has a haploid call at X:100"},
    {"HaploidCallInBcf",
     [](ImportTest& t) {
       // The same fault in a BCF, this time in sample B: header lines do not count there, so the
       // second record is "record 2".
       return VcfWith(t, {kGood[0], {"X", 100, "rsX", "A", "G", {"0|1", "1"}}}, "wb");
     },
     "record 2 of \"[^\"]*in.bcf\": sample \"B\" has a haploid call at X:100"},
    {"TriploidCall",
     [](ImportTest& t) {
       return VcfWith(t, {{"1", 100, "rs1", "A", "G", {"0/1", "0/1/1"}}});
     },
     "line 8 of \"[^\"]*in.vcf\": sample \"B\" has a call of 3 allele copies at 1:100"},
    // htslib drops a surplus sample column without a word; every record must
    // hold the 9 fixed columns and one per sample of the header.
    {"SampleColumnTooMany",
     [](ImportTest& t) {
       // Three genotypes after the 9 fixed columns make 12, while the two samples of the header
       // call for 11.
       return VcfWith(t, {kGood[0], {"1", 300, "rs3", "A", "G", {"0|1", "1|1", "0|0"}}});
     },
     "line 9 of \"[^\"]*in.vcf\" has 12 tab-separated columns; with 2 samples named in the header's #CHROM "
     "line each record needs 11"},
    {"SampleColumnTooFew",
     [](ImportTest& t) {
       return VcfWith(t, {kGood[0], {"1", 300, "rs3", "A", "G", {"0|1"}}});
     },
     "line 9 of \"[^\"]*in.vcf\" has 10 tab-separated columns; with 2 samples .* needs 11"},
    // A BCF record states its own sample count, which htslib does not
    // compare with the header's.
    {"BcfSampleCountTooMany",
     [](ImportTest& t) {
       // Only the stated count of record 2 changes, from 2 to 3; record 1 stays valid and has to
       // be passed before the error.
       return BcfWithSampleCount(t, VcfText({"A", "B"}, kGood), 2, 3);
     },
     "record 2 of \"[^\"]*in.bcf\" holds genotypes of 3 samples; the header names 2"},
    {"BcfSampleCountTooFew",
     [](ImportTest& t) {
       // A count below the header's, in the first record; the message must also use the singular
       // "1 sample".
       return BcfWithSampleCount(t, VcfText({"A", "B"}, kGood), 1, 1);
     },
     "record 1 of \"[^\"]*in.bcf\" holds genotypes of 1 sample; the header names 2"},
    {"MalformedGenotype",
     [](ImportTest& t) {
       return VcfWith(t, {{"1", 100, "rs1", "A", "G", {"0|1", "0/a"}}});
     },
     "line 8 of \"[^\"]*in.vcf\": sample \"B\" has the genotype \"0/a\"; a GT value is allele numbers"},
    {"AlleleBeyondAlt",
     [](ImportTest& t) {
       // With A as REF and G as the single ALT, the allele numbers are 0 and 1, so 2 names
       // nothing.
       return VcfWith(t, {{"1", 100, "rs1", "A", "G", {"0|2", "0|1"}}});
     },
     "line 8 of \"[^\"]*in.vcf\": the call of sample \"A\" refers to allele 2"},
    {"UnsortedPositions",
     [](ImportTest& t) {
       return VcfWith(t, {kGood[1], kGood[0]});
     },
     "line 9 of \"[^\"]*in.vcf\": position 100 on chromosome 1 comes after position 200 .line 8 of"},
    {"ChromosomeSplit",
     [](ImportTest& t) {
       return VcfWith(t, {kGood[0], {"2", 50, "rs3", "A", "G", {"0|1", "0|0"}}, kGood[1]});
     },
     "line 10 of \"[^\"]*in.vcf\": chromosome 1 starts again after chromosome 2"},
    {"BimPositionNotANumber",
     [](ImportTest& t) {
       auto args = GoodPlink(t, {{"1", "rs1", 100, "A", "G", {"11", "12"}}});
       // 1e5 would pass as a floating-point number, yet a position must be written as a whole
       // number.
       t.WriteFile("set.bim", "1\trs1\t0\t1e5\tA\tG\n");
       return args;
     },
     "line 1 of \"[^\"]*set.bim\": the base-pair position \"1e5\" is not a whole number"},
    {"UnknownPhenotypeSample",
     [](ImportTest& t) {
       t.WriteFile("pheno.txt", "A 1\nnobody 0\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt")});
     },
     "line 2 of \"[^\"]*pheno.txt\" names the sample \"nobody\", which is not in \"[^\"]*in.vcf\""},
    {"PhenotypeNotZeroOrOne",
     [](ImportTest& t) {
       t.WriteFile("pheno.txt", "# sample phenotype\nA 2\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt")});
     },
     "line 2 of \"[^\"]*pheno.txt\": the phenotype \"2\" of sample \"A\" is not 1 .case., 0 .control. or -9"},
    {"PhenotypeFileColumns",
     [](ImportTest& t) {
       t.WriteFile("pheno.txt", "A 1\nF B 1\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt")});
     },
     "line 2 of \"[^\"]*pheno.txt\" has 3 entries, but line 1 has 2"},
    {"PhenotypeTwoInIidCoding",
     [](ImportTest& t) {
       // The values 2 and 1 also fit PLINK's coding, so the message must point to --pheno-12
       // rather than just refuse the 2.
       t.WriteFile("pheno.txt", "A 2\nB 1\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt")});
     },
     "line 1 of \"[^\"]*pheno.txt\": the phenotype \"2\" .* for PLINK's coding .2 case, 1 control. give --pheno-12"},
    {"PhenotypeInPlinkCoding",
     [](ImportTest& t) {
       // The FID IID header selects PLINK's coding without an option. There 2 would be valid, so
       // the case uses 3.
       t.WriteFile("pheno.txt", "FID IID PHENO\nF A 3\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt")});
     },
     "line 2 of \"[^\"]*pheno.txt\": the phenotype \"3\" of sample \"A\" is not 2 .case., 1 .control., 0, -9 or NA "
     ".unknown. in PLINK's coding, which is read because the header is PLINK's"},
    {"PhenotypeNameUnknown",
     [](ImportTest& t) {
       // Two phenotype columns show that the message lists all the names to choose from.
       t.WriteFile("pheno.txt", "FID IID P1 P2\nF A 1 2\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt"), "--pheno-name", "P3"});
     },
     "--pheno-name \"P3\": \"[^\"]*pheno.txt\" has no such column; its header names P1, P2"},
    {"CovariateNotANumber",
     [](ImportTest& t) {
       t.WriteFile("covar.txt", "FID IID age\nF A old\n");
       return GoodVcf(t, {"--covar", t.Path("covar.txt")});
     },
     "line 2 of \"[^\"]*covar.txt\": the covariate age of sample \"A\" is \"old\", not a number"},
    {"PhenotypeTwice",
     [](ImportTest& t) {
       // The repeat is not adjacent: B stands between the two lines of A, and the message must
       // give both line numbers.
       t.WriteFile("pheno.txt", "A 1\nB 0\nA 0\n");
       return GoodVcf(t, {"--pheno", t.Path("pheno.txt")});
     },
     "line 3 of \"[^\"]*pheno.txt\" gives sample \"A\" a second phenotype .the first is on line 1"},
    {"UnknownPopulationSample",
     [](ImportTest& t) {
       t.WriteFile("pop.txt", "Z 1\n");
       return GoodVcf(t, {"--pop", t.Path("pop.txt")});
     },
     "line 1 of \"[^\"]*pop.txt\" names the sample \"Z\""},
    {"PopulationCode",
     [](ImportTest& t) {
       t.WriteFile("pop.txt", "A 4\n");
       return GoodVcf(t, {"--pop", t.Path("pop.txt")});
     },
     "line 1 of \"[^\"]*pop.txt\": the population code \"4\" of sample \"A\" is not 1 or 2"},
    {"UnknownKeptSample",
     [](ImportTest& t) {
       t.WriteFile("keep.txt", "A\nC\n");
       return GoodVcf(t, {"--keep", t.Path("keep.txt")});
     },
     "line 2 of \"[^\"]*keep.txt\" names the sample \"C\""},
    {"UnknownListedMarker",
     [](ImportTest& t) {
       t.WriteFile("extract.txt", "rs1\nrs9\n");
       return GoodVcf(t, {"--extract", t.Path("extract.txt")});
     },
     "line 2 of \"[^\"]*extract.txt\" names the marker \"rs9\", which is not in"},
    {"MapUnsorted",
     [](ImportTest& t) {
       t.WriteFile("map.txt", "1 200 1\n1 100 0.5\n");
       return GoodVcf(t, {"--map", t.Path("map.txt")});
     },
     "line 2 of \"[^\"]*map.txt\": position 100 on chromosome 1 comes after position 200 .line 1"},
    {"MapDecreasing",
     [](ImportTest& t) {
       // The positions rise as they should; only the genetic distance falls, from 1 to 0.5 cM.
       t.WriteFile("map.txt", "1 100 1\n1 200 0.5\n");
       return GoodVcf(t, {"--map", t.Path("map.txt")});
     },
     "line 2 of \"[^\"]*map.txt\": 0.5 cM at position 200 on chromosome 1 is less than 1 cM"},
    {"MapColumns",
     [](ImportTest& t) {
       t.WriteFile("my.map", "1 rs1 100\n");
       return GoodVcf(t, {"--map", t.Path("my.map")});
     },
     "line 1 of \"[^\"]*my.map\" has 3 entries; read as a PLINK map, each line needs 4"},
    // A headerless pos chr cM file read as chr bp cM: every position becomes
    // a chromosome of one point.
    {"MapChromosomeAndPositionSwapped",
     [](ImportTest& t) {
       std::string map;
       // The lines run from "10000 1 0.010000" to "600000 1 0.600000". Read as chr bp cM they give
       // 60 different chromosomes, each with one point at position 1.
       for (int k = 1; k <= 60; ++k) map += std::to_string(k * 10000) + " 1 " + std::to_string(k * 0.01) + "\n";
       t.WriteFile("map.txt", map);
       return GoodVcf(t, {"--map", t.Path("map.txt")});
     },
     "the genetic map \"[^\"]*map.txt\" has 60 chromosomes in 60 points, most of them numbers such as [0-9]+: the "
     "chromosome and position columns look swapped"},
    {"MapPositionAndCmSwapped",
     [](ImportTest& t) {
       t.WriteFile("map.txt", "1 0.5 1000\n1 2.5 3000\n");
       return GoodVcf(t, {"--map", t.Path("map.txt")});
     },
     "line 1 of \"[^\"]*map.txt\": \"0.5\" and \"1000\" must be a whole base-pair position .* The two columns look "
     "swapped"},
    {"MapNamesMatchNoChromosome",
     [](ImportTest& t) {
       // The map is well formed, but the genotype file knows chromosome 1 only, so the two share
       // no name.
       t.WriteFile("map.txt", "NC_000001 100 0\nNC_000001 900 1\n");
       return GoodVcf(t, {"--map", t.Path("map.txt")});
     },
     "no chromosome of the genetic map .NC_000001. is a chromosome of the genotype file .1., so no marker can be "
     "placed"},
    {"MapPatternMatchesNothing",
     [](ImportTest& t) {
       return GoodVcf(t, {"--map", t.Path("gm_chr@.txt")});
     },
     "no file matches the map pattern \"[^\"]*gm_chr@.txt\""},
    {"MapChromosomeTwice",
     [](ImportTest& t) {
       // The second file continues the first in both position and cM, so the sole objection is
       // that one chromosome comes from two files.
       t.WriteFile("a.txt", "1 100 0\n1 900 1\n");
       t.WriteFile("b.txt", "1 1000 2\n1 2000 3\n");
       return GoodVcf(t, {"--map", t.Path("a.txt"), "--map", t.Path("b.txt")});
     },
     "line 1 of \"[^\"]*b.txt\" has chromosome 1, which the genetic map \"[^\"]*a.txt\" holds as well"},
    {"BedTooShort",
     [](ImportTest& t) {
       auto args = GoodPlink(t, {{"1", "rs1", 100, "A", "G", {"11", "12"}}});
       // The three bytes hold no genotypes. One marker of two samples takes one more byte, which
       // gives the 4 in the message.
       t.WriteFile("set.bed", std::string{'\x6c', '\x1b', '\x01'});
       return args;
     },
     "\"[^\"]*set.bed\" has 3 bytes; for 1 marker in \"[^\"]*set.bim\" and 2 samples in \"[^\"]*set.fam\" it needs 4"},
    {"BedIndividualMajor",
     [](ImportTest& t) {
       auto args = GoodPlink(t, {{"1", "rs1", 100, "A", "G", {"11", "12"}}});
       // Four bytes are the right length for this set, so the size check cannot fire first. The
       // braces build the string from single characters; a plain literal would end at the zero
       // byte.
       t.WriteFile("set.bed", std::string{'\x6c', '\x1b', '\x00', '\x08'});
       return args;
     },
     "is in individual-major mode"},
    {"FamColumns",
     [](ImportTest& t) {
       auto args = GoodPlink(t, {{"1", "rs1", 100, "A", "G", {"11", "12"}}});
       t.WriteFile("set.fam", "F A 0 0 1 2\nF B 0 0 1\n");
       return args;
     },
     "line 2 of \"[^\"]*set.fam\" has 5 entries; a .fam line needs 6"},
    {"DuplicateSampleId",
     [](ImportTest& t) {
       auto args = GoodPlink(t, {{"1", "rs1", 100, "A", "G", {"11", "12"}}});
       // The family IDs F and G differ, but samples are told apart by the second column alone, so
       // A is a duplicate.
       t.WriteFile("set.fam", "F A 0 0 1 2\nG A 0 0 1 2\n");
       return args;
     },
     "line 2 of \"[^\"]*set.fam\" repeats the sample ID \"A\" of line 1"},
    {"NotAVcf",
     [](ImportTest& t) {
       // Either of two messages is accepted, since the text may be refused while the file is
       // opened or while its header is read.
       t.WriteFile("in.vcf", "hello\n");
       return std::vector<std::string>{"--vcf", t.Path("in.vcf")};
     },
     "the header of \"[^\"]*in.vcf\" cannot be read|is not a VCF or BCF file"},
    {"MissingGenotypeFile",
     [](ImportTest& t) {
       return std::vector<std::string>{"--vcf", t.Path("absent.vcf")};
     },
     "cannot open the genotype file \"[^\"]*absent.vcf\""},
    {"BadRegion",
     [](ImportTest& t) {
       // ParseRegion reads 500 and 100 as numbers and then fails on to < from.
       return GoodVcf(t, {"--region", "1:500-100"});
     },
     "the region \"1:500-100\" needs 1 <= FROM <= TO"},
    {"NothingLeft",
     [](ImportTest& t) {
       // Nobody carries the second allele, so the only marker is dropped and the output would be
       // empty.
       return VcfWith(t, {{"1", 100, "rs1", "A", "G", {"0|0", "0|0"}}});
     },
     "no marker is left to write"},
    {"OutputIsAFile",
     [](ImportTest& t) {
       // A plain file occupies the place of the output folder, so the folder cannot be created.
       t.WriteFile("out", "not a folder\n");
       return GoodVcf(t);
     },
     "cannot create the output folder \"[^\"]*out\""},
    {"NoGenotypeSource", [](ImportTest&) { return std::vector<std::string>{}; },
     "give exactly one of --vcf FILE and --bfile PREFIX"},
    {"UnknownOption",
     [](ImportTest& t) {
       // --thin exists, but a longer word that begins with it must not be taken for it.
       return GoodVcf(t, {"--thinning", "1"});
     },
     "unknown option \"--thinning\""},
    {"MafOutOfRange",
     [](ImportTest& t) {
       return GoodVcf(t, {"--maf", "0.7"});
     },
     "--maf must be between 0 and 0.5 .it is 0.7."},
    {"MindDropsEverySample",
     [](ImportTest& t) {
       // Each sample misses one of its two calls, a rate of 0.5, so the limit of 0.1 removes both.
       auto args =
           VcfWith(t, {{"1", 100, "rs1", "A", "G", {"0|1", ".|."}}, {"1", 200, "rs2", "A", "G", {".|.", "0|1"}}});
       args.insert(args.end(), {"--mind", "0.1"});
       return args;
     },
     "--mind 0.1 drops every sample: the lowest missing rate of a sample is 0.5000 over the 2 markers"},
    {"ThinNotANumber",
     [](ImportTest& t) {
       // The value starts with a valid number; the trailing unit must still make it fail instead
       // of being ignored.
       return GoodVcf(t, {"--thin", "0.5cM"});
     },
     "the value of --thin must be a number, not \"0.5cM\""},
};

class InputErrors : public ImportTest, public ::testing::WithParamInterface<ErrorCase> {};

// Setup runs in the test process, so the input files exist before EXPECT_EXIT runs the import in a
// child process. The importer's exit ends that child alone, and the test goes on to look at the
// disk.
TEST_P(InputErrors, StopWithTheFileAndLine) {
  std::vector<std::string> args = GetParam().Setup(*this);
  args.insert(args.end(), {"--out", OutDir()});
  EXPECT_EXIT(RunImportToStderr(args), ::testing::ExitedWithCode(1), GetParam().Message);
  // These checks look for the output files rather than the folder, so a folder created before the
  // error does not fail the test.
  EXPECT_FALSE(std::filesystem::exists(OutDir() + "/genotypes"));
  EXPECT_FALSE(std::filesystem::exists(OutDir() + "/mainparams"));
}

// GoogleTest accepts only letters, digits and underscores in the names this lambda returns.
INSTANTIATE_TEST_SUITE_P(Import, InputErrors, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
