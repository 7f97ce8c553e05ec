#include "vendalor/series.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

std::string FileText(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string s;
  int c;
  while ((c = std::getc(f)) != EOF) s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

class SaveSeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<char> pattern = TempFolderPattern("series_test.");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern.data();
  }
  void TearDown() override {
    std::remove((dir + "/output_acas").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
};

TEST_F(SaveSeriesTest, OneLineOfValuesEachFollowedByABlank) {
  const struct {
    std::vector<double> values;
    int count;
    std::string expected;
  } cases[] = {
      {{0.5, -1.25, 12345.678901, 0.000004, 0.000006}, 5, "0.50000 -1.25000 12345.67890 0.00000 0.00001 \n"},
      // Only the first `count` values are written.
      {{0.25, 0.75, 9.0}, 2, "0.25000 0.75000 \n"},
      {{0.25}, 0, "\n"},
      // Values that are not finite come out as "%5.5f" prints them: padded
      // to five characters.
      {{INFINITY, -INFINITY}, 2, "  inf  -inf \n"},
  };
  const std::string path = dir + "/output_acas";
  for (const auto& k : cases) {
    // A longer file from an earlier run is replaced, not patched.
    std::FILE* old = std::fopen(path.c_str(), "w");
    std::fputs("an older and much longer series file\nwith two lines\n", old);
    std::fclose(old);

    testing::internal::CaptureStdout();
    SaveSeries(path, k.values.data(), k.count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Output \"" + path + "\" created.\n");
    // The earlier file stays until the run's series are published together.
    EXPECT_EQ(FileText(path), "an older and much longer series file\nwith two lines\n");
    ASSERT_EQ(SeriesOfRun().size(), 1u);
    EXPECT_EQ(SeriesOfRun()[0].bytes, k.expected.size());
    PublishSeries();
    EXPECT_EQ(FileText(path), k.expected);
    EXPECT_TRUE(SeriesOfRun().empty());
  }
}

TEST_F(SaveSeriesTest, UnwritablePathStopsTheRun) {
  const std::string path = dir + "/no/such/folder/output_acas";
  const double values[] = {0.5};
  // The message goes to standard output; the death test reads the error
  // stream, so the child sends one to the other.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        SaveSeries(path, values, 1);
      },
      ::testing::ExitedWithCode(1),
      "^Can't create the output file \"" + dir +
          "/no/such/folder/output_acas\"\\.\n\nExiting the program due to error\\(s\\) listed above\\.\n\n$");
  EXPECT_EQ(FileText(path), "<missing>");
}

}  // namespace
