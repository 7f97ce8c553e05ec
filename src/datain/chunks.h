// The data file read in chunks on several threads: the common, well-formed
// part of the file is tokenised and stored in parallel, and the reader takes
// over with the plain token reader from the first token that is anything
// else.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/genotypes.h"

// The default size of the chunks of a data file read in parallel.
constexpr std::size_t kDefaultChunkBytes = std::size_t{2} << 20;

// Where each token of the data file belongs, from the run parameters: the
// rows before the individuals, each individual's rows and phase row, and
// what follows them.
struct TokenLayout {
  long long header = 0;  // marker names and map distances
  int leading = 0;       // label, population, flag, phenotype present
  int leadingCapacity[4] = {0, 0, 0, 0};
  long long extras = 0;     // extra columns of each row
  long long genotypes = 0;  // genotype values of each row
  int rows = 0;             // rows of each individual
  long long rowTokens = 0;  // leading + extras + genotypes
  long long phase = 0;      // phase values of each individual
  long long perIndividual = 0;
  long long individualsEnd = 0;  // the token after the last individual's last
};

// The layout of the data file described by the run parameters; false when
// the parameters describe nothing the chunked reading can take (no
// individuals, rows without tokens, or counts beyond 64 bits).
bool DataLayout(TokenLayout& layout);

// What the chunked reading found and stored.
struct ChunkScan {
  long long tokens = 0;  // tokens in the whole file
  // The individuals, in file order, with a token of a form the chunked
  // reading leaves to the plain reader: a genotype other than an integer of
  // at most 9 characters, a phase value other than a real in [0, 1] of the
  // accepted form. Their genotypes and phase values may be partly stored.
  std::vector<int> unusualIndividuals;
  // Byte offset of each individual's first token, for every individual
  // whose first token is in the file (-1 for the others).
  std::vector<long long> individualStart;
  // Byte offset just after the last individual's last token, when the file
  // holds it.
  long long afterIndividuals = -1;
  // The leading columns of every row in the file, as kept (cut to their
  // field's length), in file order.
  std::vector<std::string> leadingColumns;
};

// Reads the `size` bytes at `data` (the mapped data file) on `threads`
// threads in chunks of about `chunkBytes` bytes, each cut after a line feed.
// Every marker name, map distance, genotype and phase value of the file is
// stored in the caller's arrays exactly as the plain reader stores it, but
// for the tokens of unusual form; nothing is printed. The genotype codes go
// into the table as GenotypeTable::SetCode stores them.
void ScanChunks(const char* data, std::size_t size, int threads, std::size_t chunkBytes, const TokenLayout& layout,
                GenotypeTable& Genotypes, double* MapDistances, std::string* MarkerNames, double* PhaseInfo,
                ChunkScan& scan);

// Runs task(0 .. count - 1) on up to `threads` threads, the caller being
// one of them; each thread takes the next task not yet taken. A thread the
// system cannot start leaves its share to the others. A task that throws
// ends the tasks not yet taken, and the first exception is thrown again on
// the caller once every thread is back.
void RunDataTasks(int threads, std::size_t count, const std::function<void(std::size_t)>& task);

// The entries on each line of the `size` bytes at `data` (the mapped data
// file), counted in chunks on `threads` threads: one slot per line feed and
// one more, each the number of runs of characters other than blank, tab and
// line feed that start on that line, as the file reads as text. False when
// the table cannot be allocated.
bool CountLineEntries(const char* data, std::size_t size, int threads, std::size_t chunkBytes,
                      std::vector<int>& counts);
