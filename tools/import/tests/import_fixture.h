// Shared pieces of the importer tests: a scratch folder per test, writers of
// small VCF/BCF and PLINK inputs, an in-process run of the importer, and a
// read-back of the written folder through the program's own readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/arrays.h"

// One VCF data line: CHROM POS ID REF ALT, then one GT entry per sample.
struct VcfRecord {
  std::string Chrom;
  long long Pos;
  std::string Id;
  std::string Ref;
  std::string Alt;
  std::vector<std::string> Calls;
  std::string Filter = ".";
};

// A VCF text with a GT-only FORMAT and contigs 1, 2, 3 and X declared.
std::string VcfText(const std::vector<std::string>& samples, const std::vector<VcfRecord>& records);

// One genotype of a PLINK fileset, written as the two alleles by their
// number in the .bim line: "11", "12", "22", or "00" for missing.
struct PlinkMarker {
  std::string Chrom;
  std::string Id;
  long long Pos;
  std::string A1, A2;
  std::vector<std::string> Calls;
};

// The program's data file read back with the program's reader.
struct ReadBack {
  std::vector<int> Genotypes;
  std::vector<double> MapDistances;
  std::vector<std::string> MarkerNames;
  std::vector<IndividualRecord> Individual;
  std::vector<double> PhaseInfo;
  std::string Console;  // what the reader printed
};

class ImportTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string OutDir() const { return Path("out"); }
  void WriteFile(const std::string& name, const std::string& text) const;
  // Writes `text` gzip-compressed (plain gzip, not bgzip).
  void WriteGzip(const std::string& name, const std::string& text) const;
  std::string ReadFile(const std::string& path) const;
  // Writes `vcf` as name (text), and converts it to a bgzipped VCF ("wz")
  // or BCF ("wb") through htslib when `mode` says so.
  void WriteVcf(const std::string& name, const std::string& vcf, const char* mode = nullptr) const;
  void WritePlink(const std::string& prefix, const std::vector<std::string>& famLines,
                  const std::vector<PlinkMarker>& markers) const;

  // Runs the importer with `args` (after the program name) and the output
  // folder; expects status 0 and returns the console text.
  std::string RunOk(std::vector<std::string> args);
  // Parses a folder's mainparams and extraparams (OutDir() by default) into
  // the run parameters.
  void LoadParams(const std::string& folder = "") const;
  // LoadParams, then the folder's data file through ReadInputFile.
  ReadBack ReadOutput(const std::string& folder = "") const;
  // The rows of a tab-separated table written by the importer, header
  // included, each split at tabs.
  std::vector<std::vector<std::string>> ReadTable(const std::string& name) const;

 protected:
  std::string dir_;
};

// Runs the importer inside a death test with standard output sent to
// standard error, so that the death test can match its messages.
void RunImportToStderr(std::vector<std::string> args);
