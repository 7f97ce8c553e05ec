// Tables of values per sample (phenotypes, covariates) and how their rows
// are matched to the individuals of the data file.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "assoc/assoc.h"
#include "common/files.h"

namespace {

// Reads whitespace-separated tables with one row per sample and works out which individual of the
// data file each row belongs to. ReadValueTable turns a file into parallel lists of IDs, line
// numbers and values still held as text, and MatchRows then maps those IDs to zero-based
// individuals, so it needs a table that has already been read. SampleNames goes the other way and
// gives every individual a printable name. Malformed input ends the process with a message on
// stderr, so callers get no error value to check.
[[noreturn]] void TableError(const std::string& text) {
  std::fprintf(stderr, "vendalor-assoc: %s\n", text.c_str());
  std::exit(1);
}

// The next line of a table: false at its end; a line longer than
// kMaxLineChars stops the run. `lineNumber` counts the lines read.
bool NextTableLine(std::istream& in, std::string& line, int& lineNumber, const std::string& file) {
  const LineRead read = ReadBoundedLine(in, line);
  if (read == LineRead::End) return false;
  // Counted before the length check, so that the message names the overlong line itself.
  ++lineNumber;
  if (read == LineRead::TooLong)
    TableError("line " + std::to_string(lineNumber) + " of \"" + file + "\" is longer than " +
               std::to_string(kMaxLineChars) + " characters.");
  return true;
}

// Splits on runs of whitespace, so tabs and spaces are equivalent and an empty field disappears:
// "a", two tabs, "b" gives two words, not three.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A data-file number: a whole number from 1 to inds, written plainly.
int DataFileNumber(const std::string& id, int inds) {
  // Nine digits at most keep the value within int for atoi below.
  if (id.empty() || id.size() > 9) return -1;
  for (char c : id)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  const int k = std::atoi(id.c_str());
  // Converts to a zero-based index: with inds = 4, "3" gives 2, while "0" and "5" give -1.
  return k >= 1 && k <= inds ? k - 1 : -1;
}

}  // namespace

bool MissingToken(const std::string& token) {
  const std::string t = Lower(token);
  return t == "na" || t == "nan" || t == ".";
}

bool ParseNumber(const std::string& token, double& out) {
  if (token.empty()) return false;
  char* end = nullptr;
  out = std::strtod(token.c_str(), &end);
  // The whole token has to be consumed, so "1e-2" passes and "1.5x" fails. strtod also accepts
  // "inf" and "nan" and returns infinity on overflow; isfinite turns these away. `out` may have
  // been written even when the result is false.
  return end == token.c_str() + token.size() && std::isfinite(out);
}

ValueTable ReadValueTable(const std::string& file) {
  ValueTable t;
  t.file = file;
  if (const std::string odd = NotRegularFile(file); !odd.empty()) TableError("\"" + file + "\" " + odd + ".");
  std::ifstream in(file);
  if (!in) TableError("cannot open \"" + file + "\" for reading.");
  std::string line;
  int lineNumber = 0;
  // Zero until the first non-blank line has been seen; after that, the word count every later row
  // must have, the ID included.
  std::size_t width = 0;
  std::unordered_map<std::string, int> seen;
  bool sampleColumn = false;
  while (NextTableLine(in, line, lineNumber, file)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = Words(line);
    // Blank lines are skipped but still counted, so reported line numbers agree with the file.
    if (words.empty()) continue;
    if (width == 0) {
      if (words.size() < 2)
        TableError("line " + std::to_string(lineNumber) + " of \"" + file + "\" has " + std::to_string(words.size()) +
                   " entry; expected a sample ID and at least one value.");
      width = words.size();
      // A header names the columns: its first word is not a sample, or
      // some value column is neither a number nor a missing value.
      bool header = words[0][0] == '#';
      // Starts at 1 because a sample ID may be any word. "sample bmi ldl" is a header since "bmi"
      // is no number, whereas "3 0.5" is already data.
      for (std::size_t c = 1; c < words.size() && !header; ++c) {
        double x = 0;
        header = !ParseNumber(words[c], x) && !MissingToken(words[c]);
      }
      if (header) {
        t.header = true;
        // The importer's covariates.tsv: "individual sample names...", the
        // data-file number first; its sample column is the same individual
        // by name, not a value.
        sampleColumn = words.size() > 2 && Lower(words[0]) == "individual" && Lower(words[1]) == "sample";
        // `width` still counts the dropped columns: "individual sample age sex" has width 4 but
        // yields two names.
        t.names.assign(words.begin() + (sampleColumn ? 2 : 1), words.end());
        continue;
      }
      // Names follow the position in the file, so the first value is "column2". There is no
      // `continue` here, because this line is also the first data row.
      for (std::size_t c = 1; c < words.size(); ++c) t.names.push_back("column" + std::to_string(c + 1));
    }
    if (words.size() != width)
      TableError("line " + std::to_string(lineNumber) + " of \"" + file + "\" has " + std::to_string(words.size()) +
                 " entries; expected " + std::to_string(width) + " (a sample ID and " + std::to_string(width - 1) +
                 (width == 2 ? " value" : " values") +
                 (t.header ? ", as the header names)." : ", as on the first line)."));
    // emplace leaves an existing entry alone, so on a repeat `at` still holds the line of the
    // first occurrence.
    const auto [at, fresh] = seen.emplace(words[0], lineNumber);
    if (!fresh)
      TableError("line " + std::to_string(lineNumber) + " of \"" + file + "\" names sample \"" + words[0] +
                 "\" again (first on line " + std::to_string(at->second) + "); each sample may appear once.");
    t.ids.push_back(words[0]);
    t.lines.push_back(lineNumber);
    // Skips as many leading words as the names did, which keeps values[r][c] under names[c].
    t.values.emplace_back(words.begin() + (sampleColumn ? 2 : 1), words.end());
  }
  if (t.ids.empty()) TableError("\"" + file + "\" holds no sample.");
  return t;
}

// Returns one entry per table row, in table order: the zero-based individual, or -1 for a row that
// matches nobody. Names are compared exactly, including case.
std::vector<int> MatchRows(const ValueTable& t, const std::vector<std::string>& labels, const std::string& samples,
                           std::string& how) {
  const int inds = static_cast<int>(labels.size());
  std::unordered_map<std::string, int> byName;
  std::string source;
  if (!samples.empty()) {
    if (const std::string odd = NotRegularFile(samples); !odd.empty()) TableError("\"" + samples + "\" " + odd + ".");
    std::ifstream in(samples);
    if (!in) TableError("cannot open \"" + samples + "\" for reading.");
    source = "the sample IDs of \"" + samples + "\"";
    std::string line;
    int lineNumber = 0;
    while (NextTableLine(in, line, lineNumber, samples)) {
      std::vector<std::string> w = Words(line);
      if (lineNumber == 1 || w.empty()) continue;  // the header
      const int i = DataFileNumber(w[0], inds);
      if (w.size() < 3 || i < 0)
        TableError("line " + std::to_string(lineNumber) + " of \"" + samples +
                   "\" is not an individual of the data file: expected its number (1 to " + std::to_string(inds) +
                   "), label and sample ID.");
      byName.emplace(w[2], i);
    }
  } else {
    source = "the labels of the data file";
    for (int i = 0; i < inds; ++i)
      if (!labels[static_cast<std::size_t>(i)].empty()) byName.emplace(labels[static_cast<std::size_t>(i)], i);
  }
  // Both readings of the IDs are filled in for the whole table, since the choice between them
  // depends on the totals.
  std::vector<int> named(t.ids.size(), -1), numbered(t.ids.size(), -1);
  std::size_t nameHits = 0, numberHits = 0;
  for (std::size_t r = 0; r < t.ids.size(); ++r) {
    const auto it = byName.find(t.ids[r]);
    if (it != byName.end()) {
      named[r] = it->second;
      ++nameHits;
    }
    numbered[r] = DataFileNumber(t.ids[r], inds);
    if (numbered[r] >= 0) ++numberHits;
  }
  // Names win; data-file numbers are taken only when every row is one and
  // no row is a name.
  if (nameHits == 0 && numberHits == t.ids.size()) {
    how = "data-file numbers";
    return numbered;
  }
  if (nameHits == 0)
    TableError("no sample of \"" + t.file + "\" is found in " + source + " (line " + std::to_string(t.lines[0]) +
               " names \"" + t.ids[0] + "\"); give sample IDs as in " + source +
               ", or the individuals' numbers in the data file (1 to " + std::to_string(inds) + ").");
  how = source;
  // Individuals named twice (two IDs for one individual in samples.tsv).
  std::vector<int> rowOf(static_cast<std::size_t>(inds), -1);
  for (std::size_t r = 0; r < named.size(); ++r) {
    if (named[r] < 0) continue;
    int& other = rowOf[static_cast<std::size_t>(named[r])];
    if (other >= 0)
      TableError("lines " + std::to_string(t.lines[static_cast<std::size_t>(other)]) + " and " +
                 std::to_string(t.lines[r]) + " of \"" + t.file + "\" name the same individual (" +
                 std::to_string(named[r] + 1) + ") of the data file.");
    other = static_cast<int>(r);
  }
  return named;
}

// Later sources override earlier ones: the label, or the one-based number where the label is
// empty, and then the ID from the samples file. Individuals absent from that file keep their first
// name.
std::vector<std::string> SampleNames(const std::vector<std::string>& labels, const std::string& samples) {
  const int inds = static_cast<int>(labels.size());
  std::vector<std::string> names(labels);
  for (int i = 0; i < inds; ++i)
    if (names[static_cast<std::size_t>(i)].empty()) names[static_cast<std::size_t>(i)] = std::to_string(i + 1);
  if (samples.empty()) return names;
  std::ifstream in(samples);
  std::string line;
  int lineNumber = 0;
  while (NextTableLine(in, line, lineNumber, samples)) {
    std::vector<std::string> w = Words(line);
    // Short lines are passed over here, whereas MatchRows stops the run on them.
    if (lineNumber == 1 || w.size() < 3) continue;
    const int i = DataFileNumber(w[0], inds);
    // If an individual has several lines, the last ID is the one kept.
    if (i >= 0) names[static_cast<std::size_t>(i)] = w[2];
  }
  return names;
}
