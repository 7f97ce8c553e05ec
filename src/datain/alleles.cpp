// Allele recoding: the codes of each locus become indices in the order of
// their first appearance, individual by individual, copy by copy.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/kill.h"
#include "datain/chunks.h"
#include "datain/datain.h"
#include "params/params.h"

namespace {

// Loci with more distinct codes than this are looked up through a hash index
// instead of the plain linear search, so that a data file full of distinct
// codes cannot stall the run; the indices given are the same either way.
constexpr std::size_t kLinearSearchLimit = 32;

// Loci recoded side by side: the genotypes are read row by row over a block
// of loci, so that each row is read in order; the blocks are shared out
// among the reading threads, each locus wholly in one block, so that every
// locus still sees its codes in the same order on any number of threads.
constexpr int kMostLociPerBlock = 1024;
constexpr int kFewestLociPerBlock = 32;

// The distinct codes seen so far at one locus, in order of first appearance.
struct LocusCodes {
  std::vector<int> codes;
  std::unordered_map<int, int> index;  // used only beyond kLinearSearchLimit
};

// CodeIndex for a code not among the first kLinearSearchLimit codes.
int CodeIndexBeyond(LocusCodes& seen, int code) {
  const int next = static_cast<int>(seen.codes.size());
  if (seen.codes.size() <= kLinearSearchLimit) {
    seen.codes.push_back(code);
    if (seen.codes.size() > kLinearSearchLimit)
      for (int a = 0; a <= next; ++a) seen.index.emplace(seen.codes[a], a);
    return next;
  }
  auto [it, added] = seen.index.emplace(code, next);
  if (added) seen.codes.push_back(code);
  return it->second;
}

// The index of `code` at this locus; a code not seen before gets the next one.
int CodeIndex(LocusCodes& seen, int code) {
  const std::size_t n = seen.codes.size();
  if (n <= kLinearSearchLimit) {
    const int* codes = seen.codes.data();
    for (std::size_t a = 0; a < n; ++a)
      if (codes[a] == code) return static_cast<int>(a);
  }
  return CodeIndexBeyond(seen, code);
}

// The codes of a block of loci: the first few of each locus side by side in
// one table, where almost every lookup ends, and the rest of a locus with
// more in a LocusCodes of its own, indexed from kFirstCodes on.
constexpr int kFirstCodes = 4;
class BlockCodes {
 public:
  explicit BlockCodes(int loci)
      : first_(static_cast<std::size_t>(loci) * kFirstCodes), count_(static_cast<std::size_t>(loci)) {}
  // The index of `code` at `locus`; `added` tells whether it was new.
  int Index(int locus, int code, bool& added) {
    int* first = first_.data() + static_cast<std::size_t>(locus) * kFirstCodes;
    int& count = count_[static_cast<std::size_t>(locus)];
    // The first codes compared all at once: at a locus of two common alleles
    // a search that stops at the first match would guess wrong half the time.
    const unsigned found =
        ((first[0] == code) | (first[1] == code) << 1 | (first[2] == code) << 2 | (first[3] == code) << 3) &
        ((1u << std::min(count, kFirstCodes)) - 1u);
    if (found != 0) {
      added = false;
      return __builtin_ctz(found);
    }
    if (count < kFirstCodes) {
      added = true;
      first[count] = code;
      return count++;
    }
    if (more_.empty()) more_.resize(count_.size());
    LocusCodes& more = more_[static_cast<std::size_t>(locus)];
    const int a = kFirstCodes + CodeIndex(more, code);
    const int now = kFirstCodes + static_cast<int>(more.codes.size());
    added = now > count;
    count = now;
    return a;
  }
  int Count(int locus) const { return count_[static_cast<std::size_t>(locus)]; }

 private:
  std::vector<int> first_, count_;
  std::vector<LocusCodes> more_;
};

// Splits the loci into blocks for the reading threads and runs
// body(first, end, codes) on each, `codes` the block's own table (locus l
// of the block at l - first).
template <class Body>
void ForLocusBlocks(const Body& body) {
  const int threads = std::max(DataReadingSetting().threads, 1);
  const long long wanted = (static_cast<long long>(NUMLOCI) + 2LL * threads - 1) / (2LL * threads);
  const int perBlock = static_cast<int>(std::clamp<long long>(wanted, kFewestLociPerBlock, kMostLociPerBlock));
  const std::size_t blocks = static_cast<std::size_t>((static_cast<long long>(NUMLOCI) + perBlock - 1) / perBlock);
  RunDataTasks(threads, blocks, [&](std::size_t b) {
    const int first = static_cast<int>(b) * perBlock;
    const int end = std::min(NUMLOCI, first + perBlock);
    BlockCodes codes(end - first);
    body(first, end, codes);
  });
}

}  // namespace

int FindMaxAlleles(const GenotypeTable& Genotypes) {
  const long long values = static_cast<long long>(LINES) * NUMINDS;
  std::vector<long long> counts(static_cast<std::size_t>(std::max(NUMLOCI, 0)));
  // Every individual's row of a block read in one go; each locus still sees
  // its codes individual by individual, copy by copy.
  const int missing = MISSING;
  const bool compact = Genotypes.IsCompact();
  ForLocusBlocks([&](int first, int end, BlockCodes& codes) {
    if (!compact) {
      bool added;
      for (int i = 0; i < NUMINDS; ++i)
        for (int k = 0; k < LINES; ++k) {
          const int* row = Genotypes.General + GenoIndex(i, k, 0);
          for (int l = first; l < end; ++l)
            if (row[l] != missing) codes.Index(l - first, row[l], added);
        }
      for (int l = first; l < end; ++l) counts[static_cast<std::size_t>(l)] = codes.Count(l - first);
      return;
    }
    // The codes held in their byte are told apart by their byte; those kept
    // beside the bytes, never equal to one of them, are counted on their own.
    const std::size_t loci = static_cast<std::size_t>(end - first);
    std::vector<uint8_t> seen(loci * 256, 0);
    std::vector<long long> count(loci, 0);
    std::vector<LocusCodes> wide;
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        const std::size_t row = GenoIndex(i, k, 0);
        const uint8_t* bytes = Genotypes.Compact.data() + row;
        for (int l = first; l < end; ++l) {
          const uint8_t b = bytes[l];
          const std::size_t j = static_cast<std::size_t>(l - first);
          if (b == kRawWide) {
            if (wide.empty()) wide.resize(loci);
            CodeIndex(wide[j], Genotypes.Code(row + static_cast<std::size_t>(l)));
          } else if (b != kRawMissing) {
            uint8_t& s = seen[j * 256 + b];
            count[j] += s ^ 1;
            s = 1;
          }
        }
      }
    for (int l = first; l < end; ++l) {
      const std::size_t j = static_cast<std::size_t>(l - first);
      counts[static_cast<std::size_t>(l)] =
          count[j] + (wide.empty() ? 0 : static_cast<long long>(wide[j].codes.size()));
    }
  });
  long long least = values, most = 0, sum = 0;
  for (const long long count : counts) {
    least = std::min(least, count);
    most = std::max(most, count);
    sum += count;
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
  const int missing = MISSING, most = MAXALLELES;
  // Compact codes go to the general layout when the run allocated it, else
  // become indices in their own bytes.
  const bool compact = Genotypes.IsCompact();
  int* general =
      compact ? (Genotypes.GeneralStore.empty() ? nullptr : Genotypes.GeneralStore.data()) : Genotypes.General;
  ForLocusBlocks([&](int first, int end, BlockCodes& codes) {
    if (!compact) {
      for (int i = 0; i < NUMINDS; ++i)
        for (int k = 0; k < LINES; ++k) {
          int* row = general + GenoIndex(i, k, 0);
          for (int l = first; l < end; ++l) {
            int& value = row[l];
            if (value == missing) {
              value = recoded;
              continue;
            }
            bool added;
            const int a = codes.Index(l - first, value, added);
            // A locus with more alleles than MAXALLELES has no room in its
            // row; the guard below stops the run.
            if (added && a < most) Translation[TranslationIndex(l, a)] = value;
            value = a;
          }
        }
      for (int l = first; l < end; ++l) NumAlleles[l] = codes.Count(l - first);
      return;
    }
    // The index of each byte code at the loci of the block (-1: not seen
    // yet), so that a code held in its byte is looked up once per locus.
    std::vector<int> byteIndex(static_cast<std::size_t>(end - first) * 256, -1);
    for (int i = 0; i < NUMINDS; ++i)
      for (int k = 0; k < LINES; ++k) {
        const std::size_t row = GenoIndex(i, k, 0);
        uint8_t* bytes = Genotypes.Compact.data() + row;
        for (int l = first; l < end; ++l) {
          uint8_t& byte = bytes[l];
          int a = -1;
          if (byte != kRawMissing) {
            // A code held in its byte and one kept beside the bytes both
            // take the next index of the locus when first seen.
            int* slot = byte == kRawWide ? nullptr : &byteIndex[static_cast<std::size_t>(l - first) * 256 + byte];
            if (slot != nullptr && *slot >= 0) {
              a = *slot;
            } else {
              const int value = Genotypes.Code(row + static_cast<std::size_t>(l));
              bool added;
              a = codes.Index(l - first, value, added);
              if (slot != nullptr) *slot = a;
              if (added && a < most) Translation[TranslationIndex(l, a)] = value;
            }
          }
          if (general != nullptr)
            general[row + static_cast<std::size_t>(l)] = a < 0 ? recoded : a;
          else
            byte = a < 0 ? kCompactMissing : static_cast<uint8_t>(a);
        }
      }
    for (int l = first; l < end; ++l) NumAlleles[l] = codes.Count(l - first);
  });
  int maxk = 0;
  for (int l = 0; l < NUMLOCI; ++l) maxk = std::max(maxk, NumAlleles[l]);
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
