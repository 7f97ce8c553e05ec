/*
 * Builds small genotype inputs in a temporary folder, runs the importer inside the test process
 * and loads its output through the main program's global parameters and readers. A test writes its
 * inputs, calls RunOk, then ReadOutput or ReadTable, which by default look in the folder RunOk
 * passed as --out. The parameters are process-wide globals, so they keep the values of the last
 * LoadParams until the next one.
 */
#include "import_fixture.h"

#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "datain/datain.h"
#include "import.h"
#include "params/params.h"

void ImportTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X's in place, so the template must be a writable string. An empty
  // TMPDIR counts as unset.
  std::string path = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vendalor-import-test.XXXXXX";
  char* made = mkdtemp(path.data());
  ASSERT_NE(made, nullptr);
  dir_ = made;
}

void ImportTest::TearDown() {
  std::error_code ec;
  // With the error_code overload, a folder that cannot be deleted does not throw or fail the test.
  std::filesystem::remove_all(dir_, ec);
}

void ImportTest::WriteFile(const std::string& name, const std::string& text) const {
  std::ofstream out(Path(name), std::ios::binary);
  out << text;
  // A failed ASSERT returns from this helper only; the calling test carries on, already marked as
  // failed.
  ASSERT_TRUE(out.good()) << name;
}

void ImportTest::WriteGzip(const std::string& name, const std::string& text) const {
  gzFile out = gzopen(Path(name).c_str(), "wb");
  ASSERT_NE(out, nullptr) << name;
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  // Closing flushes the last compressed data, so a write error may show up only here.
  ASSERT_EQ(gzclose(out), Z_OK);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ImportTest::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string VcfText(const std::vector<std::string>& samples, const std::vector<VcfRecord>& records) {
  std::string text =
      "##fileformat=VCFv4.2\n"
      "##contig=<ID=1>\n##contig=<ID=2>\n##contig=<ID=3>\n##contig=<ID=X>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const std::string& s : samples) text += "\t" + s;
  text += "\n";
  for (const VcfRecord& r : records) {
    text += r.Chrom + "\t" + std::to_string(r.Pos) + "\t" + r.Id + "\t" + r.Ref + "\t" + r.Alt + "\t.\t" + r.Filter +
            "\t.\tGT";
    for (const std::string& call : r.Calls) text += "\t" + call;
    text += "\n";
  }
  return text;
}

void ImportTest::WriteVcf(const std::string& name, const std::string& vcf, const char* mode) const {
  if (mode == nullptr) {
    WriteFile(name, vcf);
    return;
  }
  const std::string source = Path(name + ".source.vcf");
  {
    // The inner scope closes and flushes the stream before htslib opens the same file.
    std::ofstream out(source, std::ios::binary);
    out << vcf;
  }
  htsFile* in = hts_open(source.c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* hdr = bcf_hdr_read(in);
  ASSERT_NE(hdr, nullptr);
  htsFile* out = hts_open(Path(name).c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bcf_hdr_write(out, hdr), 0);
  bcf1_t* rec = bcf_init();
  while (bcf_read(in, hdr, rec) == 0) ASSERT_EQ(bcf_write(out, hdr, rec), 0);
  bcf_destroy(rec);
  bcf_hdr_destroy(hdr);
  hts_close(in);
  ASSERT_EQ(hts_close(out), 0);
  std::filesystem::remove(source);
}

void ImportTest::WritePlink(const std::string& prefix, const std::vector<std::string>& famLines,
                            const std::vector<PlinkMarker>& markers) const {
  std::string fam, bim;
  for (const std::string& line : famLines) fam += line + "\n";
  // SNP-major .bed: the three signature bytes, then per marker one byte for
  // every four samples, the first sample in the two lowest bits.
  std::string bed = {'\x6c', '\x1b', '\x01'};
  for (const PlinkMarker& m : markers) {
    bim += m.Chrom + "\t" + m.Id + "\t0\t" + std::to_string(m.Pos) + "\t" + m.A1 + "\t" + m.A2 + "\n";
    // Rounded up to whole bytes: 5 samples take (5 + 3) / 4 = 2 bytes, and the unused high bits
    // stay zero.
    std::string bytes((m.Calls.size() + 3) / 4, '\0');
    for (std::size_t s = 0; s < m.Calls.size(); ++s) {
      const std::string& call = m.Calls[s];
      // The calls 11, 12, 22, 00 give codes 0, 2, 3, 1 and pack to 0 + 8 + 48 + 64 = 0x78. Any
      // other text also gets 3 here, but the assertion below stops before it is stored.
      int bits = call == "11" ? 0 : call == "00" ? 1 : call == "12" ? 2 : 3;
      ASSERT_TRUE(call == "11" || call == "00" || call == "12" || call == "22") << call;
      bytes[s / 4] = static_cast<char>(bytes[s / 4] | (bits << (2 * (s % 4))));
    }
    bed += bytes;
  }
  WriteFile(prefix + ".fam", fam);
  WriteFile(prefix + ".bim", bim);
  WriteFile(prefix + ".bed", bed);
}

std::string ImportTest::RunOk(std::vector<std::string> args) {
  args.insert(args.begin(), "vendalor-import");
  args.push_back("--out");
  args.push_back(OutDir());
  // Taken only once args is complete, since a later insertion could move the strings and leave
  // these pointers dangling.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int status = RunImport(static_cast<int>(args.size()), argv.data());
  std::string console = testing::internal::GetCapturedStdout();
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(status, 0) << console;
  return console;
}

void RunImportToStderr(std::vector<std::string> args) {
  // Empties the buffer first, so that text printed earlier does not end up in standard error. The
  // function never returns: it exits with the importer's status, and the caller must supply --out
  // itself.
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  args.insert(args.begin(), "vendalor-import");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = RunImport(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::exit(status);
}

void ImportTest::LoadParams(const std::string& folder) const {
  const std::string dir = folder.empty() ? OutDir() : folder;
  PresetValues();
  for (const char* name : {"mainparams", "extraparams"}) {
    // OpenFile leaves its handle in the global PARAMS. The parser needs the :: prefix because the
    // member ReadFile hides it.
    OpenFile(dir + "/" + name);
    ::ReadFile();
    std::fclose(PARAMS);
    PARAMS = nullptr;
  }
}

ReadBack ImportTest::ReadOutput(const std::string& folder) const {
  const std::string dir = folder.empty() ? OutDir() : folder;
  testing::internal::CaptureStdout();
  LoadParams(dir);
  std::string paramsConsole = testing::internal::GetCapturedStdout();
  EXPECT_EQ(paramsConsole, "") << "the parameter files drew a warning";
  ReadBack back;
  // NUMINDS, LINES and NUMLOCI are valid only after LoadParams. The reader fills these arrays
  // through raw pointers, so they need their full size beforehand; the cast makes the product
  // size_t rather than int.
  back.Genotypes.assign(static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI, 0);
  back.MapDistances.assign(NUMLOCI, 0.0);
  back.MarkerNames.assign(NUMLOCI, "");
  back.Individual.assign(NUMINDS, IndividualRecord{});
  back.PhaseInfo.assign(static_cast<std::size_t>(NUMINDS) * NUMLOCI, 0.0);
  // A second capture keeps the data reader's messages apart from those of the parameter files.
  testing::internal::CaptureStdout();
  ReadInputFile(dir + "/" + DATAFILE, back.Genotypes.data(), back.MapDistances.data(), back.MarkerNames.data(),
                back.Individual.data(), back.PhaseInfo.data(), nullptr, nullptr);
  back.Console = testing::internal::GetCapturedStdout();
  return back;
}

std::vector<std::vector<std::string>> ImportTest::ReadTable(const std::string& name) const {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadFile(OutDir() + "/" + name));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
      // Empty cells are kept: "a", tab, tab, "b" gives three cells, and a trailing tab gives an
      // empty last one, so column indexes stay aligned with the header.
      std::size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}
