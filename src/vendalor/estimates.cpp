/*
 * Loads the result file's estimates into Q, R and P once the file has been shown to fit the run.
 * The same file is scanned three times: to see that enough numbers are present, to see that they
 * lie in range, and to store them. The two checks rewind it for the next pass, and a failure in
 * either ends the run before an estimate is stored. The comparison with the data file needs no
 * file access, because it works on what the converter already read. The text dump comes last, from
 * the filled arrays.
 */
#include "vendalor/estimates.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/outfiles.h"
#include "engine/cluster.h"
#include "params/textio.h"
#include "vendalor/driver.h"

namespace {

// Every number the file must hold: r, one proportion per individual, and
// MAXPOPS blocks of allele frequencies per locus.
long long ExpectedEntries(const int* NumAlleles) {
  // With 100 individuals, two populations and two loci of 2 and 3 alleles, this gives 1 + 100 + 4
  // + 6 = 111. Widening before the multiplication keeps large data sets from overflowing int.
  long long total = 1 + static_cast<long long>(NUMINDS);
  for (int l = 0; l < NUMLOCI; ++l) total += static_cast<long long>(MAXPOPS) * NumAlleles[l];
  return total;
}

// Checks, before anything is stored, that every expected entry scans as a
// number; a short or damaged file would otherwise be used as estimates.
void CheckEntries(std::FILE* file, const std::string& filename, const int* NumAlleles) {
  const long long expected = ExpectedEntries(NumAlleles);
  for (long long entry = 1; entry <= expected; ++entry) {
    float value;
    // A return other than 1 covers both the end of the file and text that is no number. Numbers
    // beyond the expected count are not looked at.
    if (std::fscanf(file, "%f", &value) != 1) {
      std::printf("\n\n Error importing parms from %s: entry %lld of %lld is missing or not a number.\n",
                  filename.c_str(), entry, expected);
      Kill();
    }
  }
  // The next pass must start again at r, the first number of the file.
  std::rewind(file);
}

// Checks, in file order, that every estimate lies in its range: r zero or
// positive and finite, each proportion and frequency in [0, 1]. A value out
// of range would be used to the end and give impossible ancestries.
void CheckRanges(std::FILE* file, const std::string& filename, const int* NumAlleles) {
  const char* name = filename.c_str();
  float value = 0.0f;
  // The condition is written as the negation of the valid range, so a NaN, for which each
  // comparison is false, is rejected too.
  if (std::fscanf(file, "%f", &value) == 1 && !(value >= 0.0f && std::isfinite(value))) {
    std::printf("\n\n The result file %s holds a jump rate r of %f: it must be zero or positive, and finite.\n", name,
                static_cast<double>(value));
    Kill();
  }
  // A NaN fails both comparisons and therefore counts as out of range.
  auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  for (int i = 0; i < NUMINDS; ++i)
    if (std::fscanf(file, "%f", &value) == 1 && !unit(value)) {
      std::printf("\n\n The result file %s holds a proportion of %f for individual %d: it must lie in [0, 1].\n", name,
                  static_cast<double>(value), i + 1);
      Kill();
    }
  for (int l = 0; l < NUMLOCI; ++l)
    for (int k = 0; k < MAXPOPS; ++k)
      for (int a = 0; a < NumAlleles[l]; ++a)
        if (std::fscanf(file, "%f", &value) == 1 && !unit(value)) {
          std::printf(
              "\n\n The result file %s holds a frequency of %f at locus %d, cluster %d: it must lie in [0, 1].\n", name,
              static_cast<double>(value), l + 1, k + 1);
          Kill();
        }
  std::rewind(file);
}

// Each call consumes the next number, so callers must ask in file order: r, the proportions by
// individual, then the frequencies by locus, population and allele.
float ReadEntry(std::FILE* file) {
  float value = 0.0f;
  if (std::fscanf(file, "%f", &value) != 1) value = 0.0f;  // checked beforehand
  return value;
}

// A human-readable copy of what was loaded.
void WriteDump(const int* NumAlleles, const double* Q, const double* P) {
  // Under a cluster, rank 0 writes it.
  if (!LeadsRun()) return;
  // Failing to create or commit the dump only warns, since the estimates are already in memory and
  // do not depend on it.
  PendingFile out;
  if (!BeginFile(out, "debugdatain")) {
    std::printf("Warning: can't create the file \"debugdatain\".\n");
    return;
  }
  std::FILE* dump = out.file;
  for (int i = 0; i < NUMINDS; ++i)
    std::fprintf(dump, "Q[%d]=%f   1-Q[%d]=%f \n", i + 1, Q[QIndex(i, 0)], i + 1, Q[QIndex(i, 1)]);
  for (int l = 0; l < NUMLOCI; ++l) {
    std::fprintf(dump, "Locus %d : ", l + 1);
    std::fprintf(dump, "\n");
    std::fprintf(dump, "%d allele(s) \n", NumAlleles[l]);
    for (int a = 0; a < NumAlleles[l]; ++a) {
      for (int k = 0; k < MAXPOPS; ++k) std::fprintf(dump, "%1.3f ", P[PIndex(l, k, a)]);
      std::fprintf(dump, "\n");
    }
    std::fprintf(dump, "\n");
  }
  if (!CommitFile(out)) std::printf("Warning: can't create the file \"debugdatain\".\n");
}

// Whether an allele code of the result file is the integer `code`; a code
// that is not a whole integer matches none.
bool SameCode(const std::string& text, int code) {
  // "12" matches 12, while "12a" leaves `end` at the letter, "1.0" leaves it at the point and an
  // empty text leaves it at the start, so these match nothing.
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol reports an out-of-range value through errno but does not clear it on success, so an
  // older error would look like a mismatch.
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  return end != start && *end == '\0' && errno == 0 && value == code;
}

}  // namespace

// The counts are compared before the codes, because the later steps index the converter's lists by
// the data file's loci and alleles.
void CheckResultMatchesData(const ResultContents& source, const int* NumAlleles, const int* Translation) {
  const char* name = source.Name.c_str();
  if (source.TableLines != NUMINDS) {
    std::printf("\n\n The result file %s does not match the data file: it has %d individuals, the data file %d.\n",
                name, source.TableLines, NUMINDS);
    Kill();
  }
  const long long loci = static_cast<long long>(source.AlleleCodes.size());
  if (loci != NUMLOCI) {
    std::printf("\n\n The result file %s does not match the data file: it has %lld loci, the data file %d.\n", name,
                loci, NUMLOCI);
    Kill();
  }
  for (int l = 0; l < NUMLOCI; ++l) {
    const std::vector<std::string>& codes = source.AlleleCodes[static_cast<std::size_t>(l)];
    const int listed = static_cast<int>(codes.size());
    if (listed != NumAlleles[l]) {
      std::printf(
          "\n\n The result file %s does not match the data file: locus %d lists %d alleles, the data file has %d.\n",
          name, l + 1, listed, NumAlleles[l]);
      Kill();
    }
    // Order matters as well as content: frequencies are stored by allele index, so codes 120,124
    // against 124,120 would give each allele the other's frequency.
    bool same = true;
    for (int a = 0; a < listed && same; ++a)
      same = SameCode(codes[static_cast<std::size_t>(a)], Translation[TranslationIndex(l, a)]);
    if (!same) {
      // Both orders are spelled out in full only after a mismatch, so the message shows the whole
      // locus and not just the first differing code.
      std::string resultOrder, dataOrder;
      for (int a = 0; a < listed; ++a) {
        if (a > 0) {
          resultOrder += ',';
          dataOrder += ',';
        }
        resultOrder += codes[static_cast<std::size_t>(a)];
        dataOrder += std::to_string(Translation[TranslationIndex(l, a)]);
      }
      std::printf(
          "\n\n The result file %s does not match the data file: locus %d lists its alleles in the order %s, the data "
          "file in the order %s.\n",
          name, l + 1, resultOrder.c_str(), dataOrder.c_str());
      Kill();
    }
  }
}

void ReadParameters(const std::string& filename, const int* NumAlleles, double* Q, double* R, double* P,
                    const IndividualRecord* Individual, const ResultContents* source, const int* Translation) {
  std::printf("Reading parameters from \"%s\" ... \n", filename.c_str());
  // A given `source` needs `Translation` as well, since the comparison reads it.
  if (source != nullptr) CheckResultMatchesData(*source, NumAlleles, Translation);
  std::FILE* file = OpenInputFile(filename);
  if (file == nullptr) {
    std::printf("\n\n Unable to open the file %s.\n", filename.c_str());
    ExplainRefusedInput(filename);
    Kill();
  }
  CheckEntries(file, filename, NumAlleles);
  CheckRanges(file, DATAFILE + "_f", NumAlleles);

  // From here the reads rely on the rewind at the end of the range check.
  const float r = ReadEntry(file);
  // The file holds a single jump rate, which is copied to each individual because the model looks
  // it up by individual.
  for (int i = 0; i < NUMINDS; ++i) R[i] = static_cast<double>(r);

  // The mean proportion shown leaves out the individuals whose population
  // prior is used.
  float sum = 0.0f;
  int counted = 0;
  for (int i = 0; i < NUMINDS; ++i) {
    const float q = ReadEntry(file);
    // Only the first population's proportion is in the file; the second is its complement, so 0.25
    // is stored as 0.25 and 0.75.
    Q[QIndex(i, 0)] = static_cast<double>(q);
    Q[QIndex(i, 1)] = 1.0 - static_cast<double>(q);
    if (USEPOPINFO == 0 || Individual[i].PopFlag == 0) {
      sum = static_cast<float>(sum + q);
      ++counted;
    }
  }
  const float mean = sum / static_cast<float>(counted);
  std::printf("Done. [ R=%f, Q=%f ]\n", static_cast<double>(r), static_cast<double>(mean));

  for (int l = 0; l < NUMLOCI; ++l) {
    for (int k = 0; k < MAXPOPS; ++k) {
      float total = 0.0f;
      for (int a = 0; a < NumAlleles[l]; ++a) {
        const float f = ReadEntry(file);
        P[PIndex(l, k, a)] = static_cast<double>(f);
        total = static_cast<float>(total + f);
      }
      // This only reports: the frequencies stay as read and are not rescaled.
      if (total != 1.0f)
        std::printf("\n\n Error importing parms at locus %d: sum of alleles freqs in pop %d is %f \n", l, k,
                    static_cast<double>(total));
    }
  }
  std::fclose(file);
  WriteDump(NumAlleles, Q, P);
}
