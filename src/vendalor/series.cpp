#include "vendalor/series.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/outfiles.h"
#include "params/params.h"
#include "vendalor/driver.h"

namespace {

// The series of this run written so far, under their temporary names.
struct WrittenSeries {
  PendingFile file;
  SeriesFacts facts;
};

std::vector<WrittenSeries>& Written() {
  static std::vector<WrittenSeries> written;
  return written;
}

[[noreturn]] void CannotCreate(const std::string& path) {
  // A result that cannot be saved is lost work; every later file would fail
  // the same way.
  std::printf("Can't create the output file \"%s\".\n", path.c_str());
  Kill();
}

}  // namespace

uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

void SaveSeries(const std::string& path, const double* values, int count) {
  std::string text;
  char number[512];
  for (int k = 0; k < count; ++k) {
    std::snprintf(number, sizeof number, "%5.5f ", values[k]);
    text += number;
  }
  text += "\n";
  WrittenSeries w;
  // A folder in the series' place could never be replaced by it: found out
  // now rather than when the run's files are renamed.
  struct stat info;
  bool ok = !(lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) && BeginFile(w.file, path);
  if (ok) {
    std::fputs(text.c_str(), w.file.file);
    ok = FinishFile(w.file);
  }
  if (!ok) CannotCreate(path);
  w.facts = SeriesFacts{path, text.size(), Fnv1a64(text)};
  Written().push_back(w);
  std::printf("Output \"%s\" created.\n", path.c_str());
}

std::vector<SeriesFacts> SeriesOfRun() {
  std::vector<SeriesFacts> facts;
  for (const WrittenSeries& w : Written()) facts.push_back(w.facts);
  return facts;
}

void PublishSeries() {
  for (WrittenSeries& w : Written())
    if (!PublishFile(w.file)) CannotCreate(w.facts.path);
  Written().clear();
}

void CheckSeriesWritable(const std::string& path) {
  PendingFile probe;
  if (!BeginFile(probe, path)) CannotCreate(path);
  AbandonFile(probe);
}

void PrepareOutputs(const std::string& path) {
  CheckSeriesWritable(path);
  for (const char* suffix : {"_acas", "_actr", "_test1", "_test_ctr", "_test2", "_extrs1", "_extrs2", "_run.tsv"})
    RemoveStaleTemps(OUTFILE + suffix);
  RemoveStaleTemps(DATAFILE + "_ests");
}
