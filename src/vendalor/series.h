// Output series files: one line of "%5.5f " values.
#pragma once

#include <string>

// Writes `count` values to `path` and reports its creation; a file that
// cannot be created stops the run.
void SaveSeries(const std::string& path, const double* values, int count);

// Stops the run through Kill, with the message of SaveSeries, when a file
// cannot be created at `path` (a folder that does not exist, no
// permission): found out before the computation rather than after it. A
// temporary file is created beside `path` and removed.
void CheckSeriesWritable(const std::string& path);
