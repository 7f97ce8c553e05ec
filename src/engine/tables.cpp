#include "engine/tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

int32_t DrawThreshold(double x) {
  // k / 32768 < x exactly when k < 32768 x (a scaling by a power of 2, which
  // is exact), and for an integer k that is k < ceil(32768 x).
  const double scaled = x * 32768.0;
  if (!(scaled > 0)) return 0;
  if (scaled >= 32768.0) return 32768;
  return static_cast<int32_t>(std::ceil(scaled));
}

void BuildDrawTables(DrawTables& w, const double* P, const int* NumAlleles, int loci, int maxAlleles) {
  const int codes = w.Codes;
  auto PIndex = [maxAlleles](int j, int k, int g) {
    return (static_cast<std::size_t>(j) * 2 + k) * static_cast<std::size_t>(std::max(maxAlleles, 0)) + g;
  };
  for (int j = 0; j < loci; ++j)
    for (int k = 0; k < 2; ++k) {
      float* row = w.Factors.data() + (static_cast<std::size_t>(j) * 2 + k) * codes;
      row[0] = 1.0f;
      for (int g = 0; g + 1 < codes; ++g) row[g + 1] = static_cast<float>(P[PIndex(j, k, g)]);

      // The draw of DrawAllele in integers: u < 1 - P[j][k][0] for an allele
      // above 0, then the first allele whose cumulative frequency (summed in
      // double precision) is above u, else the last one present.
      const double* freq = P + PIndex(j, k, 0);
      const int alleles = std::min(NumAlleles[j], maxAlleles);
      AlleleRule& rule = w.Rules[static_cast<std::size_t>(j) * 2 + k];
      rule.notZero = maxAlleles > 0 ? DrawThreshold(1.0 - freq[0]) : 0;
      rule.first = static_cast<int32_t>((static_cast<std::size_t>(j) * 2 + k) * std::max(maxAlleles, 0));
      rule.count = std::max(alleles - 1, 0);
      double cumulative = 0.0;
      for (int b = 1; b < alleles; ++b) {
        cumulative += freq[b];
        w.Thresholds[static_cast<std::size_t>(rule.first) + b - 1] = DrawThreshold(cumulative);
      }
      rule.fallback = 0;
      for (int b = alleles - 1; b >= 1; --b)
        if (freq[b] > 0) {
          rule.fallback = b;
          break;
        }
      // At most two alleles: allele 1 exactly when u < notZero and, unless
      // the fallback is allele 1, u < the threshold of allele 1.
      int32_t& one = w.Allele1[static_cast<std::size_t>(j) * 2 + k];
      if (rule.count > 1 || codes < 3)
        one = -1;
      else if (rule.count == 0)
        one = 0;
      else
        one = rule.fallback == 1 ? rule.notZero
                                 : std::min(rule.notZero, w.Thresholds[static_cast<std::size_t>(rule.first)]);
    }
  w.View = SimTables{w.Factors.data(), codes, w.Rules.data(), w.Thresholds.data(), w.Allele1.data()};
}
