// The data file reader: tokens in the layout the run parameters describe,
// form checks with warnings, and one stop after the whole file was read.
#include "datain/datain.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/kill.h"
#include "datain/chunks.h"
#include "params/params.h"
#include "params/textio.h"

std::FILE* INPUT = nullptr;

namespace {

// Token capacities: characters kept plus the terminator.
constexpr int kLabelCapacity = kLabelChars + 1;
constexpr int kNameCapacity = kMarkerNameChars + 1;
constexpr int kValueCapacity = kValueChars + 1;

// Cleared by every non-fatal problem; the run stops once, after the whole
// file was read, when it is false.
bool DataValid = true;

// An index as the messages show it (counted from 1). The sum is formed wide
// so that no index, however large, overflows.
int Shown(int index) { return static_cast<int>(static_cast<long long>(index) + 1); }

// The next token of the data, or the end-of-file stop naming individual `ind`.
std::string NextToken(int capacity, int ind) {
  std::string token;
  if (ReadString(token, capacity, INPUT) == 0) WarnEOF(ind);
  return token;
}

// Leading-integer conversion; a kept value token has at most 9 characters,
// so it always fits.
// The common token, an optional '-' and digits only, is converted on the
// spot; any other goes through strtol, which gives the same value for the
// common one.
int ToInt(const std::string& token) {
  const char* p = token.c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  long value = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  if (*p != '\0' || p == digits) return static_cast<int>(std::strtol(token.c_str(), nullptr, 10));
  return static_cast<int>(negative ? -value : value);
}

double ToReal(const std::string& token) { return std::strtod(token.c_str(), nullptr); }

// One integer column of individual `ind`; `loc` is the locus the warning shows.
int ReadIntValue(int ind, int loc) {
  const std::string token = NextToken(kValueCapacity, ind);
  if (!CheckIfValidInt(token, ind, loc)) DataValid = false;
  return ToInt(token);
}

// The leading columns of one row of individual `ind`: label, population,
// flag and phenotype, those present, each token taken from `next`, which
// gives the next token kept to the capacity it is asked for.
template <class Next>
IndividualRecord ReadLeadingColumns(int ind, const Next& next) {
  IndividualRecord columns;
  // The leading columns are not loci; their warnings show locus NUMLOCI + 1.
  auto value = [&] {
    const std::string token = next(kValueCapacity);
    if (!CheckIfValidInt(token, ind, NUMLOCI)) DataValid = false;
    return ToInt(token);
  };
  if (LABEL != 0) columns.Label = next(kLabelCapacity);
  if (POPDATA != 0) columns.Population = value();
  if (POPFLAG != 0) columns.PopFlag = value();
  if (PHENOTYPE != 0) columns.Phenotype = value();
  return columns;
}

// The first row fills the individual's record; later rows must agree with it.
void KeepOrCompare(int ind, int row, const IndividualRecord& columns, IndividualRecord& record) {
  if (row == 0) {
    if (LABEL != 0) record.Label = columns.Label;
    if (POPDATA != 0) record.Population = columns.Population;
    if (POPFLAG != 0) record.PopFlag = columns.PopFlag;
    if (PHENOTYPE != 0) record.Phenotype = columns.Phenotype;
    return;
  }
  if (LABEL != 0 && columns.Label != record.Label) {
    Mismatch(ind, "label");
    DataValid = false;
  }
  if (POPDATA != 0 && columns.Population != record.Population) {
    Mismatch(ind, "pop");
    DataValid = false;
  }
  if (POPFLAG != 0 && columns.PopFlag != record.PopFlag) {
    Mismatch(ind, "popflag");
    DataValid = false;
  }
  if (PHENOTYPE != 0 && columns.Phenotype != record.Phenotype) {
    Mismatch(ind, "phenotype");
    DataValid = false;
  }
}

// Reads row `row` of individual `ind` from INPUT: leading columns, extra
// columns and genotypes.
void ReadIndividualRow(int ind, int row, GenotypeTable& Genotypes, IndividualRecord& record) {
  const IndividualRecord columns = ReadLeadingColumns(ind, [ind](int capacity) { return NextToken(capacity, ind); });
  KeepOrCompare(ind, row, columns, record);

  // Extra columns are skipped unchecked; an end of file among them is
  // reported by the next value read, and once the data has ended no further
  // extra column can be found, so the skipping stops there.
  std::string extra;
  for (int e = 0; e < EXTRACOLS; ++e) {
    if (ReadString(extra, kValueCapacity, INPUT) == 0) break;
  }

  if (ONEROWPERIND != 0) {
    // One row holds every copy: the copies of a locus are adjacent.
    for (int l = 0; l < NUMLOCI; ++l)
      for (int k = 0; k < LINES; ++k) Genotypes.SetCode(GenoIndex(ind, k, l), ReadIntValue(ind, l));
  } else {
    for (int l = 0; l < NUMLOCI; ++l) Genotypes.SetCode(GenoIndex(ind, row, l), ReadIntValue(ind, l));
  }
}

// The phase row of individual `ind`: one probability per locus.
void ReadPhaseRow(int ind, double* PhaseInfo) {
  for (int l = 0; l < NUMLOCI; ++l) {
    const std::string token = NextToken(kValueCapacity, ind);
    if (!CheckIfValidDouble(token, ind, l)) DataValid = false;
    const double value = ToReal(token);
    PhaseInfo[PhaseIndex(ind, l)] = value;
    if (value > 1.0 || value < 0.0) {
      std::printf("Phase information for individual %d locus %d (%1.3f) is not a real in [0.0,1.0] \n", ind, l, value);
      DataValid = false;
    }
  }
}

// How the data file is read (see SetDataReading).
DataReading Reading;

// The rows and the phase row of individual `ind`, from INPUT.
void ReadIndividual(int ind, GenotypeTable& Genotypes, IndividualRecord& record, double* PhaseInfo) {
  const int rows = ONEROWPERIND != 0 ? 1 : LINES;
  for (int row = 0; row < rows; ++row) ReadIndividualRow(ind, row, Genotypes, record);
  if (PHASEINFO != 0) ReadPhaseRow(ind, PhaseInfo);
}

// Reads the rows before the individuals and every individual from a mapping
// of INPUT in parallel chunks, and leaves INPUT just after the last
// individual; false when the file cannot be read so (INPUT is then still at
// its start). An individual whose tokens are all of the common form and all
// in the file is finished here: its genotypes and phase values are stored
// by the chunks, and its leading columns are checked and compared, in file
// order, with the plain reader's own checks. Any other individual is read
// again from its first token by the plain reader, which prints whatever
// there is to say about it and stops at the end of the file. So every
// message comes in the same order and with the same text as when the whole
// file is read as a stream.
bool ReadMapped(GenotypeTable& Genotypes, double* MapDistances, std::string* MarkerNames, IndividualRecord* Individual,
                double* PhaseInfo) {
  TokenLayout layout;
  if (Reading.streamOnly || !DataLayout(layout)) return false;
  const int fd = fileno(INPUT);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  if (fseeko(INPUT, 0, SEEK_SET) != 0) return false;
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return false;
  ChunkScan scan;
  ScanChunks(static_cast<const char*>(mapped), size, std::max(Reading.threads, 1),
             Reading.chunkBytes > 0 ? Reading.chunkBytes : kDefaultChunkBytes, layout, Genotypes, MapDistances,
             MarkerNames, PhaseInfo, scan);
  munmap(mapped, size);
  // The end of the file before the first individual: the plain reader says so.
  if (scan.tokens < layout.header) return false;

  const long long present = (scan.tokens - layout.header) / layout.perIndividual;
  const int complete = static_cast<int>(std::min<long long>(present, NUMINDS));
  std::size_t unusual = 0;
  bool streamAfter = false;  // INPUT is just after the individual before
  for (int i = 0; i < NUMINDS; ++i) {
    const bool plain =
        i >= complete || (unusual < scan.unusualIndividuals.size() && scan.unusualIndividuals[unusual] == i);
    if (plain && i < complete) ++unusual;
    if (!plain) {
      for (int row = 0; row < layout.rows; ++row) {
        std::size_t next = (static_cast<std::size_t>(i) * layout.rows + row) * layout.leading;
        const IndividualRecord columns =
            ReadLeadingColumns(i, [&scan, &next](int) { return scan.leadingColumns[next++]; });
        KeepOrCompare(i, row, columns, Individual[i]);
      }
      streamAfter = false;
      continue;
    }
    if (!streamAfter) {
      // Without its first token only white space is left.
      const long long start = scan.individualStart[static_cast<std::size_t>(i)];
      fseeko(INPUT, static_cast<off_t>(start >= 0 ? start : static_cast<long long>(size)), SEEK_SET);
    }
    ReadIndividual(i, Genotypes, Individual[i], PhaseInfo);
    streamAfter = true;
  }
  if (!streamAfter) fseeko(INPUT, static_cast<off_t>(scan.afterIndividuals), SEEK_SET);
  return true;
}

// Reads the body of the data file from INPUT; stops the run after
// diagnostics when anything was wrong.
void ReadData(GenotypeTable& Genotypes, double* MapDistances, std::string* MarkerNames, IndividualRecord* Individual,
              double* PhaseInfo, int* NonPolyAlleles, std::string* NonPolyNames) {
  DataValid = true;

  if (!ReadMapped(Genotypes, MapDistances, MarkerNames, Individual, PhaseInfo)) {
    if (MARKERNAMES != 0)
      for (int l = 0; l < NUMLOCI; ++l) MarkerNames[l] = NextToken(kNameCapacity, -1);
    if (MAPDISTANCES != 0)
      for (int l = 0; l < NUMLOCI; ++l) MapDistances[l] = ToReal(NextToken(kValueCapacity, -1));
    for (int i = 0; i < NUMINDS; ++i) ReadIndividual(i, Genotypes, Individual[i], PhaseInfo);
  }

  if (NONPOLYMORPHICMARKERS > 0) {
    // These rows belong to no individual; messages show NUMINDS + 2.
    const int after = static_cast<int>(static_cast<long long>(NUMINDS) + 1);
    for (int m = 0; m < NONPOLYMORPHICMARKERS; ++m) NonPolyNames[m] = NextToken(kNameCapacity, after);
    for (int m = 0; m < NONPOLYMORPHICMARKERS; ++m) {
      const std::string token = NextToken(kValueCapacity, after);
      if (!CheckIfValidInt(token, after, m)) DataValid = false;
      NonPolyAlleles[m] = ToInt(token);
    }
  }

  // Anything but white space after the last expected value.
  int c;
  while ((c = TextGetc(INPUT)) != EOF) {
    if (!Whitespace(c)) {
      ExtraData();
      DataValid = false;
      break;
    }
  }

  if (!DataValid) {
    CountLineLens();
    Kill();
  }
}

}  // namespace

void SetDataReading(const DataReading& how) { Reading = how; }

const DataReading& DataReadingSetting() { return Reading; }

void OpenData(const std::string& filename) {
  INPUT = OpenInputFile(filename);
  if (INPUT == nullptr) {
    std::printf("Unable to open the file %s.\n", filename.c_str());
    ExplainRefusedInput(filename);
    Kill();
  }
}

void ReadInputFile(const std::string& filename, GenotypeTable& Genotypes, double* MapDistances,
                   std::string* MarkerNames, IndividualRecord* Individual, double* PhaseInfo, int* NonPolyAlleles,
                   std::string* NonPolyNames) {
  OpenData(filename);
  ReadData(Genotypes, MapDistances, MarkerNames, Individual, PhaseInfo, NonPolyAlleles, NonPolyNames);
  std::fclose(INPUT);
  INPUT = nullptr;
  if (ECHODATA != 0) PrintSomeData(Genotypes, Individual, stdout);
}

int CheckIfValidInt(const std::string& token, int ind, int loc) {
  for (char c : token) {
    if ((c < '0' || c > '9') && c != '-') {
      std::printf("\nWARNING! Probable error in the input file.  \n");
      std::printf("Individual %d, locus %d;  ", Shown(ind), Shown(loc));
      std::printf("encountered the following data \n");
      std::printf("\"%s\" when expecting an integer\n\n", token.c_str());
      return 0;
    }
  }
  return 1;
}

int CheckIfValidDouble(const std::string& token, int ind, int loc) {
  int points = 0;
  bool valid = true;
  for (char c : token) {
    if (c == '.') {
      ++points;
    } else if ((c < '0' || c > '9') && c != '-') {
      valid = false;
    }
  }
  if (valid && points <= 1) return 1;
  std::printf("\nWARNING! Possible error in the input file.  Non-Real \n");
  std::printf("number in an unexpected place: encountered %s while reading\n", token.c_str());
  std::printf("the data for individual %d\n", Shown(ind));
  std::printf("and locus %d\n", Shown(loc));
  return 0;
}

void Mismatch(int ind, const char* name) {
  std::printf("\nWARNING! Possible error in the input file. The value of %s\n", name);
  std::printf("does not agree across lines for individual %d\n", Shown(ind));
}

void WarnEOF(int ind) {
  std::printf("\n\nWARNING:  Unexpected end of input file.  The details of the\n");
  std::printf("input file are set in mainparams.  I ran out of data while reading\n");
  std::printf("the data for individual %d.\n\n", Shown(ind));
  CountLineLens();
  Kill();
}

void ExtraData() {
  std::printf("\n\nWARNING:  There may be more data in the input file\n");
  std::printf("than indicated by the program constants.  Check the values\n");
  std::printf("entered for NUMLOCI and NUMINDS, etc, in the program constants.\n\n\n");
}
