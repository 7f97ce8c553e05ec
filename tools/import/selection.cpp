// Marker selection: a list of marker IDs (--extract), chromosomes (--chr,
// --autosome) and regions (--region).
#include <cstdio>

#include "import.h"
#include "textfile.h"

// CHR or CHR:FROM-TO; the chromosome name may itself hold a colon, so the
// range is taken after the last one.
static MarkerSelection::Region ParseRegion(const std::string& text) {
  // Three results are possible: "6:100-200" gives chromosome 6 with From 100 and To 200; text
  // without a readable range after its last colon, such as "HLA:A", becomes a chromosome name as a
  // whole; empty text is an error. A region without a range leaves From and To untouched, and
  // MarkerSelected takes To == 0 as the whole chromosome.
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

// Adds the chromosomes of one --chr value: names and ranges of numbered
// chromosomes separated by commas ("1-22,X", "chr1-chr5").
static void AddChromList(const std::string& text, std::set<std::string>& chroms) {
  // After a trailing comma, start equals the text's length; substr accepts that and yields an
  // empty item, so "1," is refused just as "1,,2" is.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty())
      ImportError(
          "--chr \"%s\" has an empty entry; give chromosome names and ranges separated by commas, "
          "for example 1-22,X.",
          text.c_str());
    const std::size_t dash = item.find('-');
    long long from = 0, to = 0;
    // Both ends are normalized before parsing, so "chr1-chr5" can count as numbers. A name with a
    // dash but without a number on each side falls through and is added whole.
    if (dash != std::string::npos && ParseWholeInt(NormalizeChrom(item.substr(0, dash)), from) &&
        ParseWholeInt(NormalizeChrom(item.substr(dash + 1)), to)) {
      // The order of the tests matters: once from >= 1 and to >= from hold, to - from cannot
      // overflow. The span limit bounds the insert loop below.
      if (from < 1 || to < from || to - from > 10000)
        ImportError("--chr \"%s\": the range \"%s\" needs 1 <= FROM <= TO.", text.c_str(), item.c_str());
      for (long long c = from; c <= to; ++c) chroms.insert(std::to_string(c));
    } else {
      chroms.insert(NormalizeChrom(item));
    }
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

// The chromosome set must be complete before ByChrom is derived from it, and ByChrom must be set
// before the regions are checked against it.
void ReadMarkerSelection(const ImportOptions& opts, MarkerSelection& sel) {
  for (const std::string& text : opts.Chroms) AddChromList(text, sel.Chroms);
  if (opts.Autosomes)
    for (int c = 1; c <= 22; ++c) sel.Chroms.insert(std::to_string(c));
  sel.ByChrom = !sel.Chroms.empty();
  for (const std::string& text : opts.Regions) {
    sel.Regions.push_back(ParseRegion(text));
    if (sel.ByChrom && sel.Chroms.count(sel.Regions.back().Chrom) == 0)
      ImportError(
          "the region \"%s\" lies on a chromosome that --chr/--autosome leaves out, so it could "
          "select nothing; add the chromosome to --chr or drop the region.",
          text.c_str());
  }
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
    // Line numbers count skipped lines too, so they match the file. emplace never overwrites, so a
    // repeated ID does no harm.
    sel.ListLine.emplace(words[0], static_cast<long>(k + 1));
  }
}

// The list, the chromosomes and the regions must all accept a marker, while one matching region is
// enough. An ID is marked as seen before the other filters run, so a listed marker that --chr or
// --region excludes is not reported later as absent from the genotype file.
bool MarkerSelected(MarkerSelection& sel, const std::string& chrom, long long pos, const std::string& id) {
  bool listed = true;
  if (sel.ByList) {
    listed = sel.ListLine.count(id) != 0;
    if (listed) sel.ListSeen[id] = true;
  }
  const std::string norm = NormalizeChrom(chrom);
  if (sel.ByChrom && sel.Chroms.count(norm) == 0) return false;
  if (sel.Regions.empty()) return listed;
  for (const MarkerSelection::Region& r : sel.Regions) {
    if (r.Chrom == norm && (r.To == 0 || (pos >= r.From && pos <= r.To))) return listed;
  }
  return false;
}

// Call this after MarkerSelected has been given the markers of the genotype file; before that,
// listed IDs would look unknown.
void CheckMarkerListSeen(const ImportOptions& opts, const MarkerSelection& sel, const std::string& genotypeFile) {
  // Report the first unknown marker in list order.
  long firstLine = 0;
  const std::string* firstId = nullptr;
  for (const auto& [id, line] : sel.ListLine) {
    // Line numbers start at 1, so firstLine == 0 means nothing was found yet. Comparing lines
    // makes the result independent of the container's order.
    if (sel.ListSeen.count(id) == 0 && (firstLine == 0 || line < firstLine)) {
      firstLine = line;
      firstId = &id;
    }
  }
  if (firstId != nullptr)
    ImportError("line %ld of \"%s\" names the marker \"%s\", which is not in \"%s\".", firstLine,
                opts.ExtractFile.c_str(), firstId->c_str(), genotypeFile.c_str());
}
