// Output series files: one line of "%5.5f " values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes `count` values for `path` and reports its creation; a file that
// cannot be created stops the run. The file waits under a temporary name
// until PublishSeries, so that a run that stops leaves the series of the
// run before it as they were.
void SaveSeries(const std::string& path, const double* values, int count);

// What the run record keeps of a series: its name, its size and the 64-bit
// FNV-1a hash of its text.
struct SeriesFacts {
  std::string path;
  std::size_t bytes = 0;
  uint64_t hash = 0;
};
uint64_t Fnv1a64(const std::string& text);

// The series saved so far, in the order they were saved.
std::vector<SeriesFacts> SeriesOfRun();

// Renames every saved series over its final name, in the order they were
// saved; stops the run with the message of SaveSeries when one cannot be.
void PublishSeries();

// Stops the run through Kill, with the message of SaveSeries, when a file
// cannot be created at `path` (a folder that does not exist, no
// permission): found out before the computation rather than after it. A
// temporary file is created beside `path` and removed.
void CheckSeriesWritable(const std::string& path);

// Before the run: CheckSeriesWritable on the first series `path`, and the
// temporary files that a killed run of this OUTFILE (or of the estimates
// file) left behind removed.
void PrepareOutputs(const std::string& path);
