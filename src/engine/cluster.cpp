/*
 * Keeps the run's cluster pointer, which is never deleted here, and a byte hash that gives the
 * same value when data arrives in pieces.
 */
#include "engine/cluster.h"

namespace {
Cluster* active = nullptr;
}  // namespace

Cluster* ActiveCluster() { return active; }
void SetActiveCluster(Cluster* cluster) { active = cluster; }

uint64_t HashBytes(uint64_t hash, const void* data, std::size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < bytes; ++k) {
    hash ^= p[k];
    hash *= 1099511628211ull;
  }
  return hash;
}
