// The option words: "--name value" and "--name=value" alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import.h"

namespace {

// Takes the words by value because the parser wants writable strings. What it prints to standard
// error is captured and dropped, so only the result and the options count here.
bool Parse(std::vector<std::string> words, ImportOptions& opts) {
  // Done before the pointers are collected, since inserting moves the strings and would leave
  // earlier pointers stale.
  words.insert(words.begin(), "vendalor-import");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  testing::internal::CaptureStderr();
  const bool ok = ParseImportOptions(static_cast<int>(argv.size()), argv.data(), opts);
  testing::internal::GetCapturedStderr();
  return ok;
}

TEST(ImportOptions, JoinedAndSeparateValuesAlike) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--vcf", "a=b.vcf", "--out", "dir", "--thin", "0.5", "--region", "1:5-9",
                                 "--unphased"},
        std::vector<std::string>{"--vcf=a=b.vcf", "--out=dir", "--thin=0.5", "--region=1:5-9", "--unphased"}}) {
    // Fresh options for each spelling, so that nothing set by the first list can satisfy the
    // checks for the second.
    ImportOptions opts;
    ASSERT_TRUE(Parse(words, opts)) << words[0];
    EXPECT_EQ(opts.VcfFile, "a=b.vcf");  // only the first '=' separates
    EXPECT_EQ(opts.OutDir, "dir");
    EXPECT_EQ(opts.ThinCm, 0.5);
    EXPECT_EQ(opts.Regions, std::vector<std::string>{"1:5-9"});
    EXPECT_TRUE(opts.Unphased);
  }
}

TEST(ImportOptions, ErrorsGoToStandardError) {
  // The last row lacks --out as well, yet only the unknown option is reported.
  const struct {
    std::vector<std::string> words;
    const char* message;
  } rows[] = {
      {{"--vcf=a.vcf", "--out=dir", "--unphased=1"}, "Error: option --unphased takes no value (it is given \"1\").\n"},
      {{"--vcf=a.vcf", "--out=dir", "--thin=half"}, "Error: the value of --thin must be a number, not \"half\".\n"},
      {{"--vcf=a.vcf", "--out"}, "Error: option --out needs a value.\n"},
      {{"--vcf=a.vcf", "--outdir=x"}, "Error: unknown option \"--outdir\" (see vendalor-import --help).\n"},
  };
  for (const auto& r : rows) {
    std::vector<std::string> words = r.words;
    words.insert(words.begin(), "vendalor-import");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ImportOptions opts;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ParseImportOptions(static_cast<int>(argv.size()), argv.data(), opts));
    // The whole text is compared, not a fragment, so a second message or a usage text after the
    // error would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

}  // namespace
