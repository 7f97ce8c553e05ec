// Output series files: one line of "%5.5f " values.
#pragma once

#include <string>

// Writes `count` values to `path` and reports its creation; a file that
// cannot be created stops the run.
void SaveSeries(const std::string& path, const double* values, int count);
