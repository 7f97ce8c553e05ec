#include "base/genotypes.h"

#include <cstdlib>
#include <mutex>

#include "base/memory.h"

struct WideCodes {
  std::once_flag once;
  int* values = nullptr;
  std::size_t count = 0;
  bool failed = false;
  ~WideCodes() { std::free(values); }
};

GenotypeTable::GenotypeTable() : Wide(std::make_shared<WideCodes>()) {}

GenotypeTable GenotypeTable::Over(int* general) {
  GenotypeTable t;
  t.General = general;
  return t;
}

void GenotypeTable::SetCode(std::size_t at, int code) {
  if (General != nullptr) {
    General[at] = code;
    return;
  }
  if (code == MISSING) {
    Compact[at] = kRawMissing;
  } else if (code >= 0 && code < kRawDirect) {
    Compact[at] = static_cast<uint8_t>(code);
  } else {
    Compact[at] = kRawWide;
    WideCodes& w = *Wide;
    // Zero-filled pages of the whole size, counted against physical memory
    // as the run's arrays are; only the pages written are taken up.
    std::call_once(w.once, [&] {
      const unsigned __int128 bytes = static_cast<unsigned __int128>(Compact.size()) * sizeof(int);
      if (allocatedBytes + bytes <= PhysicalMemory())
        w.values = static_cast<int*>(std::calloc(Compact.size(), sizeof(int)));
      if (w.values == nullptr) {
        w.failed = true;
      } else {
        w.count = Compact.size();
        allocatedBytes += bytes;
      }
    });
    if (w.values != nullptr) w.values[at] = code;
  }
}

int GenotypeTable::Code(std::size_t at) const {
  if (General != nullptr) return General[at];
  const uint8_t b = Compact[at];
  if (b == kRawMissing) return MISSING;
  // Without room for the side array the run stops after reading; until
  // then such a code reads as missing.
  if (b == kRawWide) return Wide->values != nullptr ? Wide->values[at] : MISSING;
  return b;
}

bool GenotypeTable::Failed() const { return Wide->failed; }

void GenotypeTable::ReleaseWide() {
  WideCodes& w = *Wide;
  if (w.values == nullptr) return;
  std::free(w.values);
  w.values = nullptr;
  allocatedBytes -= static_cast<unsigned __int128>(w.count) * sizeof(int);
  w.count = 0;
}
