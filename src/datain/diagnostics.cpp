// Input diagnostics: the expected layout with a table of entries per line of
// the data file, and the echo of the data as read.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "datain/chunks.h"
#include "datain/datain.h"
#include "params/params.h"
#include "params/textio.h"

namespace {

// Products of run parameters as the messages show them, formed wide so that
// no product overflows.
int Product(int a, int b) { return static_cast<int>(static_cast<long long>(a) * b); }

// How many of the leading columns (label, population, flag, phenotype) the
// rows of an individual hold.
int LeadingColumns() { return (LABEL != 0) + (POPDATA != 0) + (POPFLAG != 0) + (PHENOTYPE != 0); }

// What the parameters say the data file should contain.
void PrintExpectedLayout() {
  const int leading = LeadingColumns();
  std::printf("----------------------------------\n");
  std::printf("There were errors in the input file (listed above). According to \n");
  std::printf("\"mainparams\" the input file should contain ");
  if (MARKERNAMES != 0 && MAPDISTANCES != 0)
    std::printf("two rows with %d entries \n prior to ", NUMLOCI);
  else if (MARKERNAMES != 0 || MAPDISTANCES != 0)
    std::printf("one row with %d entries \n prior to ", NUMLOCI);
  const long long columns = static_cast<long long>(leading) + EXTRACOLS;
  if (ONEROWPERIND != 0)
    std::printf(" %d rows with %d entries. ", NUMINDS,
                static_cast<int>(columns + static_cast<long long>(LINES) * NUMLOCI));
  else
    std::printf(" %d rows with %d entries ", Product(LINES, NUMINDS), static_cast<int>(columns + NUMLOCI));
  if (PHASEINFO != 0)
    std::printf(
        "\nplus an additional row for each individual (after the first genotypes) \ncontaining %d entries of "
        "phase information",
        NUMLOCI);
  std::printf(".\n\n");
  if (NONPOLYMORPHICMARKERS > 0)
    std::printf(
        "\nplus two additional lines with %d entries, the first containing names of non polymorphic markers \n"
        "with the second containing the fixed alleles\n",
        NONPOLYMORPHICMARKERS);
}

// The number of line feeds of the data file (read as text).
long long CountLineFeeds() {
  OpenData(DATAFILE);
  long long feeds = 0;
  int c;
  while ((c = TextGetc(INPUT)) != EOF)
    if (c == '\n') ++feeds;
  std::fclose(INPUT);
  INPUT = nullptr;
  return feeds;
}

// Entries on each line of the data file: an entry is counted at the first
// character of a run of characters other than blank, tab and line feed.
void CountEntries(std::vector<int>& counts) {
  OpenData(DATAFILE);
  std::size_t line = 0;
  bool inEntry = false;
  int c;
  while ((c = TextGetc(INPUT)) != EOF) {
    if (c == '\n') {
      // The file could have grown since its line feeds were counted; the
      // extra lines go to the last slot.
      if (line + 1 < counts.size()) ++line;
      inEntry = false;
    } else if (c == ' ' || c == '\t') {
      inEntry = false;
    } else if (!inEntry) {
      if (counts[line] < std::numeric_limits<int>::max()) ++counts[line];
      inEntry = true;
    }
  }
  std::fclose(INPUT);
  INPUT = nullptr;
}

// One row of the table: the line numbers (from 1) grouped into runs of
// consecutive numbers, "1, 2" for a run of two and "3--5" for longer runs.
void PrintLineRuns(int entries, const std::vector<std::size_t>& lines) {
  std::printf("     %4d:   ", entries);
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = start;
    while (end + 1 < lines.size() && lines[end + 1] == lines[end] + 1) ++end;
    if (start > 0) std::printf(", ");
    const int first = static_cast<int>(lines[start] + 1);
    const int last = static_cast<int>(lines[end] + 1);
    if (end == start)
      std::printf("%d", first);
    else if (end == start + 1)
      std::printf("%d, %d", first, last);
    else
      std::printf("%d--%d", first, last);
    start = end + 1;
  }
  std::printf("\n");
}

// The entries per line from a mapping of the data file, in chunks on the
// reading threads: 1 when the table was filled, 0 when it could not be
// allocated, -1 when the file cannot be read so.
int CountMappedEntries(std::vector<int>& counts) {
  const DataReading& how = DataReadingSetting();
  if (how.streamOnly) return -1;
  OpenData(DATAFILE);
  const int fd = fileno(INPUT);
  struct stat info;
  int result = -1;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      result = CountLineEntries(static_cast<const char*>(mapped), size, std::max(how.threads, 1),
                                how.chunkBytes > 0 ? how.chunkBytes : kDefaultChunkBytes, counts)
                   ? 1
                   : 0;
      munmap(mapped, size);
    }
  }
  std::fclose(INPUT);
  INPUT = nullptr;
  return result;
}

// The table of entries per line, from the data file itself.
void PrintLineTable() {
  std::vector<int> counts;
  const int mapped = CountMappedEntries(counts);
  if (mapped < 0) {
    const long long slots = CountLineFeeds() + 1;
    try {
      counts.assign(static_cast<std::size_t>(slots), 0);
    } catch (const std::exception&) {
      std::printf("Warning: error assigning memory in CountLineLens\n");
      return;
    }
    CountEntries(counts);
  } else if (mapped == 0) {
    std::printf("Warning: error assigning memory in CountLineLens\n");
    return;
  }

  // Blank lines at the end are not part of the data.
  std::size_t used = counts.size();
  while (used > 0 && counts[used - 1] == 0) --used;

  int rows = 0;
  long long total = 0;
  for (std::size_t line = 0; line < used; ++line) {
    if (counts[line] > 0) ++rows;
    total += counts[line];
  }
  const double average = rows > 0 ? static_cast<double>(total) / rows : 0.0;
  std::printf("There are %d rows of data in the input file, with an average of %1.2f\n", rows, average);
  std::printf("entries per line.  The following shows the number of entries in each\n");
  std::printf("line of the input file:\n\n");
  std::printf("# Entries:   Line numbers\n");

  // Lines in order of their entry count (blank lines in the middle first),
  // each count's lines in file order.
  std::vector<std::size_t> order(used);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&counts](std::size_t a, std::size_t b) { return counts[a] < counts[b]; });
  std::vector<std::size_t> lines;
  for (std::size_t k = 0; k < order.size();) {
    const int entries = counts[order[k]];
    lines.clear();
    while (k < order.size() && counts[order[k]] == entries) lines.push_back(order[k++]);
    PrintLineRuns(entries, lines);
  }
}

// One echoed row: copy `copy` of individual `ind`.
void PrintIndividualRow(const GenotypeTable& Genotypes, const IndividualRecord& record, int ind, int copy, int leading,
                        std::FILE* stream) {
  std::fprintf(stream, "%3d: ", ind + 1);
  if (LABEL != 0) std::fprintf(stream, "%5s ", record.Label.c_str());
  if (POPDATA != 0) std::fprintf(stream, "%4d ", record.Population);
  if (POPFLAG != 0) std::fprintf(stream, "%4d ", record.PopFlag);
  if (PHENOTYPE != 0) std::fprintf(stream, "%4d ", record.Phenotype);
  if (leading >= 2) std::fprintf(stream, " :");
  const int shown = std::min(NUMLOCI, 9 - leading);
  for (int l = 0; l < shown; ++l) std::fprintf(stream, "%3d ", Genotypes.Code(GenoIndex(ind, copy, l)));
  if (shown < NUMLOCI)
    std::fprintf(stream, " . . . . %3d\n", Genotypes.Code(GenoIndex(ind, copy, NUMLOCI - 1)));
  else
    std::fprintf(stream, "\n");
}

}  // namespace

void CountLineLens() {
  PrintExpectedLayout();
  if (INPUT != nullptr) {
    std::fclose(INPUT);
    INPUT = nullptr;
  }
  PrintLineTable();
  std::printf("----------------------------------\n");
}

void PrintSomeData(const GenotypeTable& Genotypes, const IndividualRecord* Individual, std::FILE* stream) {
  const int leading = LeadingColumns();
  std::fprintf(stream, "Ind:   ");
  if (LABEL != 0) std::fprintf(stream, "%5s ", "Label");
  if (POPDATA != 0) std::fprintf(stream, "Pop ");
  if (POPFLAG != 0) std::fprintf(stream, "Flag ");
  if (PHENOTYPE != 0) std::fprintf(stream, "Phen ");
  if (leading >= 2) std::fprintf(stream, ": ");
  std::fprintf(stream, "Genotype_data . . . .\n");

  // Large samples show only the first four and the last two individuals.
  const bool shortened = NUMINDS > 3LL * LINES && NUMINDS >= 6;
  for (int i = 0; i < NUMINDS; ++i) {
    for (int k = 0; k < LINES; ++k) PrintIndividualRow(Genotypes, Individual[i], i, k, leading, stream);
    if (shortened && i == 3) {
      std::fprintf(stream, "\n      *******   \n\n");
      i = NUMINDS - 3;
    }
  }
  std::fprintf(stream, "\n");
}
