/*
 * Turns the tab-separated run record back into settings and a list of series files, and compares
 * files on disk with that list. ReadRunRecord has to succeed first, since the other functions work
 * from the path, params and series it stores. ApplyRecordedSettings then pushes the params into
 * the program's global parameters, and CheckRecordedSeries looks a file up with Find and compares
 * its size and hash. RecordWithReport reads the record again from disk and returns new text,
 * leaving the writing to its caller.
 */
#include "report/runrecord.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/files.h"
#include "common/format.h"
#include "params/params.h"
#include "vendalor/series.h"

namespace {

// A field as written: "\t", "\n", "\r" and "\\" stand for themselves.
std::string Unescape(const std::string& field) {
  // A backslash that ends the field is kept, and one before any other character is dropped, so the
  // four characters a\tb become a, a real tab and b.
  std::string out;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] != '\\' || k + 1 == field.size()) {
      out += field[k];
      continue;
    }
    const char c = field[++k];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Splits on real tabs before unescaping, so an escaped tab inside a value can't add a field. A
// blank line gives one empty field, and a trailing tab gives an empty last one.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool ReadText(const std::string& path, std::string& text) {
  // Binary mode keeps the bytes as stored, which the size and hash comparison depends on.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

// The names must match character for character, and the first match wins. The pointer goes into
// the record's own vector, so it is valid only while that vector is unchanged.
const RunRecord::Series* RunRecord::Find(const std::string& file) const {
  for (const Series& s : series)
    if (s.path == file) return &s;
  return nullptr;
}

bool ReadRunRecord(const std::string& path, RunRecord& record, std::string& message) {
  // Clears what an earlier read left. A failure further down can still leave the record partly
  // filled, so its contents count only after a true result.
  record = RunRecord();
  record.path = path;
  std::string text;
  long tooLong = 0;
  if (!ReadBoundedFile(path, TextPiece::Line, text, tooLong)) {
    message = Format("Can't read the run record \"%s\".", path.c_str());
    return false;
  }
  if (tooLong > 0) {
    message = Format("Line %ld of the run record \"%s\" is longer than %zu characters; no line of a run record is.",
                     tooLong, path.c_str(), kMaxLineChars);
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  long number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::vector<std::string> f = Fields(line);
    if (number == 1) {
      // Compared with the raw line, so even a carriage return at its end makes the header fail.
      if (line != "kind\tname\tvalue\tdetail") {
        message = Format("\"%s\" is not a run record: line 1 should be the header \"kind, name, value, detail\".",
                         path.c_str());
        return false;
      }
      continue;
    }
    if (f.size() != 4) {
      message =
          Format("Line %ld of the run record \"%s\" has %zu fields; every line has 4 (kind, name, value, detail).",
                 number, path.c_str(), f.size());
      return false;
    }
    const std::string& kind = f[0];
    if (kind == "run" && f[1] == "command") record.command = f[2];
    if (kind == "run" && f[1] == "finished") record.finished = f[2];
    if (kind == "param") record.params.emplace_back(f[1], f[2]);
    if (kind == "series") {
      RunRecord::Series s;
      s.suffix = f[1];
      s.path = f[2];
      // Sixteen hexadecimal digits and the terminating null.
      char hash[17] = {};
      if (std::sscanf(f[3].c_str(), "%lld bytes, fnv1a64 %16[0-9a-f]", &s.bytes, hash) != 2) {
        message = Format("Line %ld of the run record \"%s\" lists the series \"%s\" without its size and hash.", number,
                         path.c_str(), s.path.c_str());
        return false;
      }
      s.hash = hash;
      record.series.push_back(s);
    }
  }
  // Also catches an empty file, for which the loop never runs.
  if (record.params.empty()) {
    message = Format("The run record \"%s\" lists no settings of the run.", path.c_str());
    return false;
  }
  return true;
}

void ApplyRecordedSettings(const RunRecord& record) {
  for (const auto& [key, value] : record.params) {
    // The value goes through the parameter files' own reader.
    std::FILE* text = fmemopen(const_cast<char*>(value.data()), value.size(), "r");
    if (text == nullptr) continue;
    // SetValue reads from the global PARAMS, so it is pointed at the value in memory for one call
    // and put back before that stream is closed.
    std::FILE* saved = PARAMS;
    PARAMS = text;
    SetValue(key.c_str());
    PARAMS = saved;
    std::fclose(text);
  }
}

std::string RecordWithReport(const RunRecord& record, const std::string& reportLines) {
  std::string text, kept;
  if (!ReadText(record.path, text)) return "";
  std::istringstream lines(text);
  std::string line;
  // Dropping the old report lines keeps repeated reports from piling up.
  while (std::getline(lines, line))
    if (line.rfind("report\t", 0) != 0) kept += line + "\n";
  return kept + reportLines;
}

std::string CheckRecordedSeries(const RunRecord& record, const std::string& file) {
  const RunRecord::Series* listed = record.Find(file);
  if (listed == nullptr)
    return Format("\"%s\" is not one of the series the run recorded in \"%s\" wrote.", file.c_str(),
                  record.path.c_str());
  if (const std::string odd = NotRegularFile(file); !odd.empty()) return "\"" + file + "\" " + odd + ".";
  std::string text;
  if (!ReadText(file, text)) return Format("Can't open \"%s\", a series the run wrote.", file.c_str());
  char hash[17];
  // Zero-padded to 16 digits, because the comparison is between texts: 0xabc becomes
  // 0000000000000abc.
  std::snprintf(hash, sizeof hash, "%016" PRIx64, Fnv1a64(text));
  if (static_cast<long long>(text.size()) != listed->bytes || listed->hash != hash)
    return Format(
        "\"%s\" is not the file the run recorded in \"%s\" wrote (its contents differ: it was written "
        "later, or by another run).",
        file.c_str(), record.path.c_str());
  return "";
}
