// Allocation of the run's arrays: element counts as exact products of run
// parameters, and zero-filled arrays that report a failure instead of
// ending the process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

// Bytes of physical memory: an array larger than this cannot be used even
// where the system would promise it.
inline unsigned long long PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<unsigned long long>::max();
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
}

// The element count of an array as the exact product of run parameters.
inline __int128 Count(std::initializer_list<long long> factors) {
  __int128 product = 1;
  for (long long f : factors) {
    product *= f;
    // Past 2^64 elements nothing can be allocated; stop growing so the
    // product cannot wrap.
    if (product > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
      return static_cast<__int128>(std::numeric_limits<uint64_t>::max());
    if (product < -static_cast<__int128>(std::numeric_limits<uint64_t>::max())) return -1;
  }
  return product;
}

// Bytes of the run's arrays allocated so far. The arrays live side by side
// until the end, so it is their sum that must fit in physical memory.
inline unsigned __int128 allocatedBytes = 0;

// Allocates `count` zero-filled elements. A negative count, or one that does
// not fit in memory beside the arrays already allocated, is a failure; with
// `emptyIfNegative` a negative count gives an empty array instead.
template <class T>
bool Allocate(std::vector<T>& array, __int128 count, bool emptyIfNegative = false) {
  if (count < 0) {
    if (!emptyIfNegative) return false;
    count = 0;
  }
  const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * sizeof(T);
  if (allocatedBytes + bytes > PhysicalMemory() || static_cast<unsigned __int128>(count) > array.max_size())
    return false;
  try {
    array.assign(static_cast<std::size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  allocatedBytes += bytes;
  return true;
}
