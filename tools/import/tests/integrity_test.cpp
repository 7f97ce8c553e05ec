// Damaged or inconsistent input that htslib or a lenient reader would pass
// through, and the folder written complete-or-nothing: every case stops
// with status 1 and a message naming the file and record, leaves no new
// folder and no temporary file, and leaves an earlier import's folder
// exactly as it was.
#include <htslib/bgzf.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "import_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";

// Records of kHeader, which has 4 lines: the first record is line 5.
std::string Record(long long pos, const std::string& id = "rs", const std::string& ref = "A",
                   const std::string& alt = "G") {
  return "1\t" + std::to_string(pos) + "\t" + (id == "rs" ? "rs" + std::to_string(pos) : id) + "\t" + ref + "\t" + alt +
         "\t.\t.\t.\tGT\t0|1\t1|0\n";
}

// Writes `blocks` as a bgzip file, one compressed block each, and the
// end-of-file block.
void WriteBgzf(const std::string& path, const std::vector<std::string>& blocks) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  for (const std::string& b : blocks) {
    ASSERT_EQ(bgzf_write(out, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    ASSERT_EQ(bgzf_flush(out), 0);
  }
  ASSERT_EQ(bgzf_close(out), 0);
}

// The bgzip end-of-file block is the last 28 bytes.
constexpr std::size_t kEofBlockBytes = 28;

struct Case {
  const char* Name;
  std::function<std::vector<std::string>(ImportTest&)> Setup;  // the arguments, without --out
  const char* Message;                                         // a regular expression
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

std::vector<std::string> TextVcf(ImportTest& t, const std::string& records) {
  t.WriteFile("in.vcf", kHeader + records);
  return {"--vcf", t.Path("in.vcf")};
}

std::vector<std::string> Plink(ImportTest& t, const std::string& fam, const std::string& bim, const std::string& bed) {
  t.WriteFile("set.fam", fam);
  t.WriteFile("set.bim", bim);
  t.WriteFile("set.bed", std::string{'\x6c', '\x1b', '\x01'} + bed);
  return {"--bfile", t.Path("set")};
}

const Case kCases[] = {
    // htslib reads an empty column as '.', and a record shorter than the
    // header with a null ID.
    {"RecordShorterThanHeader", [](ImportTest& t) { return TextVcf(t, Record(100) + "1\t200\n"); },
     "line 6 of \"[^\"]*in.vcf\" has 2 tab-separated columns; with 2 samples .* each record needs 11"},
    {"EmptyId", [](ImportTest& t) { return TextVcf(t, Record(100, "")); },
     "line 5 of \"[^\"]*in.vcf\": the ID column is empty; every column of a record holds a value, '.' when"},
    {"EmptyRef", [](ImportTest& t) { return TextVcf(t, Record(100) + Record(200, "rs", "")); },
     "line 6 of \"[^\"]*in.vcf\": the REF column is empty"},
    {"EmptyAlt", [](ImportTest& t) { return TextVcf(t, Record(100, "rs", "A", "")); },
     "line 5 of \"[^\"]*in.vcf\": the ALT column is empty"},
    {"MissingRef", [](ImportTest& t) { return TextVcf(t, Record(100, "rs", ".")); },
     "line 5 of \"[^\"]*in.vcf\": the record has no REF allele .found \"\\.\".; REF gives the reference base"},
    {"EmptyAltAmongSeveral", [](ImportTest& t) { return TextVcf(t, Record(100, "rs", "A", "G,")); },
     "line 5 of \"[^\"]*in.vcf\": ALT allele 2 is empty"},
    {"DuplicateSampleNames",
     [](ImportTest& t) {
       std::string header = kHeader;
       header.replace(header.rfind("\tB"), 2, "\tA");
       t.WriteFile("in.vcf", header + Record(100));
       return std::vector<std::string>{"--vcf", t.Path("in.vcf")};
     },
     "line 4 of \"[^\"]*in.vcf\", the #CHROM line, names the sample \"A\" twice .columns 10 and 11.; sample "
     "names must be unique"},
    // A bgzip file cut at a block boundary reads cleanly up to the cut.
    {"BgzipWithoutEndBlock",
     [](ImportTest& t) {
       const std::string path = t.Path("in.vcf.gz");
       WriteBgzf(path, {kHeader, Record(100), Record(200)});
       fs::resize_file(path, fs::file_size(path) - kEofBlockBytes);
       return std::vector<std::string>{"--vcf", path};
     },
     "\"[^\"]*in.vcf.gz\" has no end-of-file block: the bgzip-compressed file was cut short"},
    {"BcfWithoutEndBlock",
     [](ImportTest& t) {
       t.WriteVcf("in.bcf", kHeader + Record(100) + Record(200), "wb");
       fs::resize_file(t.Path("in.bcf"), fs::file_size(t.Path("in.bcf")) - kEofBlockBytes);
       return std::vector<std::string>{"--vcf", t.Path("in.bcf")};
     },
     "\"[^\"]*in.bcf\" has no end-of-file block"},
    {"BgzipBlockDamaged",
     [](ImportTest& t) {
       const std::string path = t.Path("in.vcf.gz");
       WriteBgzf(path, {kHeader, Record(100), Record(200) + Record(300)});
       // A byte inside the compressed data of the last data block (its
       // CRC then fails); the end-of-file block stays.
       std::string bytes = t.ReadFile(path);
       bytes[bytes.size() - kEofBlockBytes - 12] ^= 0x55;
       t.WriteFile("in.vcf.gz", bytes);
       return std::vector<std::string>{"--vcf", path, "--threads", "1"};
     },
     "line 6 of \"[^\"]*in.vcf.gz\" cannot be read .the file is damaged or cut short."},
    {"BgzipHeaderDamaged",
     [](ImportTest& t) {
       const std::string path = t.Path("in.vcf.gz");
       WriteBgzf(path, {kHeader, Record(100)});
       std::string bytes = t.ReadFile(path);
       bytes[30] ^= 0x55;
       t.WriteFile("in.vcf.gz", bytes);
       return std::vector<std::string>{"--vcf", path};
     },
     "\"[^\"]*in.vcf.gz\" cannot be read to its end, at line 1: its compressed data are damaged"},
    // A .bed written for 1 marker of 5 to 8 samples (2 bytes), a .fam of 2.
    {"BedSizeFitsAnotherFam",
     [](ImportTest& t) {
       return Plink(t, "F A 0 0 1 2\nF B 0 0 1 1\n", "1\trs1\t0\t100\tA\tG\n", std::string("\x08\x00", 2));
     },
     "\"[^\"]*set.bed\" has 5 bytes; for 1 marker in \"[^\"]*set.bim\" and 2 samples in \"[^\"]*set.fam\" it "
     "needs 4. Its size fits 1 marker of 2 bytes each, that is 5 to 8 samples: check that the .fam"},
    {"BedSizeFitsNoMarkerCount",
     [](ImportTest& t) {
       return Plink(t, "F A 0 0 1 2\nF B 0 0 1 1\n", "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\tA\tG\n", "\x08\x08\x08");
     },
     "\"[^\"]*set.bed\" has 6 bytes; for 2 markers .* it needs 5. Check that the .bim and .fam files belong"},
    // Four samples fit one byte: with three in the .fam the fourth's bits
    // (here 3, both A2) are where zeros must be.
    {"BedHoldsMoreSamplesThanFam",
     [](ImportTest& t) {
       return Plink(t, "F A 0 0 1 2\nF B 0 0 1 1\nF C 0 0 1 1\n", "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\tA\tG\n",
                    std::string("\x08\xc8", 2));
     },
     "\"[^\"]*set.bed\": the genotypes of marker 2 .line 2 of \"[^\"]*set.bim\". go on past the 3 samples of "
     "\"[^\"]*set.fam\""},
    {"MapNotANumber",
     [](ImportTest& t) {
       t.WriteFile("map.txt", "1 100 0\n1 200 nan\n");
       auto args = TextVcf(t, Record(100) + Record(200));
       args.insert(args.end(), {"--map", t.Path("map.txt")});
       return args;
     },
     "line 2 of \"[^\"]*map.txt\": the genetic position \"nan\" is not a finite number of centimorgans"},
    {"MapInfinite",
     [](ImportTest& t) {
       t.WriteFile("map.txt", "chr position cM\n1 100 0\n1 200 1e999\n");
       auto args = TextVcf(t, Record(100) + Record(200));
       args.insert(args.end(), {"--map", t.Path("map.txt")});
       return args;
     },
     "line 3 of \"[^\"]*map.txt\": the genetic position \"1e999\" is not a finite number"},
    // 40 cM per base pair, extrapolated 1e15 base pairs out: 4e16 cM, where
    // a double holds a position only to several whole centimorgans.
    {"MapExtrapolatedTooFar",
     [](ImportTest& t) {
       t.WriteFile("map.txt", "1 100 0\n1 200 4000\n");
       auto args = Plink(t, "F A 0 0 1 2\nF B 0 0 1 1\n", "1\trs1\t0\t150\tA\tG\n1\trs2\t0\t1000000000000000\tA\tG\n",
                         "\x08\x08");
       args.insert(args.end(), {"--map", t.Path("map.txt")});
       return args;
     },
     "marker rs2 at 1:1000000000000000 is placed at 4e.16 cM .extrapolated from the genetic map., too far out"},
    {"PhysicalPositionTooFar",
     [](ImportTest& t) {
       auto args = Plink(t, "F A 0 0 1 2\nF B 0 0 1 1\n",
                         "1\trs1\t0\t9000000000000000\tA\tG\n1\trs2\t0\t9000000000000001\tA\tG\n", "\x08\x08");
       args.insert(args.end(), {"--cm-per-mb", "1000"});
       return args;
     },
     "marker rs1 at 1:9000000000000000 is at 9e.12 cM at 1000 cM per Mb, too far out"},
    {"FinalNameIsAFolder",
     [](ImportTest& t) {
       fs::remove(t.OutDir() + "/markers.tsv");
       fs::create_directories(t.OutDir() + "/markers.tsv");
       return TextVcf(t, Record(100) + Record(200));
     },
     "\"[^\"]*out/markers.tsv\" is in the way of a file of the folder and is not a file"},
};

// Every entry of a folder, hidden ones included: its content, or "<folder>".
std::map<std::string, std::string> Snapshot(const ImportTest& t, const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<folder>"
                                                  : e.is_symlink() ? "<link>"
                                                                   : t.ReadFile(e.path().string());
  return files;
}

class Integrity : public ImportTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs the case and checks the message, status 1 and the folder.
  void ExpectStop(const std::vector<std::string>& args, const std::map<std::string, std::string>& before) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"--out", OutDir()});
    EXPECT_EXIT(RunImportToStderr(full), ::testing::ExitedWithCode(1),
                std::string(GetParam().Message) + "(.|\n)*vendalor-import stopped; nothing was written.");
    EXPECT_EQ(Snapshot(*this, OutDir()), before);
  }
};

TEST_P(Integrity, StopsAndLeavesTheFolderAsItWas) {
  // No folder before: none after (or only what the case put there).
  std::vector<std::string> args = GetParam().Setup(*this);
  ExpectStop(args, Snapshot(*this, OutDir()));
  // An earlier import's folder stays as it was, byte for byte.
  fs::remove_all(OutDir());
  WriteFile("good.vcf", kHeader + Record(100) + Record(300));
  RunOk({"--vcf", Path("good.vcf")});
  args = GetParam().Setup(*this);
  const auto before = Snapshot(*this, OutDir());
  ASSERT_EQ(before.count("genotypes"), 1u);
  ExpectStop(args, before);
}

INSTANTIATE_TEST_SUITE_P(Import, Integrity, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.Name); });

class Folder : public ImportTest {};

// The import with no file allowed to grow beyond `bytes`: writing past it
// fails (EFBIG) instead of raising a signal.
void RunWithFileSizeLimit(rlim_t bytes, std::vector<std::string> args) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
  RunImportToStderr(std::move(args));
}

// A file that cannot be written to its end (here: a file size limit) stops
// the import with the earlier folder untouched and no temporary file left.
TEST_F(Folder, WriteFailureKeepsTheEarlierFiles) {
  WriteFile("covar.txt", "IID age\nA 30\nB 40\n");
  WriteFile("good.vcf", kHeader + Record(100) + Record(300));
  RunOk({"--vcf", Path("good.vcf"), "--covar", Path("covar.txt")});
  const auto before = Snapshot(*this, OutDir());
  ASSERT_EQ(before.count("covariates.tsv"), 1u);
  // The data file's first line alone, 1000 marker names, passes the limit;
  // the console text, which the death test keeps in a file, does not.
  std::string records;
  for (int k = 1; k <= 1000; ++k) records += Record(100 * k);
  WriteFile("new.vcf", kHeader + records);
  EXPECT_EXIT(RunWithFileSizeLimit(4000, {"--vcf", Path("new.vcf"), "--out", OutDir()}), ::testing::ExitedWithCode(1),
              "cannot write \"[^\"]*out/[a-z]+.[A-Za-z0-9]{6}\" .File too large.(.|\n)*nothing was written");
  EXPECT_EQ(Snapshot(*this, OutDir()), before);
}

// Final names are replaced by rename: a link planted at a final name is
// replaced, never written through, and a temporary file a killed import
// left behind is removed. A covariate table of an earlier import goes with
// the data it belonged to.
TEST_F(Folder, ReplacesLinksAndStaleFiles) {
  WriteFile("covar.txt", "IID age\nA 30\nB 40\n");
  WriteFile("good.vcf", kHeader + Record(100) + Record(300));
  RunOk({"--vcf", Path("good.vcf"), "--covar", Path("covar.txt")});
  WriteFile("target.txt", "keep me\n");
  fs::remove(OutDir() + "/genotypes");
  fs::create_symlink(Path("target.txt"), OutDir() + "/genotypes");
  WriteFile("out/markers.tsv.Ab12Cd", "left by a killed import\n");
  RunOk({"--vcf", Path("good.vcf")});
  EXPECT_EQ(ReadFile(Path("target.txt")), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(OutDir() + "/genotypes"));
  EXPECT_EQ(ReadOutput().MarkerNames, (std::vector<std::string>{"rs100", "rs300"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(OutDir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"extraparams", "genotypes", "mainparams", "markers.tsv", "samples.tsv",
                                             "samples_skipped.tsv", "skipped.tsv"}));
}

}  // namespace
