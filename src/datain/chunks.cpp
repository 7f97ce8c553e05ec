// The data file read in chunks on several threads. The first pass counts the
// tokens of every chunk, so that each chunk knows the index of its first
// token in the file and with it the field of every token; the second pass
// stores each token where the plain reader would. A token whose form is
// anything but the common one (an integer of at most 9 characters for a
// genotype, a real in [0, 1] of the accepted form for a phase value) is not
// stored: the reader hands the whole individual that holds it to the plain
// token reader, which prints whatever it has to say.
#include "datain/chunks.h"

#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/arrays.h"
#include "params/params.h"

namespace {

// Blank, tab and line feed, and a carriage return directly followed by a
// line feed, which the plain reader takes for the line feed alone.
inline bool IsSpace(const char* p, const char* fileEnd) {
  const char c = *p;
  if (c == ' ' || c == '\t' || c == '\n') return true;
  return c == '\r' && p + 1 < fileEnd && p[1] == '\n';
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A token as the plain reader keeps it: at most capacity - 1 characters,
// ended early by a NUL byte.
std::string Kept(const char* begin, const char* end, int capacity) {
  const std::size_t length = std::min(static_cast<std::size_t>(end - begin), static_cast<std::size_t>(capacity - 1));
  const void* nul = std::memchr(begin, '\0', length);
  return std::string(begin, nul != nullptr ? static_cast<const char*>(nul) - begin : length);
}

// Gives the pages of the mapped file around [begin, end) back to the system
// once a chunk has been read, so that a file larger than the memory does
// not stay resident. A touch of one page may have mapped a whole large page
// of the file's cache, so the margin reaches 2 MiB either side; a page
// another chunk still reads is simply read again.
void ReleasePages(const char* data, std::size_t size, std::size_t begin, std::size_t end) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kMargin = std::size_t{2} << 20;
  begin = begin > kMargin ? begin - kMargin : 0;
  end = std::min(size, end + kMargin);
  const std::size_t first = (begin + page - 1) / page * page;
  const std::size_t last = end / page * page;
  if (last > first) madvise(const_cast<char*>(data) + first, last - first, MADV_DONTNEED);
}

// Chunk k starts just after the first line feed at or after k x
// chunkBytes, so that no line, and so no token and no carriage return
// before its line feed, is split between two; a chunk inside a line longer
// than chunkBytes is empty. Each chunk finds its own ends.
std::size_t ChunkCount(std::size_t size, std::size_t chunkBytes) { return (size + chunkBytes - 1) / chunkBytes; }
std::size_t ChunkStart(const char* data, std::size_t size, std::size_t chunkBytes, std::size_t k) {
  if (k == 0) return 0;
  if (k >= ChunkCount(size, chunkBytes)) return size;
  const std::size_t nominal = k * chunkBytes;
  const void* feed = std::memchr(data + nominal, '\n', size - nominal);
  return feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1 : size;
}

// The place of one token in the layout: a marker name or map distance, a
// column of an individual's row, a phase value, or past the individuals.
struct Place {
  enum Part { Header, Row, Phase, Beyond } part = Header;
  int ind = 0, row = 0;
  long long col = 0;
};

Place PlaceOf(const TokenLayout& t, long long g) {
  Place at;
  if (g < t.header) {
    at.col = g;
    return at;
  }
  if (g >= t.individualsEnd) {
    at.part = Place::Beyond;
    return at;
  }
  const long long offset = g - t.header;
  at.ind = static_cast<int>(offset / t.perIndividual);
  const long long within = offset % t.perIndividual;
  const long long rowPart = static_cast<long long>(t.rows) * t.rowTokens;
  if (within < rowPart) {
    at.part = Place::Row;
    at.row = static_cast<int>(within / t.rowTokens);
    at.col = within % t.rowTokens;
  } else {
    at.part = Place::Phase;
    at.col = within - rowPart;
  }
  return at;
}

// The place of the token after the one at `at`.
void Advance(const TokenLayout& t, Place& at) {
  ++at.col;
  switch (at.part) {
    case Place::Header:
      if (at.col < t.header) return;
      break;
    case Place::Row:
      if (at.col < t.rowTokens) return;
      at.col = 0;
      if (++at.row < t.rows) return;
      if (t.phase > 0) {
        at.part = Place::Phase;
        return;
      }
      ++at.ind;
      break;
    case Place::Phase:
      if (at.col < t.phase) return;
      ++at.ind;
      break;
    case Place::Beyond:
      return;
  }
  at.col = 0;
  at.row = 0;
  at.part = at.ind < NUMINDS ? Place::Row : Place::Beyond;
}

struct Chunk {
  std::size_t begin = 0, end = 0;
  long long tokens = 0;      // first pass
  long long firstToken = 0;  // index in the file of its first token
  std::vector<int> unusual;  // individuals with a token of unusual form
  std::vector<std::string> leading;
};

// The bits set in a 16-bit mask, in plain arithmetic (the processor's own
// count is not part of every x86-64 machine).
inline int BitsSet(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0f0fu;
  return static_cast<int>((m + (m >> 8)) & 0x1fu);
}

// The tokens of one chunk: the characters that start a token, that is, that
// are not white space and follow white space or the chunk's start (which
// follows a line feed or is the file's start). Sixteen characters at a
// time, with the carriage return counted as white space only before a line
// feed; the last few one at a time.
long long CountTokens(const char* data, const char* fileEnd, const Chunk& chunk) {
  long long count = 0;
  const char* p = data + chunk.begin;
  const char* const end = data + chunk.end;
  unsigned previousSpace = 1;  // the character before p was white space
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), feed = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r');
  // The block read at p + 1 must lie inside the file.
  for (; end - p > 16 && fileEnd - p > 16; p += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(c, blank), _mm_cmpeq_epi8(c, tab)),
        _mm_or_si128(_mm_cmpeq_epi8(c, feed), _mm_and_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(next, feed))));
    const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(space));
    const unsigned before = (spaces << 1 | previousSpace) & 0xffffu;
    count += BitsSet(~spaces & before & 0xffffu);
    previousSpace = spaces >> 15;
  }
  bool inToken = previousSpace == 0;
  for (; p < end; ++p) {
    const bool space = IsSpace(p, fileEnd);
    count += !space && !inToken;
    inToken = !space;
  }
  return count;
}

// Stores the genotype codes of the file as GenotypeTable::SetCode does, the
// commonest codes straight into their byte: each entry is written by one
// thread only, so the threads may store side by side.
struct GenotypeStore {
  GenotypeTable* table;
  int* general;    // the general layout, else null
  uint8_t* bytes;  // the compact layout, else null
  int missing;
  explicit GenotypeStore(GenotypeTable& t)
      : table(&t), general(t.General), bytes(t.IsCompact() ? t.Compact.data() : nullptr), missing(MISSING) {}
  void Put(std::size_t at, int code) const {
    if (general != nullptr)
      general[at] = code;
    else if (code >= 0 && code < kRawDirect && code != missing)
      bytes[at] = static_cast<uint8_t>(code);
    else
      table->SetCode(at, code);
  }
};

// What the second pass stores into.
struct Targets {
  GenotypeStore Genotypes;
  double* MapDistances;
  std::string* MarkerNames;
  double* PhaseInfo;
  ChunkScan* scan;
};

// A genotype token of the common form at `p`: an optional minus sign and
// digits, at most 9 characters in all, ended by white space or the end of
// the chunk. On success `p` moves past it.
inline bool PlainGenotype(const char*& p, const char* end, const char* fileEnd, int& value) {
  const char* const s = p;
  const char* q = s;
  const bool negative = *q == '-';
  if (negative) ++q;
  const char* const digits = q;
  int v = 0;
  while (q < end && q - s < kValueChars && IsDigit(*q)) v = v * 10 + (*q++ - '0');
  if (q == digits || (q < end && !IsSpace(q, fileEnd))) return false;
  value = negative ? -v : v;
  p = q;
  return true;
}

// Stores the tokens of one chunk, and notes the individuals that hold a
// token of an unusual form: the plain reader reads those again.
void StoreChunk(const char* data, const char* fileEnd, const TokenLayout& t, const Targets& to, Chunk& chunk) {
  const char* p = data + chunk.begin;
  const char* const end = data + chunk.end;
  long long g = chunk.firstToken;
  Place at = PlaceOf(t, g);
  const long long firstGenotype = t.leading + t.extras;
  const long long namesEnd = MARKERNAMES != 0 ? NUMLOCI : 0;
  const bool oneRow = ONEROWPERIND != 0;
  const int lines = LINES;
  // Held here, so that the byte stores of the genotypes need not reload them.
  const GenotypeStore store = to.Genotypes;
  const long long rowGenotypes = t.genotypes;
  auto skipSpace = [&] {
    while (p < end && IsSpace(p, fileEnd)) p += *p == '\r' ? 2 : 1;
  };
  auto unusual = [&](int ind) {
    if (chunk.unusual.empty() || chunk.unusual.back() != ind) chunk.unusual.push_back(ind);
    while (p < end && !IsSpace(p, fileEnd)) ++p;
  };
  for (;; ++g, Advance(t, at)) {
    skipSpace();
    if (p == end || at.part == Place::Beyond) return;
    const char* const s = p;
    if (at.part == Place::Row && at.row == 0 && at.col == 0) to.scan->individualStart[at.ind] = s - data;

    if (at.part == Place::Row && at.col >= firstGenotype) {
      if (!oneRow) {
        // The rest of the row's genotypes, one copy of consecutive loci.
        const std::size_t out = GenoIndex(at.ind, at.row, 0);
        long long l = at.col - firstGenotype;
        for (;;) {
          int value;
          if (p + 1 < end && IsDigit(p[0]) && p[1] == ' ') {
            // The commonest token by far: one digit and a blank.
            value = p[0] - '0';
            p += 2;
            store.Put(out + static_cast<std::size_t>(l), value);
          } else if (PlainGenotype(p, end, fileEnd, value)) {
            store.Put(out + static_cast<std::size_t>(l), value);
          } else {
            unusual(at.ind);
          }
          if (++l == rowGenotypes) break;
          skipSpace();
          if (p == end) return;
          ++g;
        }
        at.col = firstGenotype + l - 1;
      } else {
        int value;
        const long long j = at.col - firstGenotype;
        if (PlainGenotype(p, end, fileEnd, value))
          store.Put(GenoIndex(at.ind, static_cast<int>(j % lines), static_cast<int>(j / lines)), value);
        else
          unusual(at.ind);
      }
    } else {
      while (p < end && !IsSpace(p, fileEnd)) ++p;
      if (at.part == Place::Row) {
        if (at.col < t.leading) chunk.leading.push_back(Kept(s, p, t.leadingCapacity[at.col]));
      } else if (at.part == Place::Phase) {
        // A phase value of the accepted form, at most 9 characters, in [0, 1].
        const std::size_t length = static_cast<std::size_t>(p - s);
        int points = 0;
        bool plain = length <= static_cast<std::size_t>(kValueChars);
        for (const char* c = s; plain && c < p; ++c) {
          if (*c == '.')
            ++points;
          else if (!IsDigit(*c) && *c != '-')
            plain = false;
        }
        char text[kValueChars + 1];
        double value = 0.0;
        if (plain && points <= 1) {
          std::memcpy(text, s, length);
          text[length] = '\0';
          value = std::strtod(text, nullptr);
        }
        if (!plain || points > 1 || value > 1.0 || value < 0.0)
          unusual(at.ind);
        else
          to.PhaseInfo[PhaseIndex(at.ind, static_cast<int>(at.col))] = value;
      } else if (at.col < namesEnd) {
        to.MarkerNames[at.col] = Kept(s, p, kMarkerNameChars + 1);
      } else {
        to.MapDistances[at.col - namesEnd] = std::strtod(Kept(s, p, kValueChars + 1).c_str(), nullptr);
      }
    }
    if (g == t.individualsEnd - 1) to.scan->afterIndividuals = p - data;
  }
}

}  // namespace

void RunDataTasks(int threads, std::size_t count, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  // A task that throws (memory running out) ends the tasks not yet started;
  // the first exception is thrown again on the calling thread once every
  // thread is back, so that no thread ends the process.
  std::mutex failedLock;
  std::exception_ptr failed;
  auto worker = [&] {
    try {
      for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(c);
    } catch (...) {
      next.store(count, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> hold(failedLock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  const std::size_t extra = std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
  for (std::size_t t = 1; t < extra; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  for (std::thread& thread : pool) thread.join();
  if (failed) std::rethrow_exception(failed);
}

bool DataLayout(TokenLayout& t) {
  if (NUMINDS <= 0 || NUMLOCI <= 0 || LINES <= 0) return false;
  t = TokenLayout{};
  const __int128 loci = NUMLOCI;
  t.header = static_cast<long long>(loci * ((MARKERNAMES != 0) + (MAPDISTANCES != 0)));
  const int flags[4] = {LABEL, POPDATA, POPFLAG, PHENOTYPE};
  for (int k = 0; k < 4; ++k)
    if (flags[k] != 0) t.leadingCapacity[t.leading++] = k == 0 ? kLabelChars + 1 : kValueChars + 1;
  t.extras = std::max(EXTRACOLS, 0);
  t.genotypes = ONEROWPERIND != 0 ? static_cast<long long>(loci * LINES) : NUMLOCI;
  t.rows = ONEROWPERIND != 0 ? 1 : LINES;
  t.rowTokens = t.leading + t.extras + t.genotypes;
  t.phase = PHASEINFO != 0 ? NUMLOCI : 0;
  const __int128 perIndividual = static_cast<__int128>(t.rows) * t.rowTokens + t.phase;
  const __int128 all = t.header + perIndividual * NUMINDS;
  if (all >= (static_cast<__int128>(1) << 62)) return false;
  t.perIndividual = static_cast<long long>(perIndividual);
  t.individualsEnd = static_cast<long long>(all);
  return true;
}

void ScanChunks(const char* data, std::size_t size, int threads, std::size_t chunkBytes, const TokenLayout& layout,
                GenotypeTable& Genotypes, double* MapDistances, std::string* MarkerNames, double* PhaseInfo,
                ChunkScan& scan) {
  const char* const fileEnd = data + size;
  const std::size_t count = ChunkCount(size, chunkBytes);
  std::vector<Chunk> chunks(count);
  RunDataTasks(threads, chunks.size(), [&](std::size_t c) {
    Chunk& chunk = chunks[c];
    chunk.begin = ChunkStart(data, size, chunkBytes, c);
    chunk.end = std::max(chunk.begin, ChunkStart(data, size, chunkBytes, c + 1));
    chunk.tokens = CountTokens(data, fileEnd, chunk);
    ReleasePages(data, size, std::min(chunk.begin, c * chunkBytes), std::max(chunk.end, (c + 1) * chunkBytes));
  });
  long long tokens = 0;
  for (Chunk& chunk : chunks) {
    chunk.firstToken = tokens;
    tokens += chunk.tokens;
  }

  scan = ChunkScan{};
  scan.tokens = tokens;
  scan.individualStart.assign(static_cast<std::size_t>(NUMINDS), -1);
  const Targets to{GenotypeStore(Genotypes), MapDistances, MarkerNames, PhaseInfo, &scan};
  RunDataTasks(threads, chunks.size(), [&](std::size_t c) {
    StoreChunk(data, fileEnd, layout, to, chunks[c]);
    ReleasePages(data, size, chunks[c].begin, chunks[c].end);
  });

  for (Chunk& chunk : chunks) {
    for (int ind : chunk.unusual)
      if (scan.unusualIndividuals.empty() || scan.unusualIndividuals.back() != ind)
        scan.unusualIndividuals.push_back(ind);
    for (std::string& column : chunk.leading) scan.leadingColumns.push_back(std::move(column));
  }
}

bool CountLineEntries(const char* data, std::size_t size, int threads, std::size_t chunkBytes,
                      std::vector<int>& counts) {
  const char* const fileEnd = data + size;
  const std::size_t chunks = ChunkCount(size, chunkBytes);
  std::vector<std::size_t> begin(chunks + 1, size), feeds(chunks, 0);
  RunDataTasks(threads, chunks, [&](std::size_t c) {
    begin[c] = ChunkStart(data, size, chunkBytes, c);
    const std::size_t end = std::max(begin[c], ChunkStart(data, size, chunkBytes, c + 1));
    feeds[c] = static_cast<std::size_t>(std::count(data + begin[c], data + end, '\n'));
    ReleasePages(data, size, std::min(begin[c], c * chunkBytes), std::max(end, (c + 1) * chunkBytes));
  });
  std::size_t lines = 1;
  std::vector<std::size_t> firstLine(chunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    firstLine[c] = lines - 1;
    lines += feeds[c];
  }
  try {
    counts.assign(lines, 0);
  } catch (const std::exception&) {
    return false;
  }
  RunDataTasks(threads, chunks, [&](std::size_t c) {
    const std::size_t end = c + 1 < chunks ? std::max(begin[c], begin[c + 1]) : size;
    std::size_t line = firstLine[c];
    bool inEntry = false;
    for (const char* p = data + begin[c]; p < data + end; ++p) {
      const char ch = *p;
      if (ch == '\n') {
        ++line;
        inEntry = false;
      } else if (ch == ' ' || ch == '\t') {
        inEntry = false;
      } else if (ch == '\r' && p + 1 < fileEnd && p[1] == '\n') {
        // Read as text, the pair is the line feed alone.
      } else if (!inEntry) {
        if (counts[line] < std::numeric_limits<int>::max()) ++counts[line];
        inEntry = true;
      }
    }
    ReleasePages(data, size, begin[c], end);
  });
  return true;
}
