// The genetic map: one or more files, plain or gzip-compressed, in one of the
// layouts that maps are shipped in, recognised by a header line, the column
// count or the file name; markers between map points are placed by linear
// interpolation, outside them from the nearest interval.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "import.h"
#include "textfile.h"

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail. The comparison is case-sensitive, so ".MAP" does not match ".map".
bool EndsWith(const std::string& text, const char* tail) {
  const std::string t = tail;
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// Where the three values of a map point stand on a line. Chrom is -1 when
// the file holds one chromosome, named by the file name.
struct MapLayout {
  // Serves as the layout's identity as well as its text: ReadMapFile compares this pointer with
  // kPlink.Name, so a layout has to be copied from its constant, not rebuilt with an equal string.
  const char* Name;
  int Chrom, Pos, Cm;
  int Columns;     // words per line; 0 for any number that holds the columns
  int AltColumns;  // a second allowed count (PLINK .bim), or 0
};

const MapLayout kChrBpCm = {"chr bp cM", 0, 1, 2, 3, 0};
// Word indexes count from 0, so here the chromosome is word 0, centimorgans word 2 and the
// position word 3. The two further words of a .bim line come after these and do not move them.
const MapLayout kPlink = {"PLINK .map/.bim (chr, ID, cM, bp)", 0, 3, 2, 4, 6};
const MapLayout kChrBpRateCm = {"chr position rate(cM/Mb) cM", 0, 1, 3, 4, 0};
const MapLayout kBpChrCm = {"pos chr cM", 1, 0, 2, 3, 0};
const MapLayout kBpRateCm = {"position rate(cM/Mb) cM, one chromosome per file", -1, 0, 2, 3, 0};

const char* const kLayoutList =
    "chr bp cM; PLINK .map or .bim; chr position rate(cM/Mb) cM; pos chr cM; position rate(cM/Mb) cM "
    "(one chromosome per file, the chromosome in the file name)";

// An unknown name returns false and leaves `layout` untouched. ReadMapFile does not look at the
// result, so a format must have passed KnownMapFormat before it gets there.
bool LayoutByFormat(const std::string& format, MapLayout& layout) {
  if (format == "table" || format == "chr-bp-cm")
    layout = kChrBpCm;
  else if (format == "plink")
    layout = kPlink;
  else if (format == "chr-bp-rate-cm")
    layout = kChrBpRateCm;
  else if (format == "bp-chr-cm")
    layout = kBpChrCm;
  else if (format == "bp-rate-cm")
    layout = kBpRateCm;
  else
    return false;
  return true;
}

bool IsNumber(const std::string& word) {
  double value = 0;
  return ParseWholeReal(word, value);
}

std::string Lower(const std::string& text) {
  std::string out = text;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The layout a header line names, by the role of each column: chromosome,
// base-pair position, rate, centimorgans (other columns, such as a marker
// ID, are passed over). False when it names no position or no cM column.
bool LayoutByHeader(const std::vector<std::string>& words, MapLayout& layout) {
  // An index of -1 means "not found yet"; the tests after the loop depend on it.
  layout = {"", -1, -1, -1, 0, 0};
  bool rate = false;
  for (int k = 0; k < static_cast<int>(words.size()); ++k) {
    const std::string w = Lower(words[k]);
    // Rate is tested first because a name such as "rate(cM/Mb)" also contains "cm" and would
    // otherwise be taken for the centimorgan column. For "chr position rate(cM/Mb) cM" the result
    // is Chrom 0, Pos 1, Cm 3 with `rate` set. If several columns match a role, the first one is
    // kept for the position, the last one for chromosome and centimorgans.
    if (w.find("rate") != std::string::npos)
      rate = true;
    else if (w.rfind("chr", 0) == 0)
      layout.Chrom = k;
    else if (w.find("pos") != std::string::npos || w == "bp" || w.find("(bp)") != std::string::npos)
      layout.Pos = layout.Pos < 0 ? k : layout.Pos;
    else if (w.find("cm") != std::string::npos || w.find("map") != std::string::npos ||
             w.find("genetic") != std::string::npos)
      layout.Cm = k;
  }
  // A missing chromosome column is accepted here, as the file name may supply it; ReadMapFile
  // decides that once it knows `fileChrom`.
  if (layout.Pos < 0 || layout.Cm < 0) return false;
  // Data lines must have as many words as the header, counting the columns that are passed over.
  layout.Columns = static_cast<int>(words.size());
  // The name is used in messages and for the PLINK test in ReadMapFile. No branch assigns
  // kPlink.Name, so a file with a header line never gets the PLINK treatment of negative
  // positions, even when it is called .map.
  if (layout.Chrom == 0 && layout.Pos == 1 && layout.Cm == 2 && !rate)
    layout.Name = kChrBpCm.Name;
  else if (layout.Chrom == 0 && layout.Pos == 1 && layout.Cm == 3 && rate)
    layout.Name = kChrBpRateCm.Name;
  else if (layout.Chrom == 1 && layout.Pos == 0 && layout.Cm == 2)
    layout.Name = kBpChrCm.Name;
  else if (layout.Chrom < 0 && layout.Pos == 0 && layout.Cm == 2 && rate)
    layout.Name = kBpRateCm.Name;
  else
    layout.Name = "columns named by the header";
  return true;
}

// Reads one map file into `gmap`. `fileChrom` is the chromosome its name
// gives (through a pattern), or empty. Returns how the layout was found.
std::string ReadMapFile(const std::string& path, const std::string& format, const std::string& fileChrom,
                        GeneticMap& gmap, std::map<std::string, std::string>& chromFile) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines)) ImportError("cannot open the genetic map \"%s\".", path.c_str());
  std::size_t first = 0;
  while (first < lines.size() && SkippableLine(lines[first])) ++first;
  if (first == lines.size()) ImportError("the genetic map \"%s\" holds no map point.", path.c_str());
  const std::vector<std::string> firstWords = SplitWords(lines[first]);
  // A header line holds no number; every data line holds a position.
  const bool header = std::none_of(firstWords.begin(), firstWords.end(), IsNumber);

  MapLayout layout{};
  std::string how;
  // The sources are tried from the most explicit to the weakest: the option, the header, the file
  // name, then the column count. A header is still skipped as a line when the option is given, but
  // its column names are then ignored.
  if (!format.empty()) {
    LayoutByFormat(format, layout);
    how = "as given by --map-format";
  } else if (header) {
    if (!LayoutByHeader(firstWords, layout))
      ImportError(
          "line %zu of \"%s\" looks like a header line (it holds no number) but names no column of "
          "base-pair positions and centimorgans (found \"%s\"); the layouts read are: %s. Name the "
          "columns in the header (for example \"chr position cM\") or give --map-format.",
          first + 1, path.c_str(), lines[first].c_str(), kLayoutList);
    how = "recognised from its header line";
  } else if (EndsWith(path, ".map") || EndsWith(path, ".bim") || EndsWith(path, ".map.gz") ||
             EndsWith(path, ".bim.gz")) {
    // The name outranks the column count, so a headerless .map file with 3 columns is held to the
    // 4 or 6 words of PLINK and is not read as chr bp cM.
    layout = kPlink;
    how = "by its file name";
  } else if (firstWords.size() == 3) {
    // Three columns could also be "pos chr cM" or "position rate cM"; without a header this order
    // is assumed. A line "1000 1 0.5" would become chromosome 1000, position 1, which
    // CheckMapPlausible can notice once the whole map is read.
    layout = kChrBpCm;
    how = "by its 3 columns";
  } else if (firstWords.size() == 4 || firstWords.size() == 6) {
    layout = kPlink;
    how = "by its " + std::to_string(firstWords.size()) + " columns";
  } else {
    ImportError(
        "line %zu of \"%s\" has %zu entries, which fits none of the map layouts read without a header "
        "line (chr bp cM: 3; PLINK .map: 4; .bim: 6); give the file a header line naming its columns "
        "or give --map-format.",
        first + 1, path.c_str(), firstWords.size());
  }
  if (layout.Chrom < 0 && fileChrom.empty())
    ImportError(
        "\"%s\" has the layout %s (%s), which holds no chromosome column; give such files by a pattern "
        "with '@' for the chromosome, for example --map genetic_map_chr@.txt.",
        path.c_str(), layout.Name, how.c_str());

  const std::string layoutText = std::string("read as ") + layout.Name;
  const bool plink = layout.Name == kPlink.Name;
  // Number of the line, from 1, that gave the latest point of each chromosome. It is kept per
  // chromosome because the lines of different chromosomes may alternate; order is required only
  // within each one.
  std::map<std::string, std::size_t> lastLine;
  for (std::size_t k = first + (header ? 1 : 0); k < lines.size(); ++k) {
    if (SkippableLine(lines[k])) continue;
    std::vector<std::string> words = SplitWords(lines[k]);
    const int n = static_cast<int>(words.size());
    const bool sizeOk = layout.Columns == n || (layout.AltColumns != 0 && layout.AltColumns == n);
    if (!sizeOk) {
      if (plink)
        ImportError(
            "line %zu of \"%s\" has %d entries; read as a PLINK map, each line needs 4 (chromosome, "
            "marker ID, centimorgans, base-pair position) or 6 as in a .bim file (the layout was chosen %s); "
            "give a header line naming the columns, or --map-format for another layout.",
            k + 1, path.c_str(), n, how.c_str());
      ImportError("line %zu of \"%s\" has %d entries; %s (%s), each line needs %d.", k + 1, path.c_str(), n,
                  layoutText.c_str(), how.c_str(), layout.Columns);
    }
    // The indexes are within `words` because the word count was checked above and each layout's
    // columns lie below its count.
    const std::string& bpText = words[layout.Pos];
    const std::string& cmText = words[layout.Cm];
    long long bp = 0;
    double cm = 0;
    if (!ParseWholeInt(bpText, bp) || !ParseWholeReal(cmText, cm)) {
      long long asInt = 0;
      double asReal = 0;
      // Tries the two words in exchanged roles, only to add a hint to the message: "0.52" as
      // position and "10583" as centimorgans would read correctly the other way round.
      const bool swapped = ParseWholeInt(cmText, asInt) && ParseWholeReal(bpText, asReal);
      ImportError(
          "line %zu of \"%s\": \"%s\" and \"%s\" must be a whole base-pair position and a number of "
          "centimorgans (%s, %s).%s",
          k + 1, path.c_str(), bpText.c_str(), cmText.c_str(), layoutText.c_str(), how.c_str(),
          swapped ? " The two columns look swapped; give the file a header line naming its columns, or "
                    "--map-format."
                  : "");
    }
    // PLINK marks excluded markers with a negative position.
    if (bp < 0) {
      // Leaves before the chromosome is entered in `chromFile` or `gmap`, so a file with nothing
      // but excluded markers adds no chromosome, and the callers' empty() checks report it.
      if (plink) continue;
      ImportError("line %zu of \"%s\": the base-pair position %lld is negative (%s).", k + 1, path.c_str(), bp,
                  layoutText.c_str());
    }
    std::string chrom = fileChrom;
    if (layout.Chrom >= 0) {
      chrom = NormalizeChrom(words[layout.Chrom]);
      // Both sides have been through NormalizeChrom (ExpandPattern does it for the file name), so
      // "chr7" in the column agrees with "7" in the name.
      if (!fileChrom.empty() && chrom != fileChrom)
        ImportError("line %zu of \"%s\" is on chromosome %s, but the file name gives chromosome %s.", k + 1,
                    path.c_str(), words[layout.Chrom].c_str(), fileChrom.c_str());
    }
    // The first file with a point on a chromosome owns it. As `chromFile` is shared by all files
    // of a ReadGeneticMaps call, a second path with the same chromosome stops the import instead
    // of mixing two maps.
    auto owner = chromFile.find(chrom);
    if (owner == chromFile.end()) {
      chromFile[chrom] = path;
    } else if (owner->second != path) {
      ImportError(
          "line %zu of \"%s\" has chromosome %s, which the genetic map \"%s\" holds as well; give each "
          "chromosome in one map file.",
          k + 1, path.c_str(), chrom.c_str(), owner->second.c_str());
    }
    MapPoints& points = gmap[chrom];
    if (!points.Bp.empty()) {
      const std::size_t before = lastLine[chrom];
      // Positions must strictly increase: PlaceOnMap searches them by bisection and divides by the
      // difference of two neighbours, which would be zero for a repeated position. Equal
      // centimorgans are allowed and give a slope of zero.
      if (bp <= points.Bp.back())
        ImportError(
            "line %zu of \"%s\": position %lld on chromosome %s %s position %lld (line %zu); the map "
            "must be sorted by position within each chromosome, each position once (%s, %s).",
            k + 1, path.c_str(), bp, chrom.c_str(), bp == points.Bp.back() ? "repeats" : "comes after",
            points.Bp.back(), before, layoutText.c_str(), how.c_str());
      if (cm < points.Cm.back())
        ImportError(
            "line %zu of \"%s\": %g cM at position %lld on chromosome %s is less than %g cM at "
            "position %lld (line %zu); a genetic map never decreases along a chromosome (%s, %s).",
            k + 1, path.c_str(), cm, bp, chrom.c_str(), points.Cm.back(), points.Bp.back(), before, layoutText.c_str(),
            how.c_str());
    }
    points.Bp.push_back(bp);
    points.Cm.push_back(cm);
    lastLine[chrom] = k + 1;
  }
  return std::string(layout.Name) + ", " + how;
}

// Stops when the map cannot be what its layout says: chromosome names that
// are base-pair positions, or centimorgans that are base pairs.
void CheckMapPlausible(const GeneticMap& gmap, const std::string& what) {
  std::size_t points = 0, bigNumbers = 0;
  double maxCm = 0;
  std::string someChrom;
  for (const auto& [chrom, p] : gmap) {
    points += p.Bp.size();
    long long number = 0;
    // Real chromosome numbers are small, so a name above 1000 counts as a likely base-pair
    // position.
    if (ParseWholeInt(chrom, number) && number > 1000) {
      ++bigNumbers;
      someChrom = chrom;
    }
    for (double cm : p.Cm) maxCm = std::max(maxCm, cm);
  }
  // Both conditions must hold, so a small map with a few large numeric names passes. With 60
  // chromosomes, 31 such names stop the import (62 > 60) and 30 do not.
  if (gmap.size() > 50 && bigNumbers * 2 > gmap.size())
    ImportError(
        "the genetic map %s has %zu chromosomes in %zu points, most of them numbers such as %s: the "
        "chromosome and position columns look swapped. For the layout pos chr cM give the file the "
        "header line \"pos chr cM\", or --map-format bp-chr-cm.",
        what.c_str(), gmap.size(), points, someChrom.c_str());
  if (maxCm > 5000)
    ImportError(
        "the genetic map %s reaches %g cM, far beyond the length of any chromosome: its centimorgan "
        "column looks like base-pair positions (swapped columns?). Give the file a header line naming "
        "its columns, or --map-format.",
        what.c_str(), maxCm);
}

// The files a pattern with one '@' names, with the chromosome of each: the
// part of the file name that stands for '@'.
std::vector<std::pair<std::string, std::string>> ExpandPattern(const std::string& pattern) {
  const std::filesystem::path full(pattern);
  const std::string name = full.filename().string();
  const std::size_t at = name.find('@');
  // The '@' is refused in the folder part because only one folder is listed and compared with the
  // pattern.
  if (at == std::string::npos || name.find('@', at + 1) != std::string::npos ||
      full.parent_path().string().find('@') != std::string::npos)
    ImportError("the map pattern \"%s\" must hold one '@', in the file name, for the chromosome.", pattern.c_str());
  const std::string head = name.substr(0, at), tail = name.substr(at + 1);
  const std::filesystem::path dir = full.has_parent_path() ? full.parent_path() : std::filesystem::path(".");
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  // With `ec` a folder that cannot be opened gives an empty loop rather than an exception. The
  // error is therefore tested before the check for no files, which would otherwise hide the cause.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    // The strict size test makes '@' stand for at least one character and keeps head and tail from
    // overlapping. For "map_chr@.txt" the two take 11 characters: "map_chr22.txt" has 13 and gives
    // "22", while "map_chr.txt" is passed over. "map_chr1_old.txt" matches too, as chromosome
    // "1_old".
    if (file.size() <= head.size() + tail.size() || file.compare(0, head.size(), head) != 0 ||
        !EndsWith(file, tail.c_str()))
      continue;
    const std::string chrom = file.substr(head.size(), file.size() - head.size() - tail.size());
    files.emplace_back((dir / file).string(), NormalizeChrom(chrom));
  }
  if (ec)
    ImportError("cannot list the folder \"%s\" of the map pattern \"%s\" (%s).", dir.string().c_str(), pattern.c_str(),
                ec.message().c_str());
  if (files.empty())
    ImportError(
        "no file matches the map pattern \"%s\" ('@' stands for the chromosome, as in "
        "genetic_map_chr@.txt).",
        pattern.c_str());
  // Directory order is unspecified; sorting fixes the order in which files are read and errors are
  // met. It is text order, so chr10 comes before chr2.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

bool KnownMapFormat(const std::string& format) {
  MapLayout layout{};
  return LayoutByFormat(format, layout);
}

// Takes `path` literally, even with an '@', and passes no file chromosome, so a layout without a
// chromosome column is refused here.
GeneticMap ReadGeneticMap(const std::string& path, const std::string& format) {
  GeneticMap gmap;
  std::map<std::string, std::string> chromFile;
  ReadMapFile(path, format, "", gmap, chromFile);
  if (gmap.empty()) ImportError("the genetic map \"%s\" holds no map point.", path.c_str());
  CheckMapPlausible(gmap, "\"" + path + "\"");
  return gmap;
}

GeneticMap ReadGeneticMaps(const std::vector<std::string>& args, const std::string& format) {
  GeneticMap gmap;
  std::map<std::string, std::string> chromFile;
  for (const std::string& arg : args) {
    // Each argument is read into its own map so that the plausibility check and the printed counts
    // concern that argument alone.
    GeneticMap part;
    std::string how;
    std::size_t numFiles = 1;
    // An existing file whose real name contains '@' is read as a plain file, not expanded as a
    // pattern.
    if (arg.find('@') != std::string::npos && !std::filesystem::exists(arg)) {
      const auto files = ExpandPattern(arg);
      numFiles = files.size();
      for (const auto& [file, chrom] : files) {
        const std::string fileHow = ReadMapFile(file, format, chrom, part, chromFile);
        // Files of one pattern usually share a layout, so a description is added only if the text
        // does not hold it yet.
        if (how.find(fileHow) == std::string::npos) how += (how.empty() ? "" : "; ") + fileHow;
      }
    } else {
      how = ReadMapFile(arg, format, "", part, chromFile);
    }
    if (part.empty()) ImportError("the genetic map \"%s\" holds no map point.", arg.c_str());
    CheckMapPlausible(part, "\"" + arg + "\"");
    std::size_t points = 0;
    for (const auto& entry : part) points += entry.second.Bp.size();
    std::printf("Genetic map \"%s\": ", arg.c_str());
    if (numFiles > 1) std::printf("%zu files, ", numFiles);
    std::printf("%zu points on %zu %s; layout %s.\n", points, part.size(),
                part.size() == 1 ? "chromosome" : "chromosomes", how.c_str());
    // merge moves only chromosomes that `gmap` lacks. Different paths cannot share one, thanks to
    // `chromFile`; if the same path is given twice, the second reading is left behind in `part`.
    gmap.merge(part);
  }
  return gmap;
}

// When it returns false, `cm` and `placement` are unchanged. `placement` is set to string
// literals, so the pointer stays valid for the whole run.
bool PlaceOnMap(const GeneticMap& gmap, const std::string& chrom, long long pos, double& cm, const char*& placement) {
  auto it = gmap.find(NormalizeChrom(chrom));
  if (it == gmap.end()) return false;
  const std::vector<long long>& bp = it->second.Bp;
  const std::vector<double>& c = it->second.Cm;
  const std::size_t n = bp.size();
  // Index of the first map point at or after `pos`; it equals n when the marker lies beyond the
  // last point.
  std::size_t hi = static_cast<std::size_t>(std::lower_bound(bp.begin(), bp.end(), pos) - bp.begin());
  if (hi < n && bp[hi] == pos) {
    cm = c[hi];
    placement = "map";
    return true;
  }
  // A single point places only a marker at exactly its position, handled above; a slope needs two.
  if (n < 2) return false;
  // The interval that holds the marker, or the nearest one at either end.
  placement = (hi == 0 || hi == n) ? "extrapolated" : "interpolated";
  // The clamps move an outside marker to the first or last interval and keep `lo` and `hi` valid.
  // They must follow the choice of `placement`, which reads the unclamped index.
  if (hi == 0) hi = 1;
  if (hi == n) hi = n - 1;
  const std::size_t lo = hi - 1;
  const double slope = (c[hi] - c[lo]) / static_cast<double>(bp[hi] - bp[lo]);
  // With points 1000 at 0.1 cM and 3000 at 0.5 cM the slope is 0.0002: position 2000 gets 0.3, and
  // 4000 gets 0.7 by extrapolation. Before the first point the offset is negative, so position 500
  // gets 0 and smaller ones fall below zero.
  cm = c[lo] + slope * static_cast<double>(pos - bp[lo]);
  return true;
}
