#include "vendalor/series.h"

#include <cstdio>

#include "vendalor/driver.h"
#include "base/outfiles.h"

void SaveSeries(const std::string& path, const double* values, int count) {
  PendingFile out;
  bool ok = BeginFile(out, path);
  if (ok) {
    for (int k = 0; k < count; ++k) std::fprintf(out.file, "%5.5f ", values[k]);
    std::fprintf(out.file, "\n");
    ok = CommitFile(out);
  }
  if (!ok) {
    // A result that cannot be saved is lost work; every later file would fail
    // the same way.
    std::printf("Can't create the output file \"%s\".\n", path.c_str());
    Kill();
  }
  std::printf("Output \"%s\" created.\n", path.c_str());
}

void CheckSeriesWritable(const std::string& path) {
  PendingFile probe;
  if (!BeginFile(probe, path)) {
    std::printf("Can't create the output file \"%s\".\n", path.c_str());
    Kill();
  }
  AbandonFile(probe);
}
