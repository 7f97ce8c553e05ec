// The marker filters: duplicate positions, placement on the genetic map,
// monomorphic markers and thinning to a minimum map spacing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "import.h"
#include "textfile.h"

// A symbolic allele (<DEL>, <DEL:ME:ALU>, <*>), the spanning deletion '*',
// or a breakend (G]17:198982], .A): no sequence that a genotype could carry.
static bool SymbolicAllele(const std::string& allele) {
  if (allele == "*" || (!allele.empty() && allele[0] == '<')) return true;
  if (allele.find_first_of("[]") != std::string::npos) return true;
  return allele.size() > 1 && (allele.front() == '.' || allele.back() == '.');
}

int AlleleTypeSkip(const std::vector<std::string>& alleles, bool snpsOnly) {
  for (const std::string& a : alleles)
    if (SymbolicAllele(a)) return kSymbolic;
  if (alleles.size() > 2) return kMultiAllelic;
  if (snpsOnly)
    for (const std::string& a : alleles)
      if (a.size() != 1) return kNotSnp;
  return kKept;
}

// Same alleles and the same calls in every kept sample.
static bool SameRecord(const ImportData& data, const MarkerRecord& a, const MarkerRecord& b) {
  if (a.Allele1 != b.Allele1 || a.Allele2 != b.Allele2) return false;
  const std::size_t width = data.Kept.size() * 2;
  return std::memcmp(&data.Codes[CodeIndex(a.Slot, 0, 0, static_cast<int>(data.Kept.size()))],
                     &data.Codes[CodeIndex(b.Slot, 0, 0, static_cast<int>(data.Kept.size()))], width) == 0;
}

void MarkDuplicatePositions(ImportData& data) {
  std::vector<MarkerRecord>& m = data.Markers;
  std::size_t k = 0;
  while (k < m.size()) {
    std::size_t end = k + 1;
    while (end < m.size() && m[end].Chrom == m[k].Chrom && m[end].Pos == m[k].Pos) ++end;
    // Only the records that passed the type filters compete for the
    // position: a SNP beside a skipped indel keeps it.
    std::vector<std::size_t> rivals;
    for (std::size_t j = k; j < end; ++j)
      if (m[j].Skip == kKept) rivals.push_back(j);
    if (rivals.size() > 1) {
      bool copies = true;
      for (std::size_t r = 1; r < rivals.size() && copies; ++r) copies = SameRecord(data, m[rivals[0]], m[rivals[r]]);
      // Exact copies of one record keep the first; records that differ (for
      // example the parts of a split multi-allelic site) cannot be told
      // apart, so none of them is written.
      for (std::size_t r = 0; r < rivals.size(); ++r) {
        if (copies && r == 0) continue;
        m[rivals[r]].Skip = copies ? kExactDuplicate : kDuplicatePosition;
      }
    }
    k = end;
  }
}

// Up to `limit` names joined by commas, with "..." when there are more.
static std::string NameList(const std::vector<std::string>& names, std::size_t limit) {
  std::string text;
  for (std::size_t k = 0; k < names.size() && k < limit; ++k) text += (k == 0 ? "" : ", ") + names[k];
  if (names.size() > limit) text += ", ...";
  return text;
}

// Distances are differences of positions rounded to whole units of the
// data file (1e-7 Morgans); a position in units must be held in a double
// to half a unit, or two markers apart could come out at the same place.
static void CheckPlacedPositions(const ImportOptions& opts, bool byMap, const ImportData& data) {
  constexpr double kLargestUnits = 2251799813685248.0;  // 2^51
  for (const MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    if (std::isfinite(m.Cm) && std::fabs(m.Cm * kUnitsPerCentimorgan) < kLargestUnits) continue;
    if (byMap)
      ImportError(
          "marker %s at %s:%lld is placed at %g cM (%s from the genetic map), too far out for map distances "
          "to be written to 1e-7 Morgans; check the map near this position, or the marker's position.",
          m.Id.c_str(), m.Chrom.c_str(), m.Pos, m.Cm, m.Placement);
    ImportError(
        "marker %s at %s:%lld is at %g cM at %g cM per Mb, too far out for map distances to be written to "
        "1e-7 Morgans; check the marker's position (or give a genetic map with --map).",
        m.Id.c_str(), m.Chrom.c_str(), m.Pos, m.Cm, opts.CmPerMb);
  }
}

void PlaceMarkers(const ImportOptions& opts, const GeneticMap* gmap, ImportData& data) {
  // Chromosomes in data order, with their markers that found no place.
  std::vector<std::string> chroms;
  std::map<std::string, long> unplaced;
  for (MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    if (gmap == nullptr) {
      m.Cm = static_cast<double>(m.Pos) / 1e6 * opts.CmPerMb;
      m.Placement = "physical";
      continue;
    }
    if (chroms.empty() || chroms.back() != m.Chrom) chroms.push_back(m.Chrom);
    if (!PlaceOnMap(*gmap, m.Chrom, m.Pos, m.Cm, m.Placement)) {
      m.Skip = kNotInMap;
      ++unplaced[m.Chrom];
    }
  }
  CheckPlacedPositions(opts, gmap != nullptr, data);
  if (gmap == nullptr || unplaced.empty()) return;
  bool anyShared = false;
  for (const std::string& c : chroms) anyShared = anyShared || gmap->count(NormalizeChrom(c)) != 0;
  if (!anyShared) {
    std::vector<std::string> mapNames;
    for (const auto& entry : *gmap) mapNames.push_back(entry.first);
    ImportError(
        "no chromosome of the genetic map (%s) is a chromosome of the genotype file (%s), so no marker "
        "can be placed. Names are compared without a leading \"chr\"; rename the chromosomes of the map "
        "to those of the genotype file (or check that the map is for the same organism and build).",
        NameList(mapNames, 8).c_str(), NameList(chroms, 8).c_str());
  }
  // Every chromosome that is lost is named, with what it costs.
  std::string missing, single;
  for (const std::string& c : chroms) {
    auto it = unplaced.find(c);
    if (it == unplaced.end()) continue;
    std::string& list = gmap->count(NormalizeChrom(c)) != 0 ? single : missing;
    list += (list.empty() ? "" : ", ") + c + " (" + std::to_string(it->second) +
            (it->second == 1 ? " marker)" : " markers)");
  }
  if (!missing.empty())
    std::printf(
        "Warning: the genetic map has no chromosome %s; their markers are skipped as not in the "
        "genetic map.\n",
        missing.c_str());
  if (!single.empty())
    std::printf(
        "Warning: the genetic map has a single point on chromosome %s, which gives no distances; these "
        "markers are skipped as not in the genetic map.\n",
        single.c_str());
}

// A genotype with either copy missing counts as missing, as in PLINK.
static bool MissingCall(const int8_t* copies) { return copies[0] == kCodeMissing || copies[1] == kCodeMissing; }

void DropSamplesByMissingRate(double mind, ImportData& data) {
  if (mind < 0.0) return;
  const int numKept = static_cast<int>(data.Kept.size());
  std::vector<long> missing(numKept, 0);
  long markers = 0;
  for (const MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    ++markers;
    for (int s = 0; s < numKept; ++s) missing[s] += MissingCall(&data.Codes[CodeIndex(m.Slot, s, 0, numKept)]);
  }
  if (markers == 0) return;
  std::vector<int> stay;
  double lowest = 1.0;
  for (int s = 0; s < numKept; ++s) {
    const double rate = static_cast<double>(missing[s]) / static_cast<double>(markers);
    lowest = std::min(lowest, rate);
    if (rate > mind)
      data.SkippedSamples.emplace_back(data.Kept[s], rate);
    else
      stay.push_back(s);
  }
  if (stay.empty())
    ImportError(
        "--mind %g drops every sample: the lowest missing rate of a sample is %.4f over the %ld markers "
        "that pass the filters before it.",
        mind, lowest, markers);
  if (static_cast<int>(stay.size()) == numKept) return;
  // The codes of the samples that stay, slot by slot.
  const std::size_t slots = data.Codes.size() / (static_cast<std::size_t>(numKept) * 2);
  const int newKept = static_cast<int>(stay.size());
  CodeStore codes(slots * static_cast<std::size_t>(newKept) * 2);
  for (std::size_t slot = 0; slot < slots; ++slot)
    for (int j = 0; j < newKept; ++j)
      for (int copy = 0; copy < 2; ++copy)
        codes[CodeIndex(static_cast<long>(slot), j, copy, newKept)] =
            data.Codes[CodeIndex(static_cast<long>(slot), stay[j], copy, numKept)];
  data.Codes.swap(codes);
  auto keepOnly = [&stay](auto& perSample) {
    std::remove_reference_t<decltype(perSample)> kept;
    for (int s : stay) kept.push_back(perSample[s]);
    perSample.swap(kept);
  };
  keepOnly(data.Kept);
  keepOnly(data.Population);
  keepOnly(data.Phenotype);
  keepOnly(data.HalfCalls);
}

void MarkMissingRate(double geno, ImportData& data) {
  if (geno < 0.0) return;
  const int numKept = static_cast<int>(data.Kept.size());
  for (MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    long missing = 0;
    for (int s = 0; s < numKept; ++s) missing += MissingCall(&data.Codes[CodeIndex(m.Slot, s, 0, numKept)]);
    if (static_cast<double>(missing) / static_cast<double>(numKept) > geno) m.Skip = kMissingRate;
  }
}

void MarkMinorAllele(double maf, ImportData& data) {
  if (maf < 0.0) return;
  const int numKept = static_cast<int>(data.Kept.size());
  for (MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    long first = 0, second = 0;
    for (int s = 0; s < numKept; ++s) {
      for (int copy = 0; copy < 2; ++copy) {
        const int8_t code = data.Codes[CodeIndex(m.Slot, s, copy, numKept)];
        first += code == kCodeFirst;
        second += code == kCodeSecond;
      }
    }
    const double minor = static_cast<double>(std::min(first, second)) / static_cast<double>(first + second);
    if (minor < maf) m.Skip = kMinorAllele;
  }
}

void MarkMonomorphic(ImportData& data) {
  const int numKept = static_cast<int>(data.Kept.size());
  for (MarkerRecord& m : data.Markers) {
    if (m.Skip != kKept) continue;
    bool first = false, second = false;
    for (int s = 0; s < numKept && !(first && second); ++s) {
      for (int copy = 0; copy < 2; ++copy) {
        int8_t code = data.Codes[CodeIndex(m.Slot, s, copy, numKept)];
        if (code == kCodeFirst) first = true;
        if (code == kCodeSecond) second = true;
      }
    }
    if (!(first && second)) m.Skip = kMonomorphic;
  }
}

// Position in the units written to the data file (1e-7 Morgans).
static long long MapUnits(double cm) { return std::llround(cm * kUnitsPerCentimorgan); }

// How far apart the two reference populations (codes 1 and 2) are at a
// marker: the absolute difference of their frequencies of allele 2, or -1
// when one of them has no called allele there.
static double ReferenceContrast(const ImportData& data, const MarkerRecord& m) {
  const int numKept = static_cast<int>(data.Kept.size());
  long seconds[2] = {0, 0}, called[2] = {0, 0};
  for (int s = 0; s < numKept; ++s) {
    const int pop = data.Population[s];
    if (pop != 1 && pop != 2) continue;
    for (int copy = 0; copy < 2; ++copy) {
      int8_t code = data.Codes[CodeIndex(m.Slot, s, copy, numKept)];
      if (code == kCodeMissing) continue;
      ++called[pop - 1];
      if (code == kCodeSecond) ++seconds[pop - 1];
    }
  }
  if (called[0] == 0 || called[1] == 0) return -1.0;
  const double f1 = static_cast<double>(seconds[0]) / static_cast<double>(called[0]);
  const double f2 = static_cast<double>(seconds[1]) / static_cast<double>(called[1]);
  return std::fabs(f1 - f2);
}

// One marker per window of `minCm` along each chromosome: a window starts at
// its first marker; the marker kept is the first of the window, or with both
// reference populations present the one that tells them apart best; the next
// window starts at least `minCm` after the kept marker, so kept markers are
// never closer than that.
void ThinMarkers(double minCm, ImportData& data) {
  if (minCm <= 0.0) return;
  bool byContrast = false;
  {
    bool has1 = false, has2 = false;
    for (int pop : data.Population) {
      has1 = has1 || pop == 1;
      has2 = has2 || pop == 2;
    }
    byContrast = has1 && has2;
  }
  const long long width = MapUnits(minCm);
  std::vector<MarkerRecord>& m = data.Markers;
  std::size_t k = 0;
  while (k < m.size()) {
    std::size_t end = k;
    while (end < m.size() && m[end].Chrom == m[k].Chrom) ++end;
    std::vector<std::size_t> candidates;
    for (std::size_t j = k; j < end; ++j)
      if (m[j].Skip == kKept) candidates.push_back(j);
    std::size_t i = 0;
    while (i < candidates.size()) {
      const long long windowEnd = MapUnits(m[candidates[i]].Cm) + width;
      std::size_t best = i;
      double bestContrast = byContrast ? ReferenceContrast(data, m[candidates[i]]) : 0.0;
      std::size_t j = i + 1;
      for (; j < candidates.size() && MapUnits(m[candidates[j]].Cm) < windowEnd; ++j) {
        if (!byContrast) continue;
        double contrast = ReferenceContrast(data, m[candidates[j]]);
        if (contrast > bestContrast) {
          bestContrast = contrast;
          best = j;
        }
      }
      const long long nextStart = MapUnits(m[candidates[best]].Cm) + width;
      while (j < candidates.size() && MapUnits(m[candidates[j]].Cm) < nextStart) ++j;
      for (std::size_t t = i; t < j; ++t)
        if (t != best) m[candidates[t]].Skip = kThinned;
      i = j;
    }
    k = end;
  }
}
