/*
 * Turns the series read from a run into an analysis, then writes that analysis as console text and
 * as two tab-separated tables. Analyse places the loci with PlaceGenome and then, for each series
 * that is present, works out the thresholds, chooses the peak level, counts the loci that pass and
 * finds the peaks. The three writers take the same ReportData with the finished Analysis and add
 * little beyond the p-values and labels, so Analyse must run first. Its results point into that
 * ReportData, which must outlive them. Loci are indexed from 0 inside and numbered from 1 in the
 * output.
 */
#include "report/analysis.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/format.h"

namespace {

// Stands for "no such figure"; Optional turns it into an empty cell.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The whole text must be one number: "5" passes, while an empty text, "5cM", "inf", "nan" and "-1"
// fail. Zero passes here, so --level refuses it itself. The value is written even on failure, so
// the caller must not go on with it.
bool NumberOption(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= 0.0;
}

// The cast does not check the range: -1 would become a huge index, so callers test largestLocus
// before they use it.
std::size_t At(int l) { return static_cast<std::size_t>(l); }

double Value(const StatisticResult& s, int l) { return s.series->values[At(l)]; }

// The threshold as text for people, with what it is.
std::string LevelText(const StatisticResult& s) { return Format("|z| >= %.5f (%s)", s.level, s.levelSource.c_str()); }

// The format must hold exactly one conversion for a double, as v is its only argument.
std::string Optional(double v, const char* format) { return std::isnan(v) ? std::string() : Format(format, v); }

// The position of locus l in the unit of the genome's axis.
std::string PositionText(const Genome& g, int l) {
  if (g.haveBp) return Format("%.3f Mb", static_cast<double>(g.bp[At(l)]) / 1e6);
  if (g.haveCm) return Format("%.2f cM", g.cm[At(l)]);
  return Format("locus %d", l + 1);
}

std::string ChromText(const Genome& g, int l) { return g.names[At(g.chrom[At(l)])]; }

// Gives the distance between the first and last locus, so a peak of one locus spans 0. The count
// of loci is used only when there are no positions, and it includes both ends: first 4 and last 9
// give 6 loci.
std::string SpanText(const Genome& g, const Peak& p) {
  std::string out;
  if (g.haveCm) out += Format("%.2f cM", g.cm[At(p.last)] - g.cm[At(p.first)]);
  if (g.haveBp)
    out +=
        Format("%s%.3f Mb", out.empty() ? "" : " / ", static_cast<double>(g.bp[At(p.last)] - g.bp[At(p.first)]) / 1e6);
  if (out.empty()) out = Format("%d loci", p.last - p.first + 1);
  return out;
}

std::string AncestryText(const SeriesFile& s, int l) { return s.present ? s.texts[At(l)] : std::string("-"); }

}  // namespace

// Works by compaction: words that are not the report's own are moved down to argv[kept], which
// never runs ahead of i. With "prog -i x --window 5 -o y", argc goes from 7 to 5 and the words
// left are "prog -i x -o y". On failure argc keeps its old value, though some words may already
// have moved.
bool TakeReportOptions(int& argc, char** argv, ReportOptions& options, std::string& message) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool withValue =
        std::strcmp(word, "--window") == 0 || std::strcmp(word, "--level") == 0 || std::strcmp(word, "--markers") == 0;
    // Checked before any branch reads argv[i + 1], which would otherwise be the end of the list.
    if (withValue && i + 1 >= argc) {
      message = Format("The option %s needs a value after it.", word);
      return false;
    }
    if (std::strcmp(word, "--window") == 0) {
      if (!NumberOption(argv[i + 1], options.window)) {
        message = Format("The option --window takes a distance in cM, 0 or more; found \"%s\".", argv[i + 1]);
        return false;
      }
      // Steps over the value, so that it is not examined as an option or kept for the run.
      ++i;
    } else if (std::strcmp(word, "--level") == 0) {
      if (!NumberOption(argv[i + 1], options.level) || options.level <= 0.0) {
        message = Format("The option --level takes a |z| above 0; found \"%s\".", argv[i + 1]);
        return false;
      }
      options.levelGiven = true;
      ++i;
    } else if (std::strcmp(word, "--markers") == 0) {
      options.markers = argv[i + 1];
      options.useMarkers = true;
      options.markersGiven = true;
      ++i;
    } else if (std::strcmp(word, "--no-markers") == 0) {
      // Leaves markersGiven alone, so of --markers and --no-markers the later one decides whether
      // the table is read.
      options.useMarkers = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // Restores the null pointer that ends argv; kept is at most the old argc, so the slot exists.
  argv[argc] = nullptr;
  return true;
}

// Expects the per-locus vectors of the source it uses, marker table or map, to hold numLoci
// entries. The marker table wins when it is present, and the map is then not looked at.
Genome PlaceGenome(const ReportData& d) {
  Genome g;
  const std::size_t n = At(d.numLoci);
  g.chrom.assign(n, 0);
  g.cm.assign(n, 0.0);
  g.bp.assign(n, 0);
  if (d.coords.present) {
    g.chromosomes = true;
    g.haveCm = true;
    g.haveBp = d.coords.haveBp;
    for (std::size_t l = 0; l < n; ++l) {
      // A new chromosome starts wherever the name differs from that of the locus before. Names 1,
      // 1, 2, X give the numbers 0, 0, 1, 2, so the loci of one chromosome must stand together to
      // share a number.
      if (l == 0 || d.coords.chrom[l] != d.coords.chrom[l - 1]) g.names.push_back(d.coords.chrom[l]);
      g.chrom[l] = static_cast<int>(g.names.size()) - 1;
      g.cm[l] = d.coords.cm[l];
      // Copied even when haveBp is false; readers must test haveBp before they use it.
      g.bp[l] = d.coords.bp[l];
    }
    return g;
  }
  g.haveCm = d.map.haveDistances;
  for (int k = 1; k <= d.map.numGroups; ++k) g.names.push_back(std::to_string(k));
  for (std::size_t l = 0; l < n; ++l) {
    // Groups are numbered from 1 in the map and from 0 here, so that they index names. Positions
    // are scaled by 100 to cM: 0.25 becomes 25.
    g.chrom[l] = d.map.group[l] - 1;
    g.cm[l] = d.map.position[l] * 100.0;
  }
  return g;
}

double EmpiricalP(const StatisticResult& s, int l) {
  const double v = Value(s, l);
  if (!s.empirical || !std::isfinite(v)) return kNaN;
  return GenomeWidePValue(v, s.extremes->values);
}

// Only a nan value is turned away here, while EmpiricalP turns away infinite values too.
double FittedP(const StatisticResult& s, int l) {
  const double v = Value(s, l);
  if (!s.fit.ok || std::isnan(v)) return kNaN;
  return GumbelExceedance(s.fit, v);
}

// Does not look at --level, so it can differ from s.level, the level at which the peaks were cut.
double Threshold5(const StatisticResult& s) { return s.fit.ok ? s.fit5 : s.empirical ? s.threshold5 : kNaN; }

std::string MarkerLabel(const ReportData& d, int l) {
  if (d.coords.present && !d.coords.fullName[At(l)].empty()) return d.coords.fullName[At(l)];
  if (d.map.haveNames && !d.map.names[At(l)].empty()) return d.map.names[At(l)];
  return "locus " + std::to_string(l + 1);
}

Analysis Analyse(const ReportData& d, const ReportOptions& options) {
  Analysis a;
  a.options = options;
  a.genome = PlaceGenome(d);
  // Builds the result for one series and appends it. A series that is absent adds nothing, so
  // a.stats may hold fewer entries than there are calls below, and its order is the order of those
  // calls.
  auto add = [&](const char* title, const char* name, const char* key, const SeriesFile& series,
                 const SeriesFile* extremes) {
    if (!series.present) return;
    StatisticResult s;
    s.title = title;
    s.name = name;
    s.key = key;
    // Only the address is kept; the values and texts stay in the ReportData.
    s.series = &series;
    s.extremes = extremes;
    s.empirical = extremes != nullptr && UsableExtremes(*extremes);
    if (s.empirical) {
      // The sign is dropped because the loop below compares the threshold with |z|.
      s.threshold5 = std::fabs(GenomeWideThreshold(extremes->values));
      s.fit = FitGumbel(extremes->values);
      if (s.fit.ok) {
        s.fit5 = GumbelThreshold(s.fit, 0.05);
        s.fit5Se = GumbelThresholdSe(s.fit, 0.05);
        s.fit1 = GumbelThreshold(s.fit, 0.01);
        s.fit1Se = GumbelThresholdSe(s.fit, 0.01);
      }
    } else if (extremes != nullptr && extremes->present) {
      // Replaces the reason for having no fit, as FitGumbel is not called on this path. A series
      // without an extremes pointer gets no reason, and the writers then say nothing about a fit.
      s.fit.why = "the replicates hold \"nan\" extremes";
    } else if (extremes != nullptr) {
      s.fit.why = "no extreme-value replicates";
    }
    // The first choice that applies wins: the user's level, the fitted 5% threshold, the empirical
    // one, then the default. The level must be settled before the loop and FindPeaks, which both
    // use it.
    if (options.levelGiven) {
      s.level = options.level;
      s.levelSource = "the level given with --level";
    } else if (s.fit.ok) {
      s.level = s.fit5;
      s.levelSource = "the fitted 5% genome-wide threshold";
    } else if (s.empirical) {
      s.level = s.threshold5;
      s.levelSource = "the empirical 5% genome-wide threshold";
    } else {
      s.level = options.level;
      s.levelSource = "no genome-wide threshold, so the default level";
    }
    for (int l = 0; l < d.numLoci; ++l) {
      const double v = std::fabs(series.values[At(l)]);
      // Skips nan and infinite values, so they are neither counted nor taken as the largest.
      if (!std::isfinite(v)) continue;
      // The test for a negative index comes first, so that -1 is never used as one. The strict
      // comparison keeps the first of equal values: for -4.2, 3.1, 4.2 the largest locus is 0, and
      // at level 3 all three are counted.
      if (s.largestLocus < 0 || v > std::fabs(series.values[At(s.largestLocus)])) s.largestLocus = l;
      s.aboveLevel += v >= s.level;
      // Without the test of s.empirical the threshold would still be 0 and every finite locus
      // would count; s.fit.ok guards the fitted counts in the same way.
      s.aboveThreshold5 += s.empirical && v >= s.threshold5;
      s.aboveFit5 += s.fit.ok && v >= s.fit5;
      s.aboveFit1 += s.fit.ok && v >= s.fit1;
    }
    s.peaks = FindPeaks(series.values, a.genome.chrom, a.genome.cm, a.genome.haveCm, s.level, options.window);
    a.stats.push_back(s);
  };
  add("Cases-only statistic", "cases-only statistic", "test1", d.test1, &d.extrs1);
  add("Case-control statistic", "case-control statistic", "test2", d.test2, &d.extrs2);
  // The null extremes leave this statistic without thresholds or genome-wide p-values, so its
  // level is the one in the options.
  add("Control-only statistic", "control-only statistic", "test_ctr", d.testCtr, nullptr);
  return a;
}

std::string StatisticsSummary(const ReportData& d, const Analysis& a) {
  const Genome& g = a.genome;
  std::string t;
  for (const StatisticResult& s : a.stats) {
    t += Format("\n%s (\"%s\"):\n", s.title, s.series->path.c_str());
    if (s.fit.ok) {
      t += Format(
          "  Gumbel fit by maximum likelihood to the %d replicates' genome-wide largest |z|, as -ln(two-sided "
          "normal p): location %.5f (SE %.5f), scale %.5f (SE %.5f)\n",
          s.fit.n, s.fit.location, s.fit.locationSe, s.fit.scale, s.fit.scaleSe);
      t += Format(
          "  fitted genome-wide thresholds (predictive, allowing for the error of the fit): 5%% |z| >= %.5f "
          "(SE %.5f), 1%% |z| >= %.5f (SE %.5f)\n",
          s.fit5, s.fit5Se, s.fit1, s.fit1Se);
    } else if (s.extremes != nullptr) {
      t += Format("  no Gumbel fit: %s.\n", s.fit.why.c_str());
    }
    if (s.empirical) {
      t += Format("  loci at or above the empirical 5%% threshold: %ld", s.aboveThreshold5);
      if (s.fit.ok) t += Format("; the fitted 5%%: %ld; the fitted 1%%: %ld", s.aboveFit5, s.aboveFit1);
      t += "\n";
    }
    // With no finite value there is no locus to name, and the lines below would index with -1.
    if (s.largestLocus < 0) {
      t += "  no finite values.\n";
      continue;
    }
    const std::string merged = g.haveCm ? Format("regions closer than %g cM merged", a.options.window)
                                        : std::string("regions not merged: no map positions");
    if (s.peaks.empty()) {
      // Nothing reached the level, so the closest miss is named instead. The z is printed from the
      // stored text, not formatted again from the number.
      const int l = s.largestLocus;
      t += Format("  no locus reaches %s; the largest |z| is %s at %s (%s %s, %s).\n", LevelText(s).c_str(),
                  s.series->texts[At(l)].c_str(), MarkerLabel(d, l).c_str(), g.chromosomes ? "chromosome" : "group",
                  ChromText(g, l).c_str(), PositionText(g, l).c_str());
      continue;
    }
    t += Format("  %ld loci reach %s, in %zu independent peak%s (%s):\n", s.aboveLevel, LevelText(s).c_str(),
                s.peaks.size(), s.peaks.size() == 1 ? "" : "s", merged.c_str());
    // The widths here must match those of the row format below, or the columns shift.
    t += Format("  rank  %-16s  %-6s  %12s  %10s  %10s  %10s  %8s  %8s  region\n", "peak marker",
                g.chromosomes ? "chrom" : "group", "position", "z", "p (replic.)", "p (Gumbel)", d.acasWord.c_str(),
                d.actrWord.c_str());
    for (std::size_t r = 0; r < s.peaks.size() && r < kListedPeaks; ++r) {
      const Peak& p = s.peaks[r];
      const int l = p.peak;
      t += Format("  %4zu  %-16s  %-6s  %12s  %10s  %10s  %10s  %8s  %8s  %s .. %s, %s, %d loci\n", r + 1,
                  MarkerLabel(d, l).c_str(), ChromText(g, l).c_str(), PositionText(g, l).c_str(),
                  s.series->texts[At(l)].c_str(), Optional(EmpiricalP(s, l), "%.4g").c_str(),
                  Optional(FittedP(s, l), "%.3g").c_str(), AncestryText(d.acas, l).c_str(),
                  AncestryText(d.actr, l).c_str(), MarkerLabel(d, p.first).c_str(), MarkerLabel(d, p.last).c_str(),
                  SpanText(g, p).c_str(), p.passing);
    }
    // With 13 peaks, 10 are listed and 3 are left to the table. The file name must agree with the
    // one under which the caller saves PeaksTable.
    if (s.peaks.size() > kListedPeaks)
      t += Format("  ... and %zu more peaks in \"%s_peaks.tsv\".\n", s.peaks.size() - kListedPeaks, d.outFile.c_str());
  }
  return t;
}

// The layout depends on g.chromosomes: 23 columns with a marker table and 18 with linkage groups.
// The header and the rows branch on the same flag at the same places, so a column added to one
// must be added to the other.
std::string PeaksTable(const ReportData& d, const Analysis& a) {
  const Genome& g = a.genome;
  std::string t = "statistic\trank\tlevel\tpeak_index\tpeak_marker";
  t += g.chromosomes ? "\tpeak_marker_full\tchrom\tpeak_pos_bp\tpeak_map_cM" : "\tgroup\tpeak_map_cM";
  t += "\tz\tp_genomewide\tp_genomewide_fit\t" + d.acasColumn + "\t" + d.actrColumn + "\tfirst_marker\tlast_marker";
  t += g.chromosomes ? "\tfirst_pos_bp\tlast_pos_bp\tspan_bp" : "";
  t += "\tfirst_map_cM\tlast_map_cM\tspan_cM\tloci_at_level\n";
  auto name = [&](int l) { return d.map.haveNames ? d.map.names[At(l)] : std::string(); };
  // An unknown position gives an empty cell, as 0 would read as a real position.
  auto cm = [&](int l) { return g.haveCm ? Format("%.6f", g.cm[At(l)]) : std::string(); };
  auto bp = [&](int l) { return g.haveBp ? Format("%lld", g.bp[At(l)]) : std::string(); };
  for (const StatisticResult& s : a.stats) {
    for (std::size_t r = 0; r < s.peaks.size(); ++r) {
      const Peak& p = s.peaks[r];
      const int l = p.peak;
      t += Format("%s\t%zu\t%.5f\t%d\t%s", s.key, r + 1, s.level, l + 1, name(l).c_str());
      if (g.chromosomes)
        t += Format("\t%s\t%s\t%s\t%s", d.coords.fullName[At(l)].c_str(), ChromText(g, l).c_str(), bp(l).c_str(),
                    cm(l).c_str());
      else
        t += Format("\t%s\t%s", ChromText(g, l).c_str(), cm(l).c_str());
      t += Format("\t%s\t%s\t%s\t%s\t%s\t%s\t%s", s.series->texts[At(l)].c_str(),
                  Optional(EmpiricalP(s, l), "%.6g").c_str(), Optional(FittedP(s, l), "%.6g").c_str(),
                  d.acas.present ? d.acas.texts[At(l)].c_str() : "", d.actr.present ? d.actr.texts[At(l)].c_str() : "",
                  MarkerLabel(d, p.first).c_str(), MarkerLabel(d, p.last).c_str());
      if (g.chromosomes)
        t += Format("\t%s\t%s\t%s", bp(p.first).c_str(), bp(p.last).c_str(),
                    g.haveBp ? Format("%lld", g.bp[At(p.last)] - g.bp[At(p.first)]).c_str() : "");
      // The text made by Format inside the conditional lives until the whole call ends, so its
      // c_str() is still valid when it is used.
      t += Format("\t%s\t%s\t%s\t%d\n", cm(p.first).c_str(), cm(p.last).c_str(),
                  g.haveCm ? Format("%.6f", g.cm[At(p.last)] - g.cm[At(p.first)]).c_str() : "", p.passing);
    }
  }
  return t;
}

// Writes one figure per row, so a figure that does not apply can be left out without disturbing
// the rest. A reader should look rows up by statistic and quantity, not by their place.
std::string SummaryTable(const ReportData& d, const Analysis& a) {
  const Genome& g = a.genome;
  std::string t = "statistic\tquantity\tvalue\n";
  auto row = [&t](const char* statistic, const std::string& quantity, const std::string& value) {
    t += Format("%s\t%s\t%s\n", statistic, quantity.c_str(), value.c_str());
  };
  row("run", "outfile", d.outFile);
  row("run", "loci", Format("%d", d.numLoci));
  row("run", g.chromosomes ? "chromosomes" : "linkage_groups", Format("%zu", g.names.size()));
  row("run", "test", d.caseControl ? "case-control" : "cases-only");
  row("run", "extreme_value_replicates", Format("%d", d.extremes));
  row("run", "marker_table", d.coords.present ? d.coords.path : "");
  // Left empty without map positions, since the window is a distance in cM and regions are then
  // not merged.
  row("run", "peak_window_cM", g.haveCm ? Format("%g", a.options.window) : "");
  for (const StatisticResult& s : a.stats) {
    const char* k = s.key;
    if (s.empirical) {
      row(k, "replicates", Format("%zu", s.extremes->values.size()));
      row(k, "threshold_5_empirical", Format("%.5f", s.threshold5));
      row(k, "loci_above_threshold_5_empirical", Format("%ld", s.aboveThreshold5));
    }
    if (s.fit.ok) {
      row(k, "fit_method", kGumbelMethod);
      row(k, "fit_location", Format("%.6f", s.fit.location));
      row(k, "fit_location_se", Format("%.6f", s.fit.locationSe));
      row(k, "fit_scale", Format("%.6f", s.fit.scale));
      row(k, "fit_scale_se", Format("%.6f", s.fit.scaleSe));
      row(k, "threshold_5_fit", Format("%.5f", s.fit5));
      row(k, "threshold_5_fit_se", Format("%.5f", s.fit5Se));
      row(k, "threshold_1_fit", Format("%.5f", s.fit1));
      row(k, "threshold_1_fit_se", Format("%.5f", s.fit1Se));
      row(k, "loci_above_threshold_5_fit", Format("%ld", s.aboveFit5));
      row(k, "loci_above_threshold_1_fit", Format("%ld", s.aboveFit1));
    } else if (s.extremes != nullptr) {
      row(k, "fit_method", "none: " + s.fit.why);
    }
    row(k, "peak_level", Format("%.5f", s.level));
    row(k, "peak_level_source", s.levelSource);
    row(k, "loci_at_peak_level", Format("%ld", s.aboveLevel));
    row(k, "peaks", Format("%zu", s.peaks.size()));
    if (s.largestLocus >= 0) {
      row(k, "largest_marker", MarkerLabel(d, s.largestLocus));
      row(k, "largest_z", s.series->texts[At(s.largestLocus)]);
    }
    // The "peaks" row above gives the full count, while the details stop at kListedPeaks. The rank
    // becomes part of the quantity, as in "peak_1_marker".
    for (std::size_t r = 0; r < s.peaks.size() && r < kListedPeaks; ++r) {
      const Peak& p = s.peaks[r];
      const int l = p.peak;
      const std::string q = Format("peak_%zu_", r + 1);
      row(k, q + "marker", MarkerLabel(d, l));
      row(k, q + (g.chromosomes ? "chrom" : "group"), ChromText(g, l));
      if (g.haveBp) row(k, q + "pos_bp", Format("%lld", g.bp[At(l)]));
      if (g.haveCm) row(k, q + "map_cM", Format("%.6f", g.cm[At(l)]));
      row(k, q + "z", s.series->texts[At(l)]);
      row(k, q + "p_genomewide", Optional(EmpiricalP(s, l), "%.6g"));
      row(k, q + "p_genomewide_fit", Optional(FittedP(s, l), "%.6g"));
      row(k, q + "first_marker", MarkerLabel(d, p.first));
      row(k, q + "last_marker", MarkerLabel(d, p.last));
      row(k, q + "loci_at_level", Format("%d", p.passing));
    }
  }
  return t;
}
