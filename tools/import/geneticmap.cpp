// The genetic map: read from a PLINK .map/.bim file or a table of chromosome,
// base-pair position and centimorgans; markers between map points are
// placed by linear interpolation, outside them from the nearest interval.
#include <algorithm>
#include <cstdio>

#include "import.h"
#include "textfile.h"

static bool EndsWith(const std::string& text, const char* tail) {
  const std::string t = tail;
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

GeneticMap ReadGeneticMap(const std::string& path, const std::string& format) {
  const bool plink = format.empty() ? (EndsWith(path, ".map") || EndsWith(path, ".bim")) : format == "plink";
  const char* layout = plink ? "a PLINK map: chromosome, marker ID, centimorgans, base-pair position"
                             : "a map table: chromosome, base-pair position, centimorgans";
  const char* need = plink ? "4 (chromosome, marker ID, centimorgans, base-pair position) or 6 as in a .bim file; "
                             "give --map-format table for a table of chromosome, base-pair position, centimorgans"
                           : "3 (chromosome, base-pair position, centimorgans); give --map-format plink for a "
                             "PLINK .map or .bim file";
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) ImportError("cannot open the genetic map \"%s\".", path.c_str());
  GeneticMap gmap;
  std::map<std::string, std::size_t> lastLine;
  bool first = true;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (SkippableLine(lines[k])) continue;
    std::vector<std::string> words = SplitWords(lines[k]);
    const bool sizeOk = plink ? (words.size() == 4 || words.size() == 6) : words.size() == 3;
    if (!sizeOk)
      ImportError("line %zu of \"%s\" has %zu entries; read as %s, each line needs %s.", k + 1, path.c_str(),
                  words.size(), plink ? "a PLINK map" : "a map table", need);
    const std::string& bpText = plink ? words[3] : words[1];
    const std::string& cmText = words[2];
    long long bp = 0;
    double cm = 0;
    const bool numbers = ParseWholeInt(bpText, bp) && ParseWholeReal(cmText, cm);
    const bool header = first && !plink && !numbers;
    first = false;
    if (header) continue;
    if (!numbers)
      ImportError("line %zu of \"%s\": \"%s\" and \"%s\" must be a whole base-pair position and a number of "
                  "centimorgans (read as %s).",
                  k + 1, path.c_str(), bpText.c_str(), cmText.c_str(), layout);
    // PLINK marks excluded markers with a negative position.
    if (bp < 0) {
      if (plink) continue;
      ImportError("line %zu of \"%s\": the base-pair position %lld is negative.", k + 1, path.c_str(), bp);
    }
    const std::string chrom = NormalizeChrom(words[0]);
    MapPoints& points = gmap[chrom];
    if (!points.Bp.empty()) {
      const std::size_t before = lastLine[chrom];
      if (bp <= points.Bp.back())
        ImportError("line %zu of \"%s\": position %lld on chromosome %s %s position %lld (line %zu); the map "
                    "must be sorted by position within each chromosome, each position once.",
                    k + 1, path.c_str(), bp, words[0].c_str(), bp == points.Bp.back() ? "repeats" : "comes after",
                    points.Bp.back(), before);
      if (cm < points.Cm.back())
        ImportError("line %zu of \"%s\": %g cM at position %lld on chromosome %s is less than %g cM at "
                    "position %lld (line %zu); a genetic map never decreases along a chromosome.",
                    k + 1, path.c_str(), cm, bp, words[0].c_str(), points.Cm.back(), points.Bp.back(), before);
    }
    points.Bp.push_back(bp);
    points.Cm.push_back(cm);
    lastLine[chrom] = k + 1;
  }
  if (gmap.empty()) ImportError("the genetic map \"%s\" holds no map point.", path.c_str());
  return gmap;
}

bool PlaceOnMap(const GeneticMap& gmap, const std::string& chrom, long long pos, double& cm,
                const char*& placement) {
  auto it = gmap.find(NormalizeChrom(chrom));
  if (it == gmap.end()) return false;
  const std::vector<long long>& bp = it->second.Bp;
  const std::vector<double>& c = it->second.Cm;
  const std::size_t n = bp.size();
  std::size_t hi = static_cast<std::size_t>(std::lower_bound(bp.begin(), bp.end(), pos) - bp.begin());
  if (hi < n && bp[hi] == pos) {
    cm = c[hi];
    placement = "map";
    return true;
  }
  if (n < 2) return false;
  // The interval that holds the marker, or the nearest one at either end.
  placement = (hi == 0 || hi == n) ? "extrapolated" : "interpolated";
  if (hi == 0) hi = 1;
  if (hi == n) hi = n - 1;
  const std::size_t lo = hi - 1;
  const double slope = (c[hi] - c[lo]) / static_cast<double>(bp[hi] - bp[lo]);
  cm = c[lo] + slope * static_cast<double>(pos - bp[lo]);
  return true;
}
