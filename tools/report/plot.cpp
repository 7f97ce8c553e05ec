#include "report/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "common/format.h"

namespace {

std::size_t At(int l) { return static_cast<std::size_t>(l); }

constexpr double kWidth = 1100.0;
constexpr double kLeft = 76.0;     // y-axis title and tick labels
constexpr double kRight = 96.0;    // threshold labels, clear of every point
constexpr double kTitle = 24.0;    // panel title row
constexpr double kHeight = 170.0;  // plot area of a panel
constexpr double kFoot = 34.0;     // ticks and chromosome names
constexpr double kAxisTitle = 18.0;
constexpr double kRadius = 2.2;
// Points whose centres fall in one cell of this size (px) are drawn once:
// they would cover each other anyway. The table keeps every locus.
constexpr double kCell = 2.0;
const char* const kChromColours[2] = {"#1f5fa8", "#7fa9d8"};
const char* const kStatColours[3] = {"#1f5fa8", "#c55a11", "#5b8c3a"};
const char* const kCaseColour = "#c0392b";
const char* const kControlColour = "#2471a3";

double PlotRight() { return kWidth - kRight; }

// Text safe inside XML: markup characters escaped, bytes outside printable
// ASCII replaced.
std::string Xml(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c < 0x20 || c > 0x7e)
      out += '?';
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Width of a text of n characters at a font size, near enough to keep
// labels apart.
double TextWidth(std::size_t n, double fontSize) { return 0.6 * fontSize * static_cast<double>(n); }

// A step of about range / parts: 1, 2 or 5 times a power of ten.
double TickStep(double range, double parts) {
  if (!(range > 0.0)) return 1.0;
  const double raw = range / parts;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * magnitude >= raw * (1 - 1e-9)) return m * magnitude;
  return 10.0 * magnitude;
}

std::string Number(double v, double step) {
  const double r = std::round(v / step) * step;
  return Format("%g", std::fabs(r) < step / 2 ? 0.0 : r);
}

// Horizontal place of every locus: chromosomes side by side, each as wide as
// its length in the axis unit (Mb, else cM, else its number of loci), and
// within it by position.
struct XAxis {
  const char* unit = "";  // "Mb", "cM" or "" (loci in order)
  std::vector<double> u;  // position of each locus in the unit
  std::vector<double> x;
  std::vector<double> left, right, low, high;  // per chromosome
  std::string title;
};

XAxis PlaceLoci(const ReportData& d, const Genome& g) {
  XAxis ax;
  const std::size_t n = At(d.numLoci), G = g.names.size();
  ax.u.assign(n, 0.0);
  ax.unit = g.haveBp ? "Mb" : g.haveCm ? "cM" : "";
  std::vector<int> count(G, 0);
  for (std::size_t l = 0; l < n; ++l) {
    const std::size_t c = At(g.chrom[l]);
    ax.u[l] = g.haveBp ? static_cast<double>(g.bp[l]) / 1e6 : g.haveCm ? g.cm[l] : count[c];
    ++count[c];
  }
  ax.low.assign(G, 0.0);
  ax.high.assign(G, 0.0);
  std::vector<bool> seen(G, false);
  for (std::size_t l = 0; l < n; ++l) {
    const std::size_t c = At(g.chrom[l]);
    if (!seen[c]) ax.low[c] = ax.high[c] = ax.u[l];
    seen[c] = true;
    ax.low[c] = std::min(ax.low[c], ax.u[l]);
    ax.high[c] = std::max(ax.high[c], ax.u[l]);
  }
  double total = 0.0;
  for (std::size_t c = 0; c < G; ++c) total += ax.high[c] - ax.low[c];
  // A chromosome of one locus, or of loci at one place, still gets room.
  std::vector<double> weight(G);
  for (std::size_t c = 0; c < G; ++c)
    weight[c] = total > 0.0 ? std::max(ax.high[c] - ax.low[c], 0.02 * total / static_cast<double>(G)) : 1.0;
  double sum = 0.0;
  for (double w : weight) sum += w;
  const double span = PlotRight() - kLeft;
  const double gap = G > 1 && G < 60 ? std::min(6.0, span * 0.1 / static_cast<double>(G - 1)) : 0.0;
  const double available = span - gap * static_cast<double>(G > 0 ? G - 1 : 0);
  double left = kLeft;
  for (std::size_t c = 0; c < G; ++c) {
    const double w = available * weight[c] / sum;
    ax.left.push_back(left);
    ax.right.push_back(left + w);
    left += w + gap;
  }
  ax.x.assign(n, 0.0);
  for (std::size_t l = 0; l < n; ++l) {
    const std::size_t c = At(g.chrom[l]);
    const double range = ax.high[c] - ax.low[c];
    const double share = range > 0.0 ? (ax.u[l] - ax.low[c]) / range : 0.5;
    ax.x[l] = ax.left[c] + share * (ax.right[c] - ax.left[c]);
  }
  const char* what = g.chromosomes ? "chromosome" : "linkage group";
  ax.title = *ax.unit ? Format("%s; ticks: position in %s", what, ax.unit) : Format("%s; loci in map order", what);
  return ax;
}

// Light bands behind every other chromosome, so that neighbours stay apart.
void Bands(std::string& svg, const XAxis& ax, double top) {
  for (std::size_t c = 1; c < ax.left.size(); c += 2)
    svg += Format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#f0f0f0\"/>\n", ax.left[c], top,
                  ax.right[c] - ax.left[c], kHeight);
}

// Ticks of the position under the panel, chromosome names below them; a
// label that would run into the one before it is left out.
void XTicks(std::string& svg, const XAxis& ax, const Genome& g, double bottom, bool withTitle) {
  if (*ax.unit) {
    double perPx = 0.0;
    for (std::size_t c = 0; c < ax.left.size(); ++c)
      perPx = std::max(perPx, (ax.high[c] - ax.low[c]) / std::max(1.0, ax.right[c] - ax.left[c]));
    // Ticks about 25 px apart on the most crowded chromosome.
    const double step = TickStep(perPx * 25.0, 1.0);
    double lastEnd = -1e9;
    for (std::size_t c = 0; c < ax.left.size(); ++c) {
      const double range = ax.high[c] - ax.low[c];
      if (!(range > 0.0)) continue;
      for (double v = std::ceil(ax.low[c] / step - 1e-9) * step; v <= ax.high[c] + 1e-9 * step; v += step) {
        const double x = ax.left[c] + (v - ax.low[c]) / range * (ax.right[c] - ax.left[c]);
        svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#666\"/>\n", x, bottom, x,
                      bottom + 4);
        const std::string label = Number(v, step);
        const double w = TextWidth(label.size(), 9);
        if (x - w / 2 < lastEnd + 4) continue;
        svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"9\" fill=\"#444\">%s</text>\n", x,
                      bottom + 13, label.c_str());
        lastEnd = x + w / 2;
      }
    }
  }
  const double size = ax.left.size() > 12 ? 10 : 11;
  double lastEnd = -1e9;
  for (std::size_t c = 0; c < ax.left.size(); ++c) {
    const double x = (ax.left[c] + ax.right[c]) / 2;
    const double w = TextWidth(g.names[c].size(), size);
    if (x - w / 2 < lastEnd + 3) continue;
    svg += Format(
        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-size=\"%.0f\" font-weight=\"bold\">%s"
        "</text>\n",
        x, bottom + 26, size, Xml(g.names[c]).c_str());
    lastEnd = x + w / 2;
  }
  if (withTitle)
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", (kLeft + PlotRight()) / 2,
                  bottom + kFoot + 10, Xml(ax.title).c_str());
}

void Frame(std::string& svg, double top, const std::string& title, const std::string& yTitle) {
  svg += Format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", kLeft, top + 16,
                title.c_str());
  svg += Format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#888\"/>\n", kLeft,
                top + kTitle, PlotRight() - kLeft, kHeight);
  const double mid = top + kTitle + kHeight / 2;
  svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" transform=\"rotate(-90 %.2f %.2f)\">%s</text>\n",
                18.0, mid, 18.0, mid, yTitle.c_str());
}

// Y ticks from low to high on the left edge.
template <typename Y>
void YTicks(std::string& svg, double low, double high, double step, Y y) {
  for (double v = std::ceil(low / step - 1e-9) * step; v <= high + 1e-9 * step; v += step)
    svg += Format(
        "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#888\"/>"
        "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n",
        kLeft - 4, y(v), kLeft, y(v), kLeft - 6, y(v) + 4, Number(v, step).c_str());
}

// Dashed lines across the panel with their labels in the right margin,
// where no point is drawn; labels closer than a line of text are moved apart.
// Labels in the upper half stack downwards from the top and those in the
// lower half (the thresholds of negative statistics) upwards from the
// bottom, so that neither stack pushes the other off its line.
struct Rule {
  double y;
  std::string label;
  const char* dash;
};

void Rules(std::string& svg, std::vector<Rule> rules, double top, double bottom) {
  for (const Rule& r : rules)
    svg += Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#444\" stroke-dasharray=\"%s\"/>\n",
                  kLeft, r.y, PlotRight(), r.y, r.dash);
  const double mid = 0.5 * (top + bottom);
  std::vector<Rule> upper, lower;
  for (const Rule& r : rules)
    if (!r.label.empty()) (r.y <= mid ? upper : lower).push_back(r);
  std::sort(upper.begin(), upper.end(), [](const Rule& a, const Rule& b) { return a.y < b.y; });
  std::sort(lower.begin(), lower.end(), [](const Rule& a, const Rule& b) { return a.y > b.y; });
  std::vector<std::pair<double, const Rule*>> at;
  for (const Rule& r : upper) {
    double y = std::max(r.y + 4, top + 10);
    if (!at.empty()) y = std::max(y, at.back().first + 12);
    at.push_back({y, &r});
  }
  const std::size_t upperCount = at.size();
  for (const Rule& r : lower) {
    double y = std::min(r.y + 4, bottom - 2);
    if (at.size() > upperCount) y = std::min(y, at.back().first - 12);
    at.push_back({y, &r});
  }
  for (const auto& [y, r] : at)
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" fill=\"#444\">%s</text>\n", PlotRight() + 6, y, Xml(r->label).c_str());
}

// Draws a point unless one was drawn in its cell already.
class Thinner {
 public:
  bool Take(double x, double y) {
    return cells_.insert({static_cast<long>(std::floor(x / kCell)), static_cast<long>(std::floor(y / kCell))}).second;
  }

 private:
  std::set<std::pair<long, long>> cells_;
};

void PeakLabel(std::string& svg, double x, double y, bool above, const std::string& text, double top, double bottom) {
  const double w = TextWidth(text.size(), 11);
  const double cx = std::min(std::max(x, kLeft + w / 2 + 2), PlotRight() - w / 2 - 2);
  double ty = above ? y - 7 : y + 15;
  ty = std::min(std::max(ty, top + 12), bottom - 3);
  svg += Format(
      "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" font-weight=\"bold\" stroke=\"white\" "
      "stroke-width=\"3\" paint-order=\"stroke\">%s</text>\n",
      cx, ty, Xml(text).c_str());
}

void StatisticPanel(std::string& svg, const ReportData& d, const Analysis& a, const XAxis& ax, const StatisticResult& s,
                    std::size_t index, double top, bool last) {
  const SeriesFile& series = *s.series;
  const double t5 = Threshold5(s);
  double largest = 1.0;
  for (double v : series.values)
    if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
  if (std::isfinite(t5)) largest = std::max(largest, t5);
  if (s.fit.ok) largest = std::max(largest, s.fit1);
  // Room above the top point for its label; values near the largest double
  // keep the scale finite.
  const double ymax = std::min(largest, 1e300) * 1.25;
  const double plotTop = top + kTitle, bottom = plotTop + kHeight, mid = plotTop + kHeight / 2;
  auto Y = [&](double v) { return mid - std::max(-ymax, std::min(ymax, v)) / ymax * (kHeight / 2); };

  std::string title = Format("%s (%s)", s.title, Xml(series.path).c_str());
  if (s.fit.ok)
    title += ": dashed lines, genome-wide 5% and 1% thresholds from the Gumbel fit";
  else if (s.empirical)
    title += ": dashed lines, empirical 5% genome-wide threshold";
  Frame(svg, top, title, Format("z, %s", s.name));
  Bands(svg, ax, plotTop);
  YTicks(svg, -ymax, ymax, TickStep(2 * ymax, 6), Y);
  svg +=
      Format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#bbb\"/>\n", kLeft, mid, PlotRight(), mid);
  std::vector<Rule> rules;
  if (s.fit.ok) {
    rules.push_back({Y(s.fit5), Format("5%%: %.2f", s.fit5), "6,4"});
    rules.push_back({Y(-s.fit5), Format("5%%: %.2f", -s.fit5), "6,4"});
    rules.push_back({Y(s.fit1), Format("1%%: %.2f", s.fit1), "2,3"});
    rules.push_back({Y(-s.fit1), Format("1%%: %.2f", -s.fit1), "2,3"});
  } else if (s.empirical && s.threshold5 > 0.0) {
    rules.push_back({Y(s.threshold5), Format("5%%: %.2f", s.threshold5), "6,4"});
    rules.push_back({Y(-s.threshold5), Format("5%%: %.2f", -s.threshold5), "6,4"});
  }
  Rules(svg, rules, plotTop, bottom);
  Thinner thin;
  const Genome& g = a.genome;
  for (int l = 0; l < d.numLoci; ++l) {
    const double v = series.values[At(l)];
    if (!std::isfinite(v)) continue;
    if (!thin.Take(ax.x[At(l)], Y(v)) && l != s.largestLocus) continue;
    svg += Format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\"><title>%s: %s</title></circle>\n",
                  ax.x[At(l)], Y(v), kRadius, kChromColours[g.chrom[At(l)] % 2], Xml(MarkerLabel(d, l)).c_str(),
                  Xml(series.texts[At(l)]).c_str());
  }
  if (s.largestLocus >= 0) {
    const int l = s.largestLocus;
    const double v = series.values[At(l)];
    PeakLabel(svg, ax.x[At(l)], Y(v), v >= 0, Format("%s (%s)", MarkerLabel(d, l).c_str(), series.texts[At(l)].c_str()),
              plotTop, bottom);
  }
  (void)index;
  XTicks(svg, ax, g, bottom, last);
}

// -log10 of the genome-wide p-value of every locus: from the fit where there
// is one, else from the replicates (whose smallest is 1 / (replicates + 1)).
void PValuePanel(std::string& svg, const ReportData& d, const Analysis& a, const XAxis& ax, double top, bool last) {
  const double plotTop = top + kTitle, bottom = plotTop + kHeight;
  std::vector<std::vector<double>> logs;
  double ymax = 2.5;
  std::string legend;
  std::vector<std::size_t> used;
  for (std::size_t k = 0; k < a.stats.size(); ++k) {
    const StatisticResult& s = a.stats[k];
    if (!s.empirical) continue;
    std::vector<double> lp(At(d.numLoci), std::nan(""));
    for (int l = 0; l < d.numLoci; ++l) {
      const double p = s.fit.ok ? FittedP(s, l) : EmpiricalP(s, l);
      if (std::isnan(p)) continue;
      lp[At(l)] = -std::log10(std::max(p, 1e-300));
      ymax = std::max(ymax, lp[At(l)] * 1.15);
    }
    logs.push_back(lp);
    used.push_back(k);
  }
  auto Y = [&](double v) { return bottom - std::min(v, ymax) / ymax * kHeight; };
  Frame(svg, top, "Genome-wide p-values (Gumbel fit; from the replicates where there is no fit)",
        "-log10 genome-wide p");
  Bands(svg, ax, plotTop);
  YTicks(svg, 0.0, ymax, TickStep(ymax, 5), Y);
  Rules(svg, {{Y(-std::log10(0.05)), "p = 0.05", "6,4"}, {Y(2.0), "p = 0.01", "2,3"}}, plotTop, bottom);
  double legendX = PlotRight() - 10;
  for (std::size_t j = used.size(); j-- > 0;) {
    const StatisticResult& s = a.stats[used[j]];
    const std::string text = std::string(s.name);
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" fill=\"%s\">%s</text>\n", legendX, top + 16,
                  kStatColours[used[j] % 3], text.c_str());
    legendX -= TextWidth(text.size(), 11) + 8;
  }
  for (std::size_t j = 0; j < used.size(); ++j) {
    const StatisticResult& s = a.stats[used[j]];
    Thinner thin;
    for (int l = 0; l < d.numLoci; ++l) {
      const double v = logs[j][At(l)];
      if (std::isnan(v)) continue;
      if (!thin.Take(ax.x[At(l)], Y(v)) && l != s.largestLocus) continue;
      svg += Format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\" fill-opacity=\"0.8\"/>\n", ax.x[At(l)],
                    Y(v), kRadius, kStatColours[used[j] % 3]);
    }
  }
  XTicks(svg, ax, a.genome, bottom, last);
}

// The range of the ancestry panel: the values shown, widened to steps of
// 0.05 with a margin, within [0, 1].
struct AncestryRange {
  double low = 0.0, high = 1.0;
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

// One line per chromosome; within a pixel column only the first, lowest,
// highest and last points are kept, which draws the same line.
template <typename Y>
void AncestryLine(std::string& svg, const ReportData& d, const Genome& g, const XAxis& ax, const SeriesFile& series,
                  const char* colour, Y y) {
  std::string points;
  auto flush = [&]() {
    if (!points.empty())
      svg += Format("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"%s\"/>\n", colour,
                    points.c_str());
    points.clear();
  };
  int l = 0;
  while (l < d.numLoci) {
    if (l > 0 && g.chrom[At(l)] != g.chrom[At(l - 1)]) flush();
    if (!std::isfinite(series.values[At(l)])) {
      flush();
      ++l;
      continue;
    }
    // The loci of this pixel column, on this chromosome, with finite values.
    const long column = static_cast<long>(std::floor(ax.x[At(l)]));
    int end = l;
    while (end + 1 < d.numLoci && g.chrom[At(end + 1)] == g.chrom[At(l)] && std::isfinite(series.values[At(end + 1)]) &&
           static_cast<long>(std::floor(ax.x[At(end + 1)])) == column)
      ++end;
    int lo = l, hi = l;
    for (int k = l; k <= end; ++k) {
      if (series.values[At(k)] < series.values[At(lo)]) lo = k;
      if (series.values[At(k)] > series.values[At(hi)]) hi = k;
    }
    std::vector<int> keep = {l, std::min(lo, hi), std::max(lo, hi), end};
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    for (int k : keep) points += Format("%s%.2f,%.2f", points.empty() ? "" : " ", ax.x[At(k)], y(series.values[At(k)]));
    l = end + 1;
  }
  flush();
}

void AncestryPanel(std::string& svg, const ReportData& d, const Analysis& a, const XAxis& ax, double top) {
  const double plotTop = top + kTitle, bottom = plotTop + kHeight;
  const AncestryRange range = RangeOf(d);
  auto Y = [&](double v) {
    const double clamped = std::min(range.high, std::max(range.low, v));
    return plotTop + (range.high - clamped) / (range.high - range.low) * kHeight;
  };
  Frame(svg, top,
        "Mean posterior ancestry from the first population (population index 0, the first cluster of the "
        "clustering result)",
        "mean ancestry, first population");
  Bands(svg, ax, plotTop);
  YTicks(svg, range.low, range.high, TickStep(range.high - range.low, 5), Y);
  double legendX = PlotRight() + 6;
  if (d.acas.present) {
    AncestryLine(svg, d, a.genome, ax, d.acas, kCaseColour, Y);
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\" font-weight=\"bold\">cases</text>\n", legendX, plotTop + 14,
                  kCaseColour);
  }
  if (d.actr.present) {
    AncestryLine(svg, d, a.genome, ax, d.actr, kControlColour, Y);
    svg += Format("<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\" font-weight=\"bold\">controls</text>\n", legendX,
                  plotTop + 30, kControlColour);
  }
  XTicks(svg, ax, a.genome, bottom, true);
}

}  // namespace

std::string ReportPlot(const ReportData& d, const Analysis& a) {
  const XAxis ax = PlaceLoci(d, a.genome);
  bool pvalues = false;
  for (const StatisticResult& s : a.stats) pvalues = pvalues || s.empirical;
  const double panel = kTitle + kHeight + kFoot + 8;
  const std::size_t panels = a.stats.size() + (pvalues ? 1 : 0) + 1;
  const double height = 40.0 + panel * static_cast<double>(panels) + kAxisTitle;
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += Format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"sans-serif\" font-size=\"11\">\n",
      kWidth, height, kWidth, height);
  svg += Format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, height);
  const std::size_t G = a.genome.names.size();
  svg += Format(
      "<text x=\"%.2f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">Vendalor run \"%s\": %d loci on %zu "
      "%s%s</text>\n",
      kLeft, Xml(d.outFile).c_str(), d.numLoci, G,
      a.genome.chromosomes ? (G == 1 ? "chromosome" : "chromosomes") : (G == 1 ? "linkage group" : "linkage groups"),
      d.extremes > 0 ? Format(", %d extreme-value replicates", d.extremes).c_str() : "");
  double top = 40.0;
  for (std::size_t k = 0; k < a.stats.size(); ++k) {
    StatisticPanel(svg, d, a, ax, a.stats[k], k, top, false);
    top += panel;
  }
  if (pvalues) {
    PValuePanel(svg, d, a, ax, top, false);
    top += panel;
  }
  AncestryPanel(svg, d, a, ax, top);
  svg += "</svg>\n";
  return svg;
}

bool ConvertToPng(const std::string& svg, const std::string& png, std::string& message) {
  // The converter is started directly, with the file names as its own
  // arguments (no shell sees them); a name that begins with '-' is given
  // with "./" so that it cannot pass for an option.
  auto asArgument = [](const std::string& name) { return !name.empty() && name[0] == '-' ? "./" + name : name; };
  const std::string out = asArgument(png), in = asArgument(svg);
  const char* argv[] = {"rsvg-convert", "-b", "white", "-o", out.c_str(), in.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "rsvg-convert", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    message = "no PNG: rsvg-convert is not on this machine (the SVG opens in any web browser).";
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    message = WIFEXITED(status) && WEXITSTATUS(status) == 127
                  ? "no PNG: rsvg-convert is not on this machine (the SVG opens in any web browser)."
                  : Format("rsvg-convert could not turn \"%s\" into \"%s\".", svg.c_str(), png.c_str());
    return false;
  }
  return true;
}
