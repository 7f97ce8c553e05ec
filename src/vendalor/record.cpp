/*
 * Builds the run's tab-separated record as one string in memory, then writes it out and puts the
 * result series in place. Rows follow a fixed order: run facts, parameters, inputs, outputs, then
 * one row per saved series. The record is written as a pending file first, the series are
 * published next and the record last, so a newly published record implies that the publishing of
 * the series has returned.
 */
#include "vendalor/record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/outfiles.h"
#include "params/params.h"
#include "vendalor/driver.h"
#include "vendalor/series.h"

namespace {

// A field of the record: tabs, line ends and backslashes written as \t, \n,
// \r and \\, so that every row keeps its four fields.
std::string Field(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // Escaping the backslash itself keeps the encoding reversible: a real tab becomes \t, while
      // a backslash followed by the letter t becomes \\t.
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UtcTime(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Size and modification time of an input, or why there are none.
std::string InputDetail(const std::string& name) {
  struct stat info;
  // Any failure of stat gives this text, not only a missing file.
  if (stat(name.c_str(), &info) != 0) return "not found";
  char text[96];
  std::snprintf(text, sizeof text, "%lld bytes, modified %s", static_cast<long long>(info.st_size),
                UtcTime(info.st_mtime).c_str());
  return text;
}

// Only kind goes in unescaped, so it must hold no tab or line end; an empty detail still leaves
// its tab, keeping four fields.
void Row(std::string& t, const char* kind, const std::string& name, const std::string& value,
         const std::string& detail = "") {
  t += std::string(kind) + "\t" + Field(name) + "\t" + Field(value) + "\t" + Field(detail) + "\n";
}

}  // namespace

void FinishRun(const RunFacts& facts) {
  std::string command;
  for (int k = 0; k < facts.argc; ++k) {
    if (k > 0) command += ' ';
    command += facts.argv[k];
  }
  char folder[4096];
  const bool haveFolder = getcwd(folder, sizeof folder) != nullptr;

  std::string t = "kind\tname\tvalue\tdetail\n";
  Row(t, "run", "program", "Vendalor", kVersionText);
  Row(t, "run", "command", command);
  Row(t, "run", "folder", haveFolder ? folder : "");
  Row(t, "run", "threads", std::to_string(facts.threads));
  Row(t, "run", "started", UtcTime(facts.started));
  Row(t, "run", "finished", UtcTime(std::time(nullptr)));
  for (const auto& [key, value] : facts.params) Row(t, "param", key, value);
  const std::string mainFile = InputFileNames(facts.argc, facts.argv, "-m");
  const std::string extraFile = InputFileNames(facts.argc, facts.argv, "-e");
  Row(t, "input", "mainparams", mainFile, InputDetail(mainFile));
  Row(t, "input", "extraparams", extraFile, InputDetail(extraFile));
  Row(t, "input", "data", DATAFILE, InputDetail(DATAFILE));
  Row(t, "input", "result", DATAFILE + "_f", InputDetail(DATAFILE + "_f"));
  Row(t, "output", "estimates", DATAFILE + "_ests");
  Row(t, "output", "dump", "debugdatain");
  for (const SeriesFacts& s : SeriesOfRun()) {
    // Drops the prefix and the separator after it: with OUTFILE "output", "output_acas" gives
    // substr(7), "acas".
    const std::string suffix = s.path.size() > OUTFILE.size() ? s.path.substr(OUTFILE.size() + 1) : s.path;
    char detail[80];
    std::snprintf(detail, sizeof detail, "%zu bytes, fnv1a64 %016" PRIx64, s.bytes, s.hash);
    Row(t, "series", suffix, s.path, detail);
  }

  const std::string path = OUTFILE + "_run.tsv";
  PendingFile record;
  // A folder in the record's place could never be replaced by it: found out
  // before any series is renamed.
  struct stat info;
  // lstat does not follow links, so a symbolic link to a folder is not counted as a folder here.
  bool ok = !(lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) && BeginFile(record, path);
  if (ok) {
    std::fputs(t.c_str(), record.file);
    ok = FinishFile(record);
  }
  if (!ok) {
    std::printf("Can't create the output file \"%s\".\n", path.c_str());
    Kill();
  }
  // Must stay after FinishFile has succeeded: a record that cannot be written then stops the run
  // before this step.
  PublishSeries();
  if (!PublishFile(record)) {
    std::printf("Can't create the output file \"%s\".\n", path.c_str());
    Kill();
  }
}
