// The record of a complete run, OUTFILE followed by "_run.tsv": what was
// run, where, with which settings and inputs, and which series it wrote.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

struct RunFacts {
  int argc = 0;
  char** argv = nullptr;
  std::time_t started = 0;
  int threads = 1;
  // The settings as configured, before any stage changes one (the recoding
  // moves MISSING).
  std::vector<std::pair<std::string, std::string>> params;
};

// Writes the record under a temporary name, then renames every series of
// the run over its final name and the record last, so that the folder
// holds either the whole new set or the old one. A record or series that
// cannot be written stops the run with the message of SaveSeries.
void FinishRun(const RunFacts& facts);
