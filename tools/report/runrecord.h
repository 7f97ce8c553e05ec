// The record a complete run of the program writes, OUTFILE followed by
// "_run.tsv": the report takes the run's settings from it and reports only
// the series files it lists, as they were written.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct RunRecord {
  std::string path;
  std::string command, finished;
  std::vector<std::pair<std::string, std::string>> params;  // key, value
  struct Series {
    std::string suffix, path;
    long long bytes = -1;
    std::string hash;  // 16 hexadecimal digits of the 64-bit FNV-1a hash
  };
  std::vector<Series> series;

  // The listed series of that file name, or nullptr.
  const Series* Find(const std::string& file) const;
};

// Reads the record at `path`; false with `message` naming the file and the
// line when it is not a run record.
bool ReadRunRecord(const std::string& path, RunRecord& record, std::string& message);

// Gives every run parameter the value the record lists for its key.
void ApplyRecordedSettings(const RunRecord& record);

// The record's text with the report's own lines (kind "report") replaced
// by `reportLines` (each "report\tname\tvalue\tdetail\n").
std::string RecordWithReport(const RunRecord& record, const std::string& reportLines);

// "" when `file` holds the series the record lists under that name (the same
// size and hash); otherwise why it is not that series.
std::string CheckRecordedSeries(const RunRecord& record, const std::string& file);
