// The sample columns of a VCF or BCF are read by several threads, a batch
// of records at a time, and the rows of the data file are built by several
// threads: for every thread count the folder and the console are the same,
// every written code is the input's call, and the problem reported is the
// first in file order, whichever thread found it.
#include <filesystem>
#include <map>

#include "import_fixture.h"
#include "params/params.h"

namespace {

const std::vector<std::string> kSamples = {"S1", "S2", "S3", "S4", "S5", "S6", "S7"};
// S5 is left out with --keep, so its calls are passed over unread.
const char* const kKeepList = "S1\nS2\nS3\nS4\nS6\nS7\n";
const std::vector<int> kKeptColumns = {0, 1, 2, 3, 5, 6};

// The generated VCF has 5 header lines: its record r (from 0) is on line
// r + 6.
constexpr int kHeaderLines = 5;
constexpr int kRecords = 1300;  // more than two batches of records
constexpr int kFirstOfChromosome2 = 700;

struct Record {
  std::string Chrom;
  long long Pos = 0;
  std::string Id, Ref = "A", Alt = "G", Format = "GT", Info = ".";
  std::vector<std::string> Calls;  // one GT per sample
  std::string Extra;               // after the sample columns, to damage a record
};

// Records from a fixed sequence: called alleles, missing and half calls,
// mostly phased; S1 is always heterozygous, so no marker is monomorphic.
// Every 9th record has the FORMAT GT:DP and every 97th is an indel, skipped
// with its calls unread (one of them haploid).
std::vector<Record> MakeRecords() {
  static const char* const kCalls[] = {"0|0", "0|1", "1|0", "1|1", ".|.", "./1", "1|.", "0|1", "1|1", "0|0"};
  std::vector<Record> records;
  unsigned state = 12345;
  for (int r = 0; r < kRecords; ++r) {
    Record rec;
    rec.Chrom = std::to_string(r < kFirstOfChromosome2 ? 1 : 2);
    rec.Pos = 1000LL * (r < kFirstOfChromosome2 ? r + 1 : r - kFirstOfChromosome2 + 1);
    rec.Id = std::to_string(r);
    rec.Id.insert(0, 1, 'm');
    if (r % 9 == 4) rec.Format = "GT:DP";
    if (r % 97 == 50) rec.Ref = "AT";
    for (std::size_t s = 0; s < kSamples.size(); ++s) {
      state = state * 1103515245u + 12345u;
      rec.Calls.push_back(s == 0 ? "0|1" : kCalls[(state >> 16) % 10]);
    }
    if (r % 97 == 50) rec.Calls[3] = "1";
    records.push_back(rec);
  }
  return records;
}

std::string RecordLine(const Record& r) {
  std::string line = r.Chrom + "\t" + std::to_string(r.Pos) + "\t" + r.Id + "\t" + r.Ref + "\t" + r.Alt + "\t.\t.\t" +
                     r.Info + "\t" + r.Format;
  for (const std::string& call : r.Calls) line += "\t" + call + (r.Format == "GT" ? "" : ":12");
  return line + r.Extra + "\n";
}

// The VCF text; `formats` declares the FORMAT keys, as a BCF needs them.
std::string VcfOf(const std::vector<Record>& records, bool formats = false) {
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
      "##INFO=<ID=NOTE,Number=1,Type=String,Description=\"Note\">\n";
  if (formats)
    text +=
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const std::string& s : kSamples) text += "\t" + s;
  text += "\n";
  for (const Record& r : records) text += RecordLine(r);
  return text;
}

// Every file of the output folder, by name.
std::map<std::string, std::string> FolderFiles(const ImportTest& t) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(t.OutDir()))
    files[entry.path().filename().string()] = t.ReadFile(entry.path().string());
  return files;
}

// Allele code of one character of a call: REF 1, ALT 2, '.' missing.
int CodeOf(char c) { return c == '.' ? -9 : c - '0' + 1; }

struct ThreadCase {
  const char* Name;
  const char* Mode;  // WriteVcf's conversion, or none for text
  bool LongLines;    // three records whose INFO outgrows a batch's text
};
void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.Name; }

class ThreadCounts : public ImportTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ThreadCounts, SameFolderAndConsoleAndTheInputsCalls) {
  const ThreadCase& c = GetParam();
  std::vector<Record> records = MakeRecords();
  if (c.LongLines) {
    // 5 MB, more than a batch holds, then two of 3 MB.
    records[3].Info = "NOTE=" + std::string(5 << 20, 'x');
    records[4].Info = records[5].Info = "NOTE=" + std::string(3 << 20, 'y');
  }
  const std::string name = c.Mode == nullptr ? "in.vcf" : std::string(c.Mode) == "wb" ? "in.bcf" : "in.vcf.gz";
  WriteVcf(name, VcfOf(records, c.Mode != nullptr), c.Mode);
  WriteFile("keep.txt", kKeepList);

  std::map<std::string, std::string> oneThread;
  std::string firstConsole;
  for (const char* threads : {"1", "2", "4"}) {
    const std::string console = RunOk({"--vcf", Path(name), "--keep", Path("keep.txt"), "--threads", threads});
    const std::map<std::string, std::string> files = FolderFiles(*this);
    if (firstConsole.empty()) {
      oneThread = files;
      firstConsole = console;
      continue;
    }
    EXPECT_EQ(console, firstConsole) << threads << " threads";
    ASSERT_EQ(files.size(), oneThread.size()) << threads << " threads";
    for (const auto& [file, text] : files)
      EXPECT_TRUE(text == oneThread[file]) << file << " at " << threads << " threads";
  }

  // Every SNP is written, with the calls of the kept samples; a half call
  // is written as missing for both copies.
  ReadBack back = ReadOutput();
  int indels = 0;
  for (int r = 0; r < kRecords; ++r) indels += r % 97 == 50;
  ASSERT_EQ(NUMLOCI, kRecords - indels);
  ASSERT_EQ(NUMINDS, static_cast<int>(kKeptColumns.size()));
  int l = 0;
  long halfCalls = 0;
  for (const Record& r : records) {
    if (r.Ref != "A") continue;
    ASSERT_EQ(back.MarkerNames[l], r.Id);
    for (int i = 0; i < NUMINDS; ++i) {
      const std::string& call = r.Calls[kKeptColumns[i]];
      int first = CodeOf(call[0]), second = CodeOf(call[2]);
      if ((first == -9) != (second == -9)) {
        first = second = -9;
        ++halfCalls;
      }
      EXPECT_EQ(back.Genotypes[GenoIndex(i, 0, l)], first) << r.Id << " sample " << kSamples[kKeptColumns[i]];
      EXPECT_EQ(back.Genotypes[GenoIndex(i, 1, l)], second) << r.Id << " sample " << kSamples[kKeptColumns[i]];
    }
    ++l;
  }
  EXPECT_NE(firstConsole.find("Note: " + std::to_string(halfCalls) + " half calls"), std::string::npos) << firstConsole;
}

INSTANTIATE_TEST_SUITE_P(Import, ThreadCounts,
                         ::testing::Values(ThreadCase{"Vcf", nullptr, false}, ThreadCase{"BgzipVcf", "wz", false},
                                           ThreadCase{"Bcf", "wb", false}, ThreadCase{"VcfLongLines", nullptr, true}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Two problems in one file, each found by a different reader of the
// records: the one earlier in the file is reported, for every thread count.
struct OrderCase {
  const char* Name;
  void (*Damage)(std::vector<Record>&);
  bool Bcf;
  const char* Message;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.Name; }

const OrderCase kOrderCases[] = {
    // A malformed call, then a position out of order in the next record.
    {"CallBeforeOrder",
     [](std::vector<Record>& r) {
       r[600].Calls[2] = "0|x";
       r[601].Pos = 10;
     },
     false, "line 606 of \"[^\"]*in.vcf\": sample \"S3\" has the genotype \"0|x\""},
    // A record with a column too many, then a malformed call far later.
    {"ColumnsBeforeCall",
     [](std::vector<Record>& r) {
       r[700].Extra = "\t0|0";
       r[1000].Calls[1] = "0/";
     },
     false, "line 706 of \"[^\"]*in.vcf\" has 17 tab-separated columns; with 7 samples .* needs 16"},
    // Of two malformed calls in different batches, the first.
    {"EarlierOfTwoCalls",
     [](std::vector<Record>& r) {
       r[100].Calls[6] = "2|0";
       r[1200].Calls[1] = "a|0";
     },
     false, "line 106 of \"[^\"]*in.vcf\": the call of sample \"S7\" refers to allele 2"},
    // A record with a column too few whose position is also out of order:
    // its columns are counted first.
    {"ColumnsOfARecordBeforeItsOrder",
     [](std::vector<Record>& r) {
       r[800].Calls.pop_back();
       r[800].Pos = 10;
     },
     false, "line 806 of \"[^\"]*in.vcf\" has 15 tab-separated columns"},
    // A malformed call in the record that ends the file's text.
    {"CallInTheLastRecord", [](std::vector<Record>& r) { r.back().Calls[0] = "0|1|"; }, false,
     "line 1305 of \"[^\"]*in.vcf\": sample \"S1\" has the genotype \"0|1|\""},
    {"HaploidCallInBcfBeforeOrder",
     [](std::vector<Record>& r) {
       r[600].Calls[3] = "1";
       r[601].Pos = 10;
     },
     true, "record 601 of \"[^\"]*in.bcf\": sample \"S4\" has a haploid call at 1:601000"},
};

class FirstProblem : public ImportTest, public ::testing::WithParamInterface<std::tuple<OrderCase, const char*>> {};

TEST_P(FirstProblem, IsTheOneReported) {
  const auto& [c, threads] = GetParam();
  std::vector<Record> records = MakeRecords();
  c.Damage(records);
  const std::string name = c.Bcf ? "in.bcf" : "in.vcf";
  WriteVcf(name, VcfOf(records, c.Bcf), c.Bcf ? "wb" : nullptr);
  EXPECT_EXIT(RunImportToStderr({"--vcf", Path(name), "--threads", threads, "--out", OutDir()}),
              ::testing::ExitedWithCode(1), c.Message);
  EXPECT_FALSE(std::filesystem::exists(OutDir()));
}

INSTANTIATE_TEST_SUITE_P(Import, FirstProblem,
                         ::testing::Combine(::testing::ValuesIn(kOrderCases), ::testing::Values("1", "4")),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).Name) + "_threads" + std::get<1>(p.param);
                         });

}  // namespace
