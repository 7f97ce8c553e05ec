// The processes that share one run: the one process alone, or the ranks of
// an MPI job, each holding every input and scanning a contiguous block of
// the individuals of every stage.
#pragma once

#include <cstddef>
#include <cstdint>

class Cluster {
 public:
  virtual ~Cluster() = default;
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
  // The running sums of a stage, handed from one rank to the next, and the
  // last rank's sums to every rank.
  virtual void Send(int to, const void* data, std::size_t bytes) = 0;
  virtual void Receive(int from, void* data, std::size_t bytes) = 0;
  virtual void Broadcast(int root, void* data, std::size_t bytes) = 0;
  // Where every rank has read what the scan needs: returns once every rank
  // got here and, when `checksum` is not 0, read the same as rank 0; stops
  // the run on every rank otherwise, rank 0 naming the rank and the cause.
  // A rank that stops before it gets here (a file it cannot read) reports
  // at the same point. `last` closes the reading: a stop after it is either
  // the same on every rank (SharedStop) or ends the whole job at once.
  virtual void Checkpoint(uint64_t checksum, bool last) = 0;
  // Console text that a rank other than 0 prints from here on is what it
  // reports if it stops before the next checkpoint.
  virtual void MarkConsole() = 0;
  // Every rank found the same failure in a stage and stops the same way.
  virtual void SharedStop() = 0;
};

// The cluster of the run, or nullptr for a run of one process.
Cluster* ActiveCluster();
void SetActiveCluster(Cluster* cluster);

// Whether this process writes the outputs and the console text: the one
// process, or rank 0.
inline bool LeadsRun() {
  const Cluster* c = ActiveCluster();
  return c == nullptr || c->Rank() == 0;
}

// 64-bit FNV-1a of `bytes` bytes, continuing from `hash` (start with
// kHashStart).
constexpr uint64_t kHashStart = 14695981039346656037ull;
uint64_t HashBytes(uint64_t hash, const void* data, std::size_t bytes);
