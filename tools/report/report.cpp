#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>

#include "base/fields.h"
#include "common/format.h"
#include "params/params.h"
#include "report/runrecord.h"
#include "vendalor/driver.h"

namespace {

// Characters the data file reader keeps of a marker name and of a distance.
constexpr int kNameCapacity = 15;
constexpr int kValueCapacity = 10;
// Loci listed per statistic in the summary.
constexpr std::size_t kTopLoci = 10;

// Separators of the values in a series file.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// At most 40 characters of a value for a message, unprintable bytes shown
// as "?".
std::string Shown(const std::string& token) {
  std::string out = token.substr(0, 40);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return out;
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  text.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Text safe inside XML: markup characters escaped, bytes outside printable
// ASCII replaced.
std::string Xml(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20 || c > 0x7e) out += '?';
    else out += static_cast<char>(c);
  }
  return out;
}

// Name of a locus for people: its marker name, else its number.
std::string LocusName(const ReportData& d, int l) {
  if (d.map.haveNames && !d.map.names[static_cast<std::size_t>(l)].empty()) return d.map.names[static_cast<std::size_t>(l)];
  return "locus " + std::to_string(l + 1);
}

std::string PositionText(const ReportData& d, int l) {
  return d.map.haveDistances ? Format("%.6f", d.map.position[static_cast<std::size_t>(l)]) : std::string();
}

// A statistic series with the extreme-value series that gives its p-values.
struct Statistic {
  const char* title;  // at the start of a line
  const char* name;   // within a line
  const SeriesFile* series;
  const SeriesFile* extremes;  // nullptr when the statistic has none
};

std::vector<Statistic> Statistics(const ReportData& d) {
  std::vector<Statistic> out;
  if (d.test1.present) out.push_back({"Cases-only statistic", "cases-only statistic", &d.test1, &d.extrs1});
  if (d.test2.present) out.push_back({"Case-control statistic", "case-control statistic", &d.test2, &d.extrs2});
  if (d.testCtr.present) out.push_back({"Control-only statistic", "control-only statistic", &d.testCtr, nullptr});
  return out;
}

bool HasPValues(const Statistic& s) { return s.extremes != nullptr && UsableExtremes(*s.extremes); }

// The p-value of locus l as text, empty when there is none.
std::string PValueText(const Statistic& s, int l) {
  if (!HasPValues(s)) return "";
  const double v = s.series->values[static_cast<std::size_t>(l)];
  if (!std::isfinite(v)) return "";
  return Format("%.6g", GenomeWidePValue(v, s.extremes->values));
}

// Loci with the largest absolute finite values, largest first, earlier locus
// first among equals.
std::vector<int> TopLoci(const SeriesFile& series, std::size_t count) {
  std::vector<int> loci;
  for (std::size_t l = 0; l < series.values.size(); ++l)
    if (std::isfinite(series.values[l])) loci.push_back(static_cast<int>(l));
  std::stable_sort(loci.begin(), loci.end(), [&](int a, int b) {
    return std::fabs(series.values[static_cast<std::size_t>(a)]) > std::fabs(series.values[static_cast<std::size_t>(b)]);
  });
  if (loci.size() > count) loci.resize(count);
  return loci;
}

// ---- Plot ----------------------------------------------------------------

constexpr double kWidth = 1000.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 20.0;
constexpr double kPanelTitle = 28.0;
constexpr double kPanelHeight = 180.0;
constexpr double kPanelFoot = 34.0;
constexpr double kGroupGap = 8.0;
const char* const kGroupColours[2] = {"#1f5fa8", "#8db7e3"};
const char* const kCaseColour = "#c0392b";
const char* const kControlColour = "#2471a3";

// Horizontal place of every locus: linkage groups side by side, each as wide
// as its map length (or, without a usable map, as its number of loci).
struct Layout {
  std::vector<double> x;
  std::vector<double> groupLeft, groupRight;
};

Layout PlaceLoci(const ReportData& d) {
  const int G = d.map.numGroups;
  std::vector<int> first(static_cast<std::size_t>(G), -1), count(static_cast<std::size_t>(G), 0);
  std::vector<double> length(static_cast<std::size_t>(G), 0.0);
  for (int l = 0; l < d.numLoci; ++l) {
    const std::size_t g = static_cast<std::size_t>(d.map.group[static_cast<std::size_t>(l)] - 1);
    if (first[g] < 0) first[g] = l;
    ++count[g];
    length[g] = std::max(length[g], d.map.position[static_cast<std::size_t>(l)]);
  }
  bool byLength = d.map.haveDistances;
  for (int g = 0; g < G; ++g) byLength = byLength && length[static_cast<std::size_t>(g)] > 0.0;
  std::vector<double> weight(static_cast<std::size_t>(G));
  for (int g = 0; g < G; ++g)
    weight[static_cast<std::size_t>(g)] = byLength ? length[static_cast<std::size_t>(g)] : count[static_cast<std::size_t>(g)];
  const double total = std::accumulate(weight.begin(), weight.end(), 0.0);
  const double plotWidth = kWidth - kLeft - kRight;
  double gap = kGroupGap;
  if (gap * (G - 1) > plotWidth / 2) gap = 0.0;
  const double available = plotWidth - gap * (G - 1);

  Layout layout;
  layout.x.assign(static_cast<std::size_t>(d.numLoci), 0.0);
  double left = kLeft;
  for (int g = 0; g < G; ++g) {
    const double w = total > 0.0 ? available * weight[static_cast<std::size_t>(g)] / total : available / G;
    layout.groupLeft.push_back(left);
    layout.groupRight.push_back(left + w);
    left += w + gap;
  }
  for (int l = 0; l < d.numLoci; ++l) {
    const std::size_t g = static_cast<std::size_t>(d.map.group[static_cast<std::size_t>(l)] - 1);
    const double w = layout.groupRight[g] - layout.groupLeft[g];
    double share = (l - first[g] + 0.5) / count[g];
    if (byLength) share = d.map.position[static_cast<std::size_t>(l)] / length[g];
    layout.x[static_cast<std::size_t>(l)] = layout.groupLeft[g] + share * w;
  }
  return layout;
}

// A step of about a sixth of the range: 1, 2 or 5 times a power of ten.
double TickStep(double range) {
  const double raw = range / 6.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * magnitude >= raw) return m * magnitude;
  return 10.0 * magnitude;
}

void GroupLabels(std::string& svg, const Layout& layout, double bottom) {
  for (std::size_t g = 0; g < layout.groupLeft.size(); ++g)
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%zu</text>\n",
                  (layout.groupLeft[g] + layout.groupRight[g]) / 2, bottom + 14, g + 1);
  svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">linkage group</text>\n",
                (kLeft + kWidth - kRight) / 2, bottom + 28);
}

void StatisticPanel(std::string& svg, const ReportData& d, const Layout& layout, const Statistic& s, double top) {
  const SeriesFile& series = *s.series;
  const bool withThreshold = HasPValues(s);
  const double threshold = withThreshold ? std::fabs(GenomeWideThreshold(s.extremes->values)) : 0.0;
  double largest = 1.0;
  for (double v : series.values)
    if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
  if (withThreshold && std::isfinite(threshold)) largest = std::max(largest, threshold);
  // Room for the label of the top locus; values near the largest double keep
  // the scale finite.
  const double ymax = std::min(largest, 1e300) * 1.2;
  const double plotTop = top + kPanelTitle, bottom = plotTop + kPanelHeight, mid = plotTop + kPanelHeight / 2;
  auto Y = [&](double v) { return mid - std::max(-ymax, std::min(ymax, v)) / ymax * (kPanelHeight / 2); };

  svg += Format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"13\" font-weight=\"bold\">%s (%s)</text>\n", kLeft, top + 18,
                s.title, Xml(series.path).c_str());
  svg += Format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#888\"/>\n", kLeft,
                plotTop, kWidth - kLeft - kRight, kPanelHeight);
  const double step = TickStep(2 * ymax);
  for (double v = -std::floor(ymax / step) * step; v <= ymax; v += step)
    svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#888\"/>"
                  "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n",
                  kLeft - 4, Y(v), kLeft, Y(v), kLeft - 6, Y(v) + 4, std::fabs(v) < step / 2 ? 0.0 : v);
  svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#bbb\"/>\n", kLeft, mid, kWidth - kRight,
                mid);
  if (withThreshold && std::isfinite(threshold) && threshold > 0.0) {
    for (double v : {threshold, -threshold})
      svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#555\" stroke-dasharray=\"6,4\"/>\n",
                    kLeft, Y(v), kWidth - kRight, Y(v));
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" fill=\"#555\">5%% genome-wide: |z| &gt;= %.3f</text>\n",
                  kWidth - kRight - 4, Y(threshold) - 4, threshold);
  }
  for (int l = 0; l < d.numLoci; ++l) {
    const double v = series.values[static_cast<std::size_t>(l)];
    if (!std::isfinite(v)) continue;
    const int g = d.map.group[static_cast<std::size_t>(l)] - 1;
    svg += Format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.2\" fill=\"%s\"><title>%s: %s</title></circle>\n",
                  layout.x[static_cast<std::size_t>(l)], Y(v), kGroupColours[g % 2], Xml(LocusName(d, l)).c_str(),
                  Xml(series.texts[static_cast<std::size_t>(l)]).c_str());
  }
  std::vector<int> top1 = TopLoci(series, 1);
  if (!top1.empty()) {
    const int l = top1[0];
    const double v = series.values[static_cast<std::size_t>(l)];
    const double x = layout.x[static_cast<std::size_t>(l)];
    const char* anchor = x > kWidth * 0.8 ? "end" : (x < kWidth * 0.2 ? "start" : "middle");
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"%s\" font-weight=\"bold\">%s (%s)</text>\n", x,
                  v >= 0 ? Y(v) - 6 : Y(v) + 14, anchor, Xml(LocusName(d, l)).c_str(),
                  Xml(series.texts[static_cast<std::size_t>(l)]).c_str());
  }
  GroupLabels(svg, layout, bottom);
}

// The range of the ancestry panel: the values shown, widened to steps of
// 0.05 with a margin, within [0, 1].
struct AncestryRange {
  double low = 0.0, high = 1.0;
  double Y(double v, double plotTop) const {
    const double clamped = std::min(high, std::max(low, v));
    return plotTop + (high - clamped) / (high - low) * kPanelHeight;
  }
};

AncestryRange RangeOf(const ReportData& d) {
  double low = 1.0, high = 0.0;
  for (const SeriesFile* s : {&d.acas, &d.actr})
    if (s->present)
      for (double v : s->values)
        if (std::isfinite(v)) {
          low = std::min(low, v);
          high = std::max(high, v);
        }
  AncestryRange range;
  if (low > high) return range;  // nothing finite to show
  range.low = std::max(0.0, std::floor(low / 0.05 - 1) * 0.05);
  range.high = std::min(1.0, std::ceil(high / 0.05 + 1) * 0.05);
  return range;
}

void AncestryLine(std::string& svg, const ReportData& d, const Layout& layout, const SeriesFile& series,
                  const char* colour, const AncestryRange& range, double plotTop) {
  std::string points;
  auto flush = [&]() {
    if (!points.empty())
      svg += Format("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"%s\"/>\n", colour,
                    points.c_str());
    points.clear();
  };
  for (int l = 0; l < d.numLoci; ++l) {
    if (l > 0 && d.map.group[static_cast<std::size_t>(l)] != d.map.group[static_cast<std::size_t>(l - 1)]) flush();
    const double v = series.values[static_cast<std::size_t>(l)];
    if (!std::isfinite(v)) {
      flush();
      continue;
    }
    points += Format("%s%.2f,%.2f", points.empty() ? "" : " ", layout.x[static_cast<std::size_t>(l)],
                     range.Y(v, plotTop));
  }
  flush();
}

void AncestryPanel(std::string& svg, const ReportData& d, const Layout& layout, double top) {
  const double plotTop = top + kPanelTitle, bottom = plotTop + kPanelHeight;
  const AncestryRange range = RangeOf(d);
  svg += Format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"13\" font-weight=\"bold\">Mean ancestry from population "
                "index 0</text>\n",
                kLeft, top + 18);
  svg += Format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#888\"/>\n", kLeft,
                plotTop, kWidth - kLeft - kRight, kPanelHeight);
  const double step = TickStep(range.high - range.low);
  for (double v = std::ceil(range.low / step - 1e-9) * step; v <= range.high + 1e-9; v += step)
    svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#888\"/>"
                  "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n",
                  kLeft - 4, range.Y(v, plotTop), kLeft, range.Y(v, plotTop), kLeft - 6, range.Y(v, plotTop) + 4,
                  std::round(v / step) * step);
  for (std::size_t g = 1; g < layout.groupLeft.size(); ++g) {
    const double x = (layout.groupRight[g - 1] + layout.groupLeft[g]) / 2;
    svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n", x, plotTop, x, bottom);
  }
  double legendX = kWidth - kRight - 200;
  if (d.acas.present) {
    AncestryLine(svg, d, layout, d.acas, kCaseColour, range, plotTop);
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\">cases</text>\n", legendX, top + 18, kCaseColour);
  }
  if (d.actr.present) {
    AncestryLine(svg, d, layout, d.actr, kControlColour, range, plotTop);
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\">controls</text>\n", legendX + 60, top + 18, kControlColour);
  }
  GroupLabels(svg, layout, bottom);
}

// ---- Reading the run -----------------------------------------------------

void PrintUsage() {
  std::printf(
      "Usage: vendalor-report [-m MAINPARAMS] [-e EXTRAPARAMS] [-i DATAFILE] [-o OUTFILE]\n"
      "                       [-K MAXPOPS] [-L NUMLOCI] [-N NUMINDS] [-T WHICHTEST]\n"
      "                       [-R MCREPS] [-H PHASED] [-X EXTREMES]\n"
      "       vendalor-report -h | --help | --version\n"
      "\n"
      "Run in the folder of a finished run of vendalor, with the same parameter files\n"
      "and options as the run. Reads the series files OUTFILE_acas, _actr, _test1,\n"
      "_test_ctr, _test2, _extrs1 and _extrs2 that the run wrote, and the marker names\n"
      "and map distances at the head of the data file, and writes:\n"
      "  OUTFILE_report.tsv  one row per locus: index, marker, linkage group, position,\n"
      "                      case and control ancestry, the three statistics and the\n"
      "                      genome-wide p-values of the cases-only and case-control\n"
      "                      statistics (from the extreme-value replicates)\n"
      "  OUTFILE_plot.svg    the statistics along the genome with their 5%% genome-wide\n"
      "                      thresholds, and the mean ancestry of cases and controls\n"
      "and prints the thresholds and the ten loci with the largest statistics.\n"
      "Problems that stop the report go to standard error; the exit status is then 1.\n");
}

// A problem that stops the report: on standard error, after what was
// printed so far.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportError(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Reads one parameter file with the program's reader; false when it cannot
// be opened.
bool ReadParameterFile(const std::string& name) {
  std::FILE* probe = std::fopen(name.c_str(), "r");
  if (probe == nullptr) return false;
  std::fclose(probe);
  OpenFile(name);
  ReadFile();
  std::fclose(PARAMS);
  PARAMS = nullptr;
  return true;
}

// Reads a series that the run wrote; `required` series stop the report when
// they cannot be used. Returns false when the report must stop.
bool LoadSeries(SeriesFile& series, const std::string& path, long expected, const char* countName, int countValue,
                bool required, const char* consequence) {
  std::string message;
  SeriesStatus status = ReadSeries(path, expected, countName, countValue, series, message);
  if (status == SeriesStatus::Ok) {
    if (!message.empty()) std::printf("%s\n", message.c_str());
    return true;
  }
  if (!required && status == SeriesStatus::Missing) {
    std::printf("%s\n", message.c_str());
    std::printf("  %s\n", consequence);
    return true;
  }
  ReportError("%s\n", message.c_str());
  return false;
}

}  // namespace

SeriesStatus ReadSeries(const std::string& path, long expected, const char* countName, int countValue,
                        SeriesFile& series, std::string& message) {
  series = SeriesFile();
  series.path = path;
  message.clear();
  std::string text;
  if (!ReadWhole(path, text)) {
    message = Format("Can't open \"%s\": %s. The run writes it; run the report in the folder of the finished run, "
                     "with the same parameter files and options (for example -o OUTFILE) as the run.",
                     path.c_str(), std::strerror(errno));
    return SeriesStatus::Missing;
  }
  std::size_t k = 0;
  long entry = 0;
  std::string firstNonFinite;
  long firstNonFiniteEntry = 0;
  while (k < text.size()) {
    while (k < text.size() && IsSeparator(text[k])) ++k;
    const std::size_t start = k;
    while (k < text.size() && !IsSeparator(text[k])) ++k;
    if (k == start) break;
    const std::string token = text.substr(start, k - start);
    ++entry;
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0' || token.find('\0') != std::string::npos) {
      message = Format("Entry %ld of \"%s\" is \"%s\", which is not a number; a series file holds one line of "
                       "numbers.",
                       entry, path.c_str(), Shown(token).c_str());
      return SeriesStatus::NotNumber;
    }
    if (!std::isfinite(value)) {
      if (series.nonFinite++ == 0) {
        firstNonFinite = token;
        firstNonFiniteEntry = entry;
      }
      if (std::isnan(value)) ++series.notANumber;
    }
    series.values.push_back(value);
    series.texts.push_back(token);
  }
  if (entry != expected) {
    message = Format("\"%s\" holds %ld values, but with %s %d it should hold %ld. Run the report with the same "
                     "parameter files and options as the run.",
                     path.c_str(), entry, countName, countValue, expected);
    series.values.clear();
    series.texts.clear();
    return SeriesStatus::WrongLength;
  }
  if (series.nonFinite > 0)
    message = Format("Note: %ld of the %ld values in \"%s\" are not finite numbers (the first is \"%s\", entry %ld); "
                     "they get no p-value and are left out of the plot and of the lists below.",
                     series.nonFinite, entry, path.c_str(), Shown(firstNonFinite).c_str(), firstNonFiniteEntry);
  series.present = true;
  return SeriesStatus::Ok;
}

double GenomeWidePValue(double stat, const std::vector<double>& extremes) {
  const double magnitude = std::fabs(stat);
  long atLeast = 0;
  for (double e : extremes)
    if (std::fabs(e) >= magnitude) ++atLeast;
  return (1.0 + static_cast<double>(atLeast)) / (static_cast<double>(extremes.size()) + 1.0);
}

double GenomeWideThreshold(const std::vector<double>& extremes) {
  std::vector<double> magnitudes;
  for (double e : extremes) magnitudes.push_back(std::fabs(e));
  std::sort(magnitudes.begin(), magnitudes.end());
  // ceil(0.95 n) in integers, so that no rounding of 0.95 moves the rank.
  const long long n = static_cast<long long>(magnitudes.size());
  const long long rank = (95 * n + 99) / 100;
  return magnitudes[static_cast<std::size_t>(std::max(rank, 1LL) - 1)];
}

bool UsableExtremes(const SeriesFile& extremes) {
  return extremes.present && extremes.notANumber == 0 && !extremes.values.empty();
}

void LinkageGroups(int numLoci, MarkerMap& map) {
  map.group.assign(static_cast<std::size_t>(numLoci), 1);
  map.position.assign(static_cast<std::size_t>(numLoci), 0.0);
  map.numGroups = numLoci > 0 ? 1 : 0;
  if (!map.haveDistances) return;
  double position = 0.0;
  for (int l = 1; l < numLoci; ++l) {
    const double d = map.distances[static_cast<std::size_t>(l)];
    if (d < 0) {
      ++map.numGroups;
      position = 0.0;
    } else if (std::isfinite(d)) {
      position += d;
    }
    map.group[static_cast<std::size_t>(l)] = map.numGroups;
    map.position[static_cast<std::size_t>(l)] = position;
  }
}

std::string ReadDataHead(const std::string& dataFile, int numLoci, bool names, bool distances, MarkerMap& map) {
  map.haveNames = map.haveDistances = false;
  map.names.clear();
  map.distances.clear();
  if (!names && !distances) return "";
  std::FILE* file = std::fopen(dataFile.c_str(), "r");
  if (file == nullptr)
    return Format("Note: can't open the data file \"%s\" (%s); the report goes on without marker names and map "
                  "distances.",
                  dataFile.c_str(), std::strerror(errno));
  std::vector<std::string> nameTokens, distanceTokens;
  std::string token;
  std::string problem;
  for (int l = 0; names && l < numLoci; ++l) {
    if (ReadString(token, kNameCapacity, file) == 0) {
      problem = Format("Note: the data file \"%s\" ends within its row of marker names (%d of NUMLOCI %d names); the "
                       "report goes on without marker names and map distances.",
                       dataFile.c_str(), l, numLoci);
      break;
    }
    nameTokens.push_back(token);
  }
  for (int l = 0; problem.empty() && distances && l < numLoci; ++l) {
    if (ReadString(token, kValueCapacity, file) == 0) {
      problem = Format("Note: the data file \"%s\" ends within its row of map distances (%d of NUMLOCI %d); the "
                       "report goes on without map distances.",
                       dataFile.c_str(), l, numLoci);
      break;
    }
    distanceTokens.push_back(token);
  }
  std::fclose(file);
  if (names && static_cast<int>(nameTokens.size()) == numLoci) {
    map.haveNames = true;
    map.names = nameTokens;
  }
  if (distances && static_cast<int>(distanceTokens.size()) == numLoci) {
    map.haveDistances = true;
    long nonFinite = 0;
    for (const std::string& t : distanceTokens) {
      const double d = std::atof(t.c_str());
      nonFinite += std::isfinite(d) ? 0 : 1;
      map.distances.push_back(d);
    }
    if (nonFinite > 0 && problem.empty())
      problem = Format("Note: %ld map distances in \"%s\" are not finite numbers; they count as 0 for the positions.",
                       nonFinite, dataFile.c_str());
  }
  return problem;
}

std::string ReportTable(const ReportData& d) {
  std::string t =
      "index\tmarker\tgroup\tposition\tcase_ancestry\tcontrol_ancestry\ttest1\ttest_ctr\ttest2\tp_test1\tp_test2\n";
  const Statistic caseOnly{"", "", &d.test1, &d.extrs1};
  const Statistic caseControl{"", "", &d.test2, &d.extrs2};
  auto cell = [](const SeriesFile& s, int l) { return s.present ? s.texts[static_cast<std::size_t>(l)] : std::string(); };
  for (int l = 0; l < d.numLoci; ++l) {
    t += Format("%d\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", l + 1,
                d.map.haveNames ? d.map.names[static_cast<std::size_t>(l)].c_str() : "",
                d.map.group[static_cast<std::size_t>(l)], PositionText(d, l).c_str(), cell(d.acas, l).c_str(),
                cell(d.actr, l).c_str(), cell(d.test1, l).c_str(), cell(d.testCtr, l).c_str(),
                cell(d.test2, l).c_str(), d.test1.present ? PValueText(caseOnly, l).c_str() : "",
                d.test2.present ? PValueText(caseControl, l).c_str() : "");
  }
  return t;
}

std::string ReportPlot(const ReportData& d) {
  const std::vector<Statistic> stats = Statistics(d);
  const double panel = kPanelTitle + kPanelHeight + kPanelFoot;
  const double height = 40.0 + panel * static_cast<double>(stats.size() + 1);
  const Layout layout = PlaceLoci(d);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"11\">\n",
                kWidth, height, kWidth, height);
  svg += Format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, height);
  svg += Format("<text x=\"%.2f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">Vendalor run \"%s\": %d loci, %d "
                "linkage group%s</text>\n",
                kLeft, Xml(d.outFile).c_str(), d.numLoci, d.map.numGroups, d.map.numGroups == 1 ? "" : "s");
  double top = 40.0;
  for (const Statistic& s : stats) {
    StatisticPanel(svg, d, layout, s, top);
    top += panel;
  }
  AncestryPanel(svg, d, layout, top);
  svg += "</svg>\n";
  return svg;
}

std::string ReportSummary(const ReportData& d) {
  std::string t;
  t += Format("Report on the run \"%s\": %d loci in %d linkage group%s%s, %s run", d.outFile.c_str(), d.numLoci,
              d.map.numGroups, d.map.numGroups == 1 ? "" : "s", d.map.haveDistances ? "" : " (no map distances)",
              d.caseControl ? "case-control" : "cases-only");
  if (d.extremes > 0) t += Format(", %d extreme-value replicates.\n", d.extremes);
  else t += ", no extreme-value replicates (EXTREMES 0): no genome-wide thresholds or p-values.\n";
  const std::vector<Statistic> stats = Statistics(d);
  for (const Statistic& s : stats)
    if (HasPValues(s))
      t += Format("5%% genome-wide threshold of the %s: |z| >= %.5f\n", s.name,
                  std::fabs(GenomeWideThreshold(s.extremes->values)));
  for (const Statistic& s : stats) {
    if (s.extremes == nullptr) continue;  // the control-only statistic is in the table only
    std::vector<int> top = TopLoci(*s.series, kTopLoci);
    if (top.empty()) {
      t += Format("\n%s (\"%s\"): no finite values.\n", s.title, s.series->path.c_str());
      continue;
    }
    t += Format("\n%s (\"%s\"), the %zu loci with the largest absolute value:\n", s.title, s.series->path.c_str(),
                top.size());
    t += "  rank  locus  marker          group    position    statistic  p-value\n";
    for (std::size_t r = 0; r < top.size(); ++r) {
      const int l = top[r];
      std::string p = PValueText(s, l);
      std::string position = PositionText(d, l);
      t += Format("  %4zu  %5d  %-*s  %5d  %10s  %11s  %s\n", r + 1, l + 1, kMarkerNameChars,
                  d.map.haveNames ? d.map.names[static_cast<std::size_t>(l)].c_str() : "-",
                  d.map.group[static_cast<std::size_t>(l)], position.empty() ? "-" : position.c_str(),
                  s.series->texts[static_cast<std::size_t>(l)].c_str(), p.empty() ? "-" : p.c_str());
    }
  }
  return t;
}

int RunReport(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vendalor-report %s\n", kVersionText);
      return 0;
    }
  }
  PresetValues();
  for (const char* option : {"-m", "-e"}) {
    const std::string name = InputFileNames(argc, argv, option);
    if (!ReadParameterFile(name)) {
      ReportError("Can't open the parameter file \"%s\". Run the report in the folder of the finished run, with the "
                  "same -m and -e options as the run.\n",
                  name.c_str());
      return 1;
    }
  }
  CommandLineValues(argc, argv);

  // The run's own record, when it wrote one, gives its settings and the
  // series it wrote; a run made before records were kept is reported from
  // the parameter files.
  RunRecord record;
  const std::string recordPath = OUTFILE + "_run.tsv";
  const bool haveRecord = std::ifstream(recordPath).good();
  if (haveRecord) {
    std::string message;
    if (!ReadRunRecord(recordPath, record, message)) {
      ReportError("%s\n", message.c_str());
      return 1;
    }
    ApplyRecordedSettings(record);
    std::printf("Reporting the run \"%s\" that finished at %s, as recorded in \"%s\".\n", record.command.c_str(),
                record.finished.c_str(), recordPath.c_str());
  } else {
    std::printf(
        "Warning: there is no run record \"%s\" (a run made before records were kept, or one that did not "
        "finish), so the report takes the run's settings from the parameter files and options and reads the "
        "series files that are there.\n",
        recordPath.c_str());
  }
  if (NUMLOCI <= 0) {
    ReportError("NUMLOCI is %d; the parameter files (or the option -L) must give the number of loci of the run.\n",
                NUMLOCI);
    return 1;
  }

  ReportData d;
  d.outFile = OUTFILE;
  d.numLoci = NUMLOCI;
  d.extremes = EXTREMES;
  d.caseControl = WHICHTEST == 2;
  if (MARKERNAMES != 0 || MAPDISTANCES != 0) {
    std::string message = DATAFILE.empty()
                              ? std::string("Note: no data file is named (INFILE or -i); the report goes on without "
                                            "marker names and map distances.")
                              : ReadDataHead(DATAFILE, NUMLOCI, MARKERNAMES != 0, MAPDISTANCES != 0, d.map);
    if (!message.empty()) std::printf("%s\n", message.c_str());
  }

  const std::string& o = OUTFILE;
  // With a record, a series it does not list, or a file that is no longer
  // the one it lists, is never reported.
  if (haveRecord) {
    const struct {
      const char* suffix;
      bool wanted;
    } series[] = {{"_acas", true},           {"_actr", d.caseControl},  {"_test1", true},
                  {"_test_ctr", d.caseControl}, {"_test2", d.caseControl}, {"_extrs1", EXTREMES > 0},
                  {"_extrs2", EXTREMES > 0 && d.caseControl}};
    for (const auto& s : series) {
      if (!s.wanted) continue;
      const std::string file = o + s.suffix;
      const std::string problem = CheckRecordedSeries(record, file);
      if (!problem.empty()) {
        ReportError("%s Run the program again to write the whole set.\n", problem.c_str());
        return 1;
      }
    }
  }
  bool ok = LoadSeries(d.acas, o + "_acas", NUMLOCI, "NUMLOCI", NUMLOCI, true, "") &&
            LoadSeries(d.test1, o + "_test1", NUMLOCI, "NUMLOCI", NUMLOCI, true, "");
  if (ok && d.caseControl)
    ok = LoadSeries(d.actr, o + "_actr", NUMLOCI, "NUMLOCI", NUMLOCI, false,
                    "The control ancestry column stays empty.") &&
         LoadSeries(d.testCtr, o + "_test_ctr", NUMLOCI, "NUMLOCI", NUMLOCI, false,
                    "The control-only statistic column stays empty.") &&
         LoadSeries(d.test2, o + "_test2", NUMLOCI, "NUMLOCI", NUMLOCI, false,
                    "The case-control statistic and its p-values stay empty.");
  if (ok && EXTREMES > 0)
    ok = LoadSeries(d.extrs1, o + "_extrs1", EXTREMES, "EXTREMES", EXTREMES, false,
                    "The cases-only statistic gets no genome-wide p-values or threshold.");
  if (ok && EXTREMES > 0 && d.caseControl)
    ok = LoadSeries(d.extrs2, o + "_extrs2", EXTREMES, "EXTREMES", EXTREMES, false,
                    "The case-control statistic gets no genome-wide p-values or threshold.");
  if (!ok) return 1;
  // Sized only now that the series have shown that NUMLOCI is the run's.
  LinkageGroups(NUMLOCI, d.map);
  for (const SeriesFile* e : {&d.extrs1, &d.extrs2})
    if (e->present && !UsableExtremes(*e))
      std::printf("  \"%s\" holds \"nan\" extremes, so its statistic gets no genome-wide p-values or threshold.\n",
                  e->path.c_str());

  const std::string tablePath = o + "_report.tsv", plotPath = o + "_plot.svg";
  if (!WriteWhole(tablePath, ReportTable(d))) {
    ReportError("Can't write \"%s\": %s.\n", tablePath.c_str(), std::strerror(errno));
    return 1;
  }
  if (!WriteWhole(plotPath, ReportPlot(d))) {
    ReportError("Can't write \"%s\": %s.\n", plotPath.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%s", ReportSummary(d).c_str());
  std::printf("\nWrote \"%s\" and \"%s\".\n", tablePath.c_str(), plotPath.c_str());
  return 0;
}
