// Allele recoding: the codes of each locus become indices in the order of
// their first appearance, individual by individual, copy by copy.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/kill.h"
#include "datain/datain.h"
#include "params/params.h"

namespace {

// Loci with more distinct codes than this are looked up through a hash index
// instead of the plain linear search, so that a data file full of distinct
// codes cannot stall the run; the indices given are the same either way.
constexpr std::size_t kLinearSearchLimit = 32;

// Loci recoded side by side: the genotypes are read row by row over a block
// of this many loci, so that each row is read in order.
constexpr int kLociPerBlock = 512;

// The distinct codes seen so far at one locus, in order of first appearance.
struct LocusCodes {
  std::vector<int> codes;
  std::unordered_map<int, int> index;  // used only beyond kLinearSearchLimit
};

void ClearCodes(LocusCodes& seen) {
  seen.codes.clear();
  seen.index.clear();
}

// The index of `code` at this locus; a code not seen before gets the next one.
int CodeIndex(LocusCodes& seen, int code) {
  const int next = static_cast<int>(seen.codes.size());
  if (seen.codes.size() <= kLinearSearchLimit) {
    for (int a = 0; a < next; ++a)
      if (seen.codes[a] == code) return a;
    seen.codes.push_back(code);
    if (seen.codes.size() > kLinearSearchLimit)
      for (int a = 0; a <= next; ++a) seen.index.emplace(seen.codes[a], a);
    return next;
  }
  auto [it, added] = seen.index.emplace(code, next);
  if (added) seen.codes.push_back(code);
  return it->second;
}

}  // namespace

int FindMaxAlleles(const int* Genotypes) {
  const long long values = static_cast<long long>(LINES) * NUMINDS;
  long long least = values, most = 0, sum = 0;
  // Loci a block at a time, every individual's row of the block read in one
  // go; each locus still sees its codes individual by individual, copy by
  // copy.
  std::vector<LocusCodes> seen(static_cast<std::size_t>(std::min(NUMLOCI, kLociPerBlock)));
  for (int first = 0; first < NUMLOCI; first += kLociPerBlock) {
    const int end = std::min(NUMLOCI, first + kLociPerBlock);
    for (LocusCodes& s : seen) ClearCodes(s);
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        const int* row = Genotypes + GenoIndex(i, k, 0);
        for (int l = first; l < end; ++l)
          if (row[l] != MISSING) CodeIndex(seen[static_cast<std::size_t>(l - first)], row[l]);
      }
    for (int l = first; l < end; ++l) {
      const long long count = static_cast<long long>(seen[static_cast<std::size_t>(l - first)].codes.size());
      least = std::min(least, count);
      most = std::max(most, count);
      sum += count;
    }
  }
  // The configuration guarantees at least one locus; the guard keeps the
  // average finite regardless.
  const double average = NUMLOCI > 0 ? static_cast<double>(sum) / NUMLOCI : 0.0;
  std::printf("Number of alleles per locus: min=%2d; ave=%2.1f; max=%2d\n", static_cast<int>(least), average,
              static_cast<int>(most));
  // Without one observed allele every series would be 0 / 0.
  if (most == 0) {
    std::printf("\n\n No allele is observed in the data file %s: every genotype is missing.\n", DATAFILE.c_str());
    Kill();
  }
  return static_cast<int>(most);
}

void CountAlleles(int* Genotypes, int* NumAlleles, int* Translation) {
  // A missing code that could be taken for an allele index is moved out of
  // the index range.
  const int recoded = (MISSING >= 0 && MISSING < MAXALLELES) ? -9 : MISSING;
  int maxk = 0;
  std::vector<LocusCodes> seen(static_cast<std::size_t>(std::min(NUMLOCI, kLociPerBlock)));
  for (int first = 0; first < NUMLOCI; first += kLociPerBlock) {
    const int end = std::min(NUMLOCI, first + kLociPerBlock);
    for (LocusCodes& s : seen) ClearCodes(s);
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        int* row = Genotypes + GenoIndex(i, k, 0);
        for (int l = first; l < end; ++l) {
          int& value = row[l];
          if (value == MISSING) {
            value = recoded;
            continue;
          }
          LocusCodes& codes = seen[static_cast<std::size_t>(l - first)];
          const int before = static_cast<int>(codes.codes.size());
          const int a = CodeIndex(codes, value);
          // A locus with more alleles than MAXALLELES has no room in its
          // row; the guard below stops the run.
          if (a == before && a < MAXALLELES) Translation[TranslationIndex(l, a)] = value;
          value = a;
        }
      }
    for (int l = first; l < end; ++l) {
      const int k = static_cast<int>(seen[static_cast<std::size_t>(l - first)].codes.size());
      NumAlleles[l] = k;
      maxk = std::max(maxk, k);
    }
  }
  if (maxk > MAXALLELES) {
    std::printf("maxk = %d, MAXALLELES = %d\n", maxk, MAXALLELES);
    std::printf("Program error in function CountAlleles\n");
    Kill();
  }
  MISSING = recoded;
}
