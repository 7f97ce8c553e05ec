#include "vendalor/series.h"

#include <cstdio>

#include "vendalor/driver.h"

void SaveSeries(const std::string& path, const double* values, int count) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    // A result that cannot be saved is lost work; every later file would fail
    // the same way.
    std::printf("Can't create the output file \"%s\".\n", path.c_str());
    Kill();
  }
  for (int k = 0; k < count; ++k) std::fprintf(file, "%5.5f ", values[k]);
  std::fprintf(file, "\n");
  std::printf("Output \"%s\" created.\n", path.c_str());
  if (std::fclose(file) != 0) {
    std::printf("Can't create the output file \"%s\".\n", path.c_str());
    Kill();
  }
}
