// vendalor-import: turns VCF/BCF or PLINK 1 binary genotypes and a genetic map
// into a Vendalor working folder (data file, mainparams, extraparams and the
// tables that map short names back to the full sample IDs and markers).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fields.h"

// Allele codes and the missing code written into the data file.
constexpr int kCodeFirst = 1;
constexpr int kCodeSecond = 2;
constexpr int kCodeMissing = -9;
// Population code of an individual that no population file names.
constexpr int kDefaultPopulation = 3;
// Map distances are held as whole units of 1e-7 Morgans (seven decimals).
constexpr double kUnitsPerCentimorgan = 1e5;

// Names of the files written into the output folder.
extern const char* const kDataFileName;
extern const char* const kSampleTableName;
extern const char* const kMarkerTableName;
extern const char* const kSkippedTableName;
extern const char* const kCovariateTableName;
extern const char* const kSkippedSamplesTableName;

struct ImportOptions {
  std::string VcfFile;                // --vcf
  std::string BedPrefix;              // --bfile
  std::string OutDir;                 // --out
  std::vector<std::string> MapFiles;  // --map, each a file or a pattern with '@' for the chromosome
  std::string MapFormat;              // --map-format: a layout name, or empty (recognised from each file)
  std::string PhenoFile;              // --pheno
  std::string PhenoName;              // --pheno-name: the phenotype column by its header name
  bool Pheno12 = false;               // --pheno-12: PLINK's coding, 2 case and 1 control
  std::string CovarFile;              // --covar
  std::string PopFile;                // --pop
  std::string KeepFile;               // --keep
  std::string ExtractFile;            // --extract
  std::vector<std::string> Regions;   // --region, each CHR or CHR:FROM-TO
  std::vector<std::string> Chroms;    // --chr, each a list of names and ranges ("1-22,X")
  bool Autosomes = false;             // --autosome: chromosomes 1 to 22
  bool KeepIndels = false;            // --keep-indels; by default only SNPs are written
  bool KeepHalfCalls = false;         // --keep-half-calls
  bool PassOnly = false;              // --pass-only: FILTER PASS or '.'
  double Maf = -1.0;                  // --maf: lowest minor allele frequency; negative when not given
  double Geno = -1.0;                 // --geno: highest missing rate of a marker
  double Mind = -1.0;                 // --mind: highest missing rate of a sample
  int Threads = 0;                    // --threads: decompression, reading and writing threads; 0 chooses
  double CmPerMb = 1.0;               // --cm-per-mb
  double ThinCm = 0.0;                // --thin; 0 keeps every marker
  bool Unphased = false;              // --unphased
  bool Labels = false;                // --labels
};

// Why a marker of the genotype file is not written. The order is the order
// in which the reasons are tested; a marker gets the first that applies.
enum SkipReason {
  kKept = 0,
  kSymbolic,
  kMultiAllelic,
  kNotSnp,
  kNotPass,
  kNoPosition,
  kExactDuplicate,
  kDuplicatePosition,
  kNotInMap,
  kMissingRate,
  kMonomorphic,
  kMinorAllele,
  kThinned,
  kNumSkipReasons
};

// One selected marker of the genotype file.
struct MarkerRecord {
  std::string Chrom;
  long long Pos = 0;    // base pairs, from 1
  std::string Id;       // full marker name (ID column, or CHROM:POS without one)
  std::string Allele1;  // code 1: REF (VCF) or A1 (PLINK)
  std::string Allele2;  // code 2: ALT (VCF) or A2 (PLINK)
  long long Line = 0;   // line (text VCF, .bim) or record number (BCF)
  int Skip = kKept;
  long Slot = -1;              // row of this marker in ImportData::Codes, -1 when none
  double Cm = 0.0;             // genetic position
  const char* Placement = "";  // "map", "interpolated", "extrapolated" or "physical"
  long PhasedCalls = 0;        // called genotypes of kept samples written with '|'
  long UnphasedHets = 0;       // heterozygous calls of kept samples written with '/'
  long HalfCalls = 0;          // calls of kept samples with one allele missing
  bool Pass = true;            // FILTER is PASS or '.'
};

// New allele codes are left unset when the store grows, as every code is
// written before it is read: growing the store then costs no pass over it
// (the pages are first touched where the codes are written).
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using CodeStore = std::vector<int8_t, UnsetAllocator<int8_t>>;

// Everything read from the input files.
struct ImportData {
  std::string GenotypeFile;  // the VCF/BCF file, or the .bed file
  bool PlinkInput = false;
  std::vector<std::string> SampleIds;                // every sample of the genotype file
  std::vector<int> FilePhenotype;                    // .fam phenotype as 1/0/-9 (VCF: -9)
  std::vector<int> Kept;                             // indices of kept samples, file order
  std::vector<int> Population;                       // per kept sample
  std::vector<int> Phenotype;                        // per kept sample
  std::vector<long> HalfCalls;                       // per kept sample
  std::vector<std::string> CovarNames;               // covariate columns (--covar)
  std::vector<std::vector<std::string>> Covariates;  // per sample of the genotype file; "NA" unknown
  std::vector<MarkerRecord> Markers;                 // selected markers, file order
  // Allele codes of the kept samples: slot, kept sample, copy.
  CodeStore Codes;
  // Samples dropped by --mind: index in the genotype file and missing rate.
  std::vector<std::pair<int, double>> SkippedSamples;
  std::vector<std::string> Notes;  // lines for the console, printed after the first
  long RecordsRead = 0;
  long NotSelected = 0;
};

inline std::size_t CodeIndex(long slot, int sample, int copy, int numKept) {
  return (static_cast<std::size_t>(slot) * numKept + sample) * 2 + copy;
}

// Genetic map points of one chromosome: base-pair position and centimorgans,
// increasing in position.
struct MapPoints {
  std::vector<long long> Bp;
  std::vector<double> Cm;
};
using GeneticMap = std::map<std::string, MapPoints>;

// The whole import: options, reading, filters, writing, console summary.
// Returns 0 after writing the folder, 1 for a usage error; a failed input
// check ends the process through ImportStop.
int RunImport(int argc, char** argv);

// Puts the output folder back as it was (DiscardPendingOutput), prints the
// closing line of a failed import and ends the process with status 1.
[[noreturn]] void ImportStop();

// The threads of the import: --threads, or the CPUs the process may use
// (at most kDefaultImportThreads) when it is not given.
constexpr int kDefaultImportThreads = 8;
int ImportThreads(const ImportOptions& opts);

// Reads the command line into `opts`; prints the problem and returns false
// when it is not usable.
bool ParseImportOptions(int argc, char** argv, ImportOptions& opts);
void PrintImportUsage();

// Chromosome names compared without a leading "chr" (any case).
std::string NormalizeChrom(const std::string& chrom);

// Sample lists: fill SampleIds, then Kept, Phenotype and Population.
void ReadVcfSamples(const std::string& path, ImportData& data);
void ReadFamFile(const std::string& path, ImportData& data);
void SelectSamples(const ImportOptions& opts, ImportData& data);

// Marker selection by --extract, --chr, --autosome and --region.
struct MarkerSelection {
  bool ByList = false;
  bool ByChrom = false;
  std::set<std::string> Chroms;          // normalized names chosen by --chr and --autosome
  std::map<std::string, long> ListLine;  // marker ID -> line of the list
  std::map<std::string, bool> ListSeen;
  struct Region {
    std::string Chrom;           // normalized
    long long From = 0, To = 0;  // inclusive; To 0 means to the end
  };
  std::vector<Region> Regions;
};
void ReadMarkerSelection(const ImportOptions& opts, MarkerSelection& sel);
bool MarkerSelected(MarkerSelection& sel, const std::string& chrom, long long pos, const std::string& id);
// Stops when a listed marker never occurred in the genotype file.
void CheckMarkerListSeen(const ImportOptions& opts, const MarkerSelection& sel, const std::string& genotypeFile);

// The skip reason of a marker by its alleles (REF first): symbolic or '*'
// alleles, more than two alleles, and with `snpsOnly` alleles longer than
// one base; kKept when none applies.
int AlleleTypeSkip(const std::vector<std::string>& alleles, bool snpsOnly);

// Stops when a bgzip-compressed VCF or BCF file (an htslib handle) lacks
// its end-of-file block, that is, was cut short at a block boundary.
struct htsFile;
void CheckCompressedEnd(htsFile* fp, const std::string& path);
// Stops with what is wrong with a VCF header that htslib refused: damaged
// compressed data, a sample named twice, a short #CHROM line.
[[noreturn]] void RefusedVcfHeader(const std::string& path);
// Stops when the compressed data of `path` cannot be read (within the first
// million lines).
void CheckDecompression(const std::string& path);

// Genotype readers: fill Markers and Codes for the selected markers.
void ReadVcfGenotypes(const ImportOptions& opts, MarkerSelection& sel, ImportData& data);
void ReadPlinkGenotypes(const ImportOptions& opts, MarkerSelection& sel, ImportData& data);

// Genetic map. ReadGeneticMaps reads every --map argument (a file, or a
// pattern with '@' for the chromosome) and prints the layout of each;
// ReadGeneticMap reads one file. `format` is a --map-format name or empty.
bool KnownMapFormat(const std::string& format);
GeneticMap ReadGeneticMaps(const std::vector<std::string>& args, const std::string& format);
GeneticMap ReadGeneticMap(const std::string& path, const std::string& format);
// Gives a marker its centimorgan position; false when the map has no place
// for it. `placement` becomes "map", "interpolated" or "extrapolated".
bool PlaceOnMap(const GeneticMap& gmap, const std::string& chrom, long long pos, double& cm, const char*& placement);

// Filters, in order: duplicate positions, map placement, monomorphic
// markers, thinning. The allele types and positions are marked by the
// readers. Exact copies of a record keep their first copy.
void MarkDuplicatePositions(ImportData& data);
void PlaceMarkers(const ImportOptions& opts, const GeneticMap* gmap, ImportData& data);
// Drops the kept samples whose missing rate over the markers still kept is
// above `mind`.
void DropSamplesByMissingRate(double mind, ImportData& data);
// Skips markers missing in more than `geno` of the kept samples.
void MarkMissingRate(double geno, ImportData& data);
void MarkMonomorphic(ImportData& data);
// Skips markers whose minor allele frequency is below `maf`.
void MarkMinorAllele(double maf, ImportData& data);
void ThinMarkers(double minCm, ImportData& data);

// Short unique forms of `names`, at most `limit` characters, with no white
// space: a name that fits, is unique and holds no '~' is kept; any other
// becomes its first characters, '~' and its number from 1.
std::vector<std::string> ShortNames(const std::vector<std::string>& names, int limit);

// A distance given in units of 1e-7 Morgans in fixed notation of at most 9
// characters (empty when it cannot be written so).
std::string FormatMorgans(long long units);

// Writes the output folder: every file, or none (an earlier import's files
// stay as they were when anything fails).
void WriteOutputFolder(const ImportOptions& opts, const ImportData& data, bool phased);
// On a failure: removes the temporary files of the folder being written,
// puts back the earlier files it had already replaced and removes the
// folders the import made. Returns the folder when something could not be
// put back, else an empty string.
std::string DiscardPendingOutput();
