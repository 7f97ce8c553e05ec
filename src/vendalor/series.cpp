#include "vendalor/series.h"

#include <cstdio>

#include "vendalor/driver.h"

// A result that cannot be saved is lost work, and every later file would fail
// the same way, so the run stops.
[[noreturn]] static void CannotCreate(const std::string& path) {
  std::printf("Can't create the output file \"%s\".\n", path.c_str());
  Kill();
}

void SaveSeries(const std::string& path, const double* values, int count) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) CannotCreate(path);
  for (int k = 0; k < count; ++k) std::fprintf(file, "%5.5f ", values[k]);
  std::fprintf(file, "\n");
  // The series must be on disk before its creation is announced (a full disk
  // shows only when the buffer is written).
  if (std::fflush(file) != 0 || std::ferror(file)) {
    std::fclose(file);
    CannotCreate(path);
  }
  std::printf("Output \"%s\" created.\n", path.c_str());
  if (std::fclose(file) != 0) CannotCreate(path);
}
