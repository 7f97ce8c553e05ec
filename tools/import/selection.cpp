// Marker selection: a list of marker IDs (--extract) and regions (--region).
#include <cstdio>

#include "import.h"
#include "textfile.h"

// CHR or CHR:FROM-TO; the chromosome name may itself hold a colon, so the
// range is taken after the last one.
static MarkerSelection::Region ParseRegion(const std::string& text) {
  MarkerSelection::Region region;
  std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string range = text.substr(colon + 1);
    std::size_t dash = range.find('-');
    long long from = 0, to = 0;
    if (dash != std::string::npos && ParseWholeInt(range.substr(0, dash), from) &&
        ParseWholeInt(range.substr(dash + 1), to)) {
      if (from < 1 || to < from)
        ImportError("the region \"%s\" needs 1 <= FROM <= TO (base pairs, both included).", text.c_str());
      region.Chrom = NormalizeChrom(text.substr(0, colon));
      region.From = from;
      region.To = to;
      return region;
    }
  }
  if (text.empty()) ImportError("--region needs a chromosome, as CHR or CHR:FROM-TO.");
  region.Chrom = NormalizeChrom(text);
  return region;
}

void ReadMarkerSelection(const ImportOptions& opts, MarkerSelection& sel) {
  for (const std::string& text : opts.Regions) sel.Regions.push_back(ParseRegion(text));
  if (opts.ExtractFile.empty()) return;
  sel.ByList = true;
  std::vector<std::string> lines;
  if (!ReadTextLines(opts.ExtractFile, lines))
    ImportError("cannot open the marker list \"%s\".", opts.ExtractFile.c_str());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (SkippableLine(lines[k])) continue;
    std::vector<std::string> words = SplitWords(lines[k]);
    if (words.size() != 1)
      ImportError("line %zu of \"%s\" has %zu entries; a marker list needs one marker ID per line.", k + 1,
                  opts.ExtractFile.c_str(), words.size());
    sel.ListLine.emplace(words[0], static_cast<long>(k + 1));
  }
}

bool MarkerSelected(MarkerSelection& sel, const std::string& chrom, long long pos, const std::string& id) {
  bool listed = true;
  if (sel.ByList) {
    listed = sel.ListLine.count(id) != 0;
    if (listed) sel.ListSeen[id] = true;
  }
  if (sel.Regions.empty()) return listed;
  const std::string norm = NormalizeChrom(chrom);
  for (const MarkerSelection::Region& r : sel.Regions) {
    if (r.Chrom == norm && (r.To == 0 || (pos >= r.From && pos <= r.To))) return listed;
  }
  return false;
}

void CheckMarkerListSeen(const ImportOptions& opts, const MarkerSelection& sel, const std::string& genotypeFile) {
  // Report the first unknown marker in list order.
  long firstLine = 0;
  const std::string* firstId = nullptr;
  for (const auto& [id, line] : sel.ListLine) {
    if (sel.ListSeen.count(id) == 0 && (firstLine == 0 || line < firstLine)) {
      firstLine = line;
      firstId = &id;
    }
  }
  if (firstId != nullptr)
    ImportError("line %ld of \"%s\" names the marker \"%s\", which is not in \"%s\".", firstLine,
                opts.ExtractFile.c_str(), firstId->c_str(), genotypeFile.c_str());
}
