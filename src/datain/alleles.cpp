// Allele recoding: the codes of each locus become indices in the order of
// their first appearance, individual by individual, copy by copy.
#include <algorithm>
#include <iterator>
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

// The distinct codes of one locus of the compact layout: the codes held in
// their byte, and those kept beside the bytes.
struct CompactLocusCodes {
  bool seen[256];
  LocusCodes wide;
};

int FindMaxAlleles(const GenotypeTable& Genotypes) {
  const long long values = static_cast<long long>(LINES) * NUMINDS;
  long long least = values, most = 0, sum = 0;
  // Loci a block at a time, every individual's row of the block read in one
  // go; each locus still sees its codes individual by individual, copy by
  // copy.
  const std::size_t block = static_cast<std::size_t>(std::min(NUMLOCI, kLociPerBlock));
  std::vector<LocusCodes> seen(Genotypes.IsCompact() ? 0 : block);
  std::vector<CompactLocusCodes> compact(Genotypes.IsCompact() ? block : 0);
  for (int first = 0; first < NUMLOCI; first += kLociPerBlock) {
    const int end = std::min(NUMLOCI, first + kLociPerBlock);
    for (LocusCodes& s : seen) ClearCodes(s);
    for (CompactLocusCodes& s : compact) {
      std::fill(std::begin(s.seen), std::end(s.seen), false);
      ClearCodes(s.wide);
    }
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        const std::size_t row = GenoIndex(i, k, 0);
        if (Genotypes.IsCompact()) {
          const uint8_t* bytes = Genotypes.Compact.data() + row;
          for (int l = first; l < end; ++l) {
            CompactLocusCodes& c = compact[static_cast<std::size_t>(l - first)];
            if (bytes[l] == kRawWide)
              CodeIndex(c.wide, Genotypes.Code(row + static_cast<std::size_t>(l)));
            else if (bytes[l] != kRawMissing)
              c.seen[bytes[l]] = true;
          }
        } else {
          const int* codes = Genotypes.General + row;
          for (int l = first; l < end; ++l)
            if (codes[l] != MISSING) CodeIndex(seen[static_cast<std::size_t>(l - first)], codes[l]);
        }
      }
    for (int l = first; l < end; ++l) {
      long long count = 0;
      if (Genotypes.IsCompact()) {
        const CompactLocusCodes& c = compact[static_cast<std::size_t>(l - first)];
        count = static_cast<long long>(std::count(std::begin(c.seen), std::end(c.seen), true) + c.wide.codes.size());
      } else {
        count = static_cast<long long>(seen[static_cast<std::size_t>(l - first)].codes.size());
      }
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

void CountAlleles(GenotypeTable& Genotypes, int* NumAlleles, int* Translation) {
  // A missing code that could be taken for an allele index is moved out of
  // the index range.
  const int recoded = (MISSING >= 0 && MISSING < MAXALLELES) ? -9 : MISSING;
  // Compact codes go to the general layout when the run allocated it, else
  // become indices in their own bytes.
  const bool compact = Genotypes.IsCompact();
  int* general =
      compact ? (Genotypes.GeneralStore.empty() ? nullptr : Genotypes.GeneralStore.data()) : Genotypes.General;
  int maxk = 0;
  std::vector<LocusCodes> seen(static_cast<std::size_t>(std::min(NUMLOCI, kLociPerBlock)));
  // The index of each byte code at the loci of the block (-1: not seen).
  std::vector<int> byteIndex(compact ? seen.size() * 256 : 0);
  for (int first = 0; first < NUMLOCI; first += kLociPerBlock) {
    const int end = std::min(NUMLOCI, first + kLociPerBlock);
    for (LocusCodes& s : seen) ClearCodes(s);
    std::fill(byteIndex.begin(), byteIndex.end(), -1);
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        const std::size_t row = GenoIndex(i, k, 0);
        for (int l = first; l < end; ++l) {
          const std::size_t at = row + static_cast<std::size_t>(l);
          LocusCodes& codes = seen[static_cast<std::size_t>(l - first)];
          int a = -1;
          if (!compact) {
            int& value = general[at];
            if (value == MISSING) {
              value = recoded;
              continue;
            }
            const int before = static_cast<int>(codes.codes.size());
            a = CodeIndex(codes, value);
            // A locus with more alleles than MAXALLELES has no room in its
            // row; the guard below stops the run.
            if (a == before && a < MAXALLELES) Translation[TranslationIndex(l, a)] = value;
            value = a;
            continue;
          }
          uint8_t& byte = Genotypes.Compact[at];
          if (byte != kRawMissing) {
            // A code held in its byte has its index in the table of the
            // locus; the others are looked up as the general layout does.
            // Both take the next index of the locus when first seen.
            const int before = static_cast<int>(codes.codes.size());
            int* slot = byte == kRawWide ? nullptr : &byteIndex[static_cast<std::size_t>(l - first) * 256 + byte];
            if (slot != nullptr && *slot >= 0) {
              a = *slot;
            } else {
              const int value = Genotypes.Code(at);
              a = CodeIndex(codes, value);
              if (slot != nullptr) *slot = a;
              if (a == before && a < MAXALLELES) Translation[TranslationIndex(l, a)] = value;
            }
          }
          if (general != nullptr)
            general[at] = a < 0 ? recoded : a;
          else
            byte = a < 0 ? kCompactMissing : static_cast<uint8_t>(a);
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
  Genotypes.ReleaseWide();
  if (compact && general != nullptr) {
    Genotypes.General = general;
    std::vector<uint8_t>().swap(Genotypes.Compact);
  }
}
