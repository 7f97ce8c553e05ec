/*
 * Parses a tab-separated marker table held whole in memory, finds its columns by header name and
 * files each row under its locus number, so rows and columns may come in any order.
 * ReadMarkerTable splits rows with SplitTabs, checks numbers with WholeNumber and FiniteNumber,
 * and passes the entries it quotes in messages through Shown. It fills coords while reading, so a
 * failure after that point resets it. The present flag is set only once the rows, the full set of
 * loci and the names have been checked.
 */
#include "report/coordinates.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "common/format.h"

namespace {

// At most 40 characters of an entry for a message, unprintable bytes as "?".
std::string Shown(const std::string& text) {
  std::string out = text.substr(0, 40);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return out;
}

// Empty cells are kept: a, tab, tab, b gives three cells, and an empty line gives one empty cell,
// so the result always has at least one.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

// strtoll reports overflow through errno and never clears it, so errno is zeroed first. Requiring
// the end of the text refuses "12x"; empty text needs its own test, as it would otherwise pass as
// 0.
bool WholeNumber(const std::string& text, long long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Overflow needs no errno test here: strtod then returns an infinity, which isfinite refuses along
// with a written "inf" or "nan".
bool FiniteNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

}  // namespace

MarkerTableStatus ReadMarkerTable(const std::string& path, const std::string& dataFile,
                                  const std::vector<std::string>& dataNames, int numLoci, Coordinates& coords,
                                  std::string& message) {
  coords = Coordinates();
  message.clear();
  if (const std::string odd = NotRegularFile(path); !odd.empty()) {
    message = "\"" + path + "\" " + odd + ".";
    return MarkerTableStatus::Refused;
  }
  std::string text;
  long tooLong = 0;
  if (!ReadBoundedFile(path, TextPiece::Line, text, tooLong)) return MarkerTableStatus::Absent;

  // Must stay in the order of the enum below, whose values index both this array and the column
  // array.
  const char* const kColumns[] = {"locus", "name", "marker", "chrom", "pos", "cM"};
  enum { kLocus, kName, kMarker, kChrom, kPos, kCm, kNumColumns };
  const std::string kFix =
      "Give the report the marker table of this data file with --markers FILE, or run it with "
      "--no-markers.";
  if (tooLong > 0) {
    message = Format("Line %ld of \"%s\" is longer than %zu characters; no marker table has lines that long. %s",
                     tooLong, path.c_str(), kMaxLineChars, kFix.c_str());
    return MarkerTableStatus::Refused;
  }
  int column[kNumColumns];
  // The file line that described each locus, 0 while none has; it serves both the duplicate check
  // and the final search for missing loci.
  std::vector<int> rowOfLocus(static_cast<std::size_t>(numLoci), 0);
  coords.fullName.assign(static_cast<std::size_t>(numLoci), "");
  coords.chrom.assign(static_cast<std::size_t>(numLoci), "");
  coords.bp.assign(static_cast<std::size_t>(numLoci), 0);
  coords.cm.assign(static_cast<std::size_t>(numLoci), 0.0);
  coords.haveBp = true;
  std::size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last row without a newline runs to the end of the text; start then lands past the end,
    // which stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    start = end + 1;
    ++line;
    if (!row.empty() && row.back() == '\r') row.pop_back();
    std::vector<std::string> cells = SplitTabs(row);
    if (line == 1) {
      for (int c = 0; c < kNumColumns; ++c) {
        column[c] = -1;
        // No break on a match, so when a header name occurs twice the last occurrence is used.
        for (std::size_t k = 0; k < cells.size(); ++k)
          if (cells[k] == kColumns[c]) column[c] = static_cast<int>(k);
        if (column[c] < 0) {
          message = Format(
              "Line 1 of \"%s\" has no column \"%s\"; a marker table as vendalor-import writes it "
              "starts with the columns locus, name, marker, chrom, pos, allele1, allele2, cM. %s",
              path.c_str(), kColumns[c], kFix.c_str());
          coords = Coordinates();
          return MarkerTableStatus::Refused;
        }
      }
      continue;
    }
    // One blank line at the end is let through; a blank line earlier goes on to the size check
    // below and is refused, having one cell where six distinct columns need at least six.
    if (row.empty() && start >= text.size()) break;  // the line end of the last row
    std::size_t needed = 0;
    // Rows may be longer than this but not shorter: with cM as the eighth column, index 7, a row
    // needs 8 cells. This check makes the cell lookups below stay in bounds.
    for (int c = 0; c < kNumColumns; ++c) needed = std::max(needed, static_cast<std::size_t>(column[c]) + 1);
    auto refuse = [&](const std::string& what) {
      message = what + " " + kFix;
      coords = Coordinates();
      return MarkerTableStatus::Refused;
    };
    if (cells.size() < needed)
      return refuse(Format("Line %d of \"%s\" has %zu tab-separated entries; the header asks for at least %zu.", line,
                           path.c_str(), cells.size(), needed));
    long long locus = 0;
    // The range is tested on the long long before the cast, so the index below lies from 0 to
    // numLoci - 1.
    if (!WholeNumber(cells[static_cast<std::size_t>(column[kLocus])], locus) || locus < 1 || locus > numLoci)
      return refuse(
          Format("Line %d of \"%s\" gives the locus number \"%s\"; the data file \"%s\" has NUMLOCI %d, "
                 "so a locus number runs from 1 to %d.",
                 line, path.c_str(), Shown(cells[static_cast<std::size_t>(column[kLocus])]).c_str(), dataFile.c_str(),
                 numLoci, numLoci));
    const std::size_t l = static_cast<std::size_t>(locus - 1);
    if (rowOfLocus[l] != 0)
      return refuse(
          Format("Lines %d and %d of \"%s\" both describe locus %lld.", rowOfLocus[l], line, path.c_str(), locus));
    rowOfLocus[l] = line;
    const std::string& name = cells[static_cast<std::size_t>(column[kName])];
    // Indexes dataNames by locus, so a list that is not empty must hold numLoci names.
    if (!dataNames.empty() && name != dataNames[l])
      return refuse(
          Format("Line %d of \"%s\" names locus %lld \"%s\", but the data file \"%s\" names it \"%s\": "
                 "the marker table belongs to another data file.",
                 line, path.c_str(), locus, Shown(name).c_str(), dataFile.c_str(), Shown(dataNames[l]).c_str()));
    const std::string& pos = cells[static_cast<std::size_t>(column[kPos])];
    const std::string& cm = cells[static_cast<std::size_t>(column[kCm])];
    if (!WholeNumber(pos, coords.bp[l]) || coords.bp[l] < 0)
      return refuse(
          Format("Line %d of \"%s\" gives the position \"%s\"; expected a base-pair position, a whole "
                 "number of 0 or more.",
                 line, path.c_str(), Shown(pos).c_str()));
    if (!FiniteNumber(cm, coords.cm[l]))
      return refuse(Format("Line %d of \"%s\" gives the map position \"%s\"; expected a number of cM.", line,
                           path.c_str(), Shown(cm).c_str()));
    // A position of 0 is accepted as a value, but a single one turns haveBp off for the whole
    // table.
    coords.haveBp = coords.haveBp && coords.bp[l] >= 1;
    coords.fullName[l] = cells[static_cast<std::size_t>(column[kMarker])];
    coords.chrom[l] = cells[static_cast<std::size_t>(column[kChrom])];
  }
  if (line == 0) {
    message = Format("\"%s\" is empty; a marker table starts with a header line. %s", path.c_str(), kFix.c_str());
    coords = Coordinates();
    return MarkerTableStatus::Refused;
  }
  int described = 0, firstMissing = -1;
  // Duplicates were refused above, so this counts distinct loci. With NUMLOCI 5 and rows for loci
  // 1, 2 and 4, described is 3 and firstMissing is 2, reported as locus 3.
  for (int l = 0; l < numLoci; ++l) {
    if (rowOfLocus[static_cast<std::size_t>(l)] != 0)
      ++described;
    else if (firstMissing < 0)
      firstMissing = l;
  }
  if (described != numLoci) {
    message = Format(
        "\"%s\" describes %d loci, but the data file \"%s\" has NUMLOCI %d (locus %d is the first "
        "missing): the marker table belongs to another data file. %s",
        path.c_str(), described, dataFile.c_str(), numLoci, firstMissing + 1, kFix.c_str());
    coords = Coordinates();
    return MarkerTableStatus::Refused;
  }
  // Tested last, so a malformed or incomplete table is refused even when there are no names to
  // match it against.
  if (dataNames.empty()) {
    message = Format(
        "Note: \"%s\" is not used: the data file \"%s\" gives no marker names (MARKERNAMES) to check "
        "it against, locus by locus.",
        path.c_str(), dataFile.c_str());
    coords = Coordinates();
    return MarkerTableStatus::Unchecked;
  }
  coords.present = true;
  coords.path = path;
  return MarkerTableStatus::Read;
}
