// Genotypes: the allele of every individual, copy and locus (GenoIndex). As
// the data file is read, an entry holds the allele code of the file; allele
// recoding turns it into the allele's index at its locus. The entries take
// one byte each (the compact layout) unless the caller gives the general
// layout of one int each, which a run takes when some locus has more alleles
// than a byte can index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/arrays.h"

// Alleles a locus may have in the compact layout: indices 0 .. 254, and the
// byte 255 for a missing allele.
constexpr int kCompactAlleles = 255;
constexpr uint8_t kCompactMissing = 255;

// Codes of the data file held in their byte as they are, before recoding;
// the missing code takes kRawMissing, and every other code kRawWide with the
// code itself beside the bytes.
constexpr int kRawDirect = 254;
constexpr uint8_t kRawMissing = 254;
constexpr uint8_t kRawWide = 255;

// The codes that do not fit in their byte, one int per entry, allocated at
// the first such code: its pages are only taken up where such codes lie.
struct WideCodes;

struct GenotypeTable {
  // The general layout: one int per entry, owned (GeneralStore) or the
  // caller's; null in the compact layout.
  int* General = nullptr;
  std::vector<int> GeneralStore;
  // The compact layout: one byte per entry.
  std::vector<uint8_t> Compact;
  std::shared_ptr<WideCodes> Wide;

  GenotypeTable();
  // A table of the general layout in the caller's array.
  static GenotypeTable Over(int* general);

  bool IsCompact() const { return General == nullptr; }

  // Before recoding: stores and reads the code of the data file at entry
  // `at`. Several threads may store entries, each its own.
  void SetCode(std::size_t at, int code);
  int Code(std::size_t at) const;
  // True when a code could not be held for want of memory; the run then
  // takes the memory-failure path.
  bool Failed() const;

  // After recoding: the allele index at `at`, or whether it is missing.
  bool IsMissing(std::size_t at) const {
    return General != nullptr ? General[at] == MISSING : Compact[at] == kCompactMissing;
  }
  int Allele(std::size_t at) const { return General != nullptr ? General[at] : Compact[at]; }

  // Releases the codes kept beside the bytes.
  void ReleaseWide();
};
