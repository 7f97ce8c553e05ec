// vendalor-assoc: admixture mapping by regression. The local-ancestry dosage
// of every individual at every locus comes from the program's HMM and
// estimates; a quantitative trait is regressed on it with global ancestry
// and covariates, a binary trait tested by logistic regression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "report/gumbel.h"
#include "vendalor/scanwork.h"

class WorkerPool;

// A working folder read through the program's readers: parameter files and
// options, the data file (recoded), the estimates converted from the result
// file, and the scan's work sized for the threads.
struct AssocRun {
  std::vector<int> Genotypes, PhaseModel, NonPolyAlleles, Translation, NumAlleles;
  std::vector<double> MapDistances, PhaseInfo, Q, P, R;
  std::vector<std::string> MarkerNames, NonPolyNames;
  std::vector<IndividualRecord> Individual;
  MissingPattern Missing;
  ScanWork Work;
  ScanModel Model;
};

// Reads the run as the program does (stopping with its messages on
// anything it refuses) and prepares the scan's work for `threads` threads.
void LoadRun(int argc, char** argv, int threads, AssocRun& run);

// Local ancestry per individual and locus, locus-major: entry j * inds + i.
// Dosage: the posterior expected number of copies from cluster 1
// (population index 0). Probs, when asked for: phased data, the posterior
// of cluster 1 per copy (`rows` = LINES rows: ((j * inds + i) * rows + h));
// unphased data, the posteriors of 2, 1 and 0 copies from cluster 1 (rows 3).
struct LocalAncestry {
  int inds = 0, loci = 0, rows = 0;
  std::vector<double> Dosage;
  std::vector<double> Probs;
};

// Runs the HMM on the observed alleles of `individuals` (none of them
// skipped by the HMM) with the batch engine on the pool; the values are the
// same for any number of threads. Ends the run with the program's message
// when some individual has zero likelihood.
void ComputeLocalAncestry(const ScanModel& m, ScanWork& w, const std::vector<int>& individuals, bool keepProbs,
                          LocalAncestry& out);

// A table of values per sample: a first column of sample IDs (or data-file
// numbers), then one column per variable; a header line names them.
struct ValueTable {
  std::string file;
  bool header = false;
  std::vector<std::string> names;                // per value column
  std::vector<std::string> ids;                  // per row
  std::vector<int> lines;                        // per row: line in the file
  std::vector<std::vector<std::string>> values;  // per row, per value column
};

// Reads `file`; stops with a message naming the file and line on a missing
// file, a row of the wrong width or a repeated sample.
ValueTable ReadValueTable(const std::string& file);

// Which individual of the data file each row names: by the "sample" column
// of samples.tsv (`samples`, empty when there is none) or else the data
// file's labels, or, when the IDs are not names of the data, by data-file
// number (1 .. inds). -1 for a row naming no individual of the data.
// `how` receives a short description for the console.
std::vector<int> MatchRows(const ValueTable& t, const std::vector<std::string>& labels, const std::string& samples,
                           std::string& how);

// A name for every individual: its sample ID in `samples` (the importer's
// table; empty for none), else its label, else its data-file number.
std::vector<std::string> SampleNames(const std::vector<std::string>& labels, const std::string& samples);

// True for the entries that mean a missing value: NA (any case), NaN, ".".
bool MissingToken(const std::string& token);
// Reads a finite number filling the whole token.
bool ParseNumber(const std::string& token, double& out);

// Two-sided p-values: normal, Student's t with `df` degrees of freedom, and
// the upper tail of a chi-square of one degree of freedom.
double NormalP(double z);
double StudentP(double t, double df);
double ChiSquare1P(double x);
// The regularized incomplete beta function I_x(a, b).
double IncompleteBeta(double a, double b, double x);

// The design shared by every locus: n individuals and k columns (intercept,
// q, covariates), column-major (entry c * n + i).
struct Design {
  int n = 0, k = 0;
  std::vector<double> X;
};

// Per locus, the test of the dosage (NaN where not computed).
struct LocusTest {
  int n = 0;
  double meanDosage = 0;
  // Quantitative: beta, se, t (stat), p. Binary: score z and p; beta, se,
  // Wald z and p, likelihood-ratio statistic and p at the loci refitted.
  double beta, se, stat, p;
  double scoreZ, scoreP, lrt, lrtP;
};

// Linear regression of y on the dosage and the design at every locus.
// False (with `problem` set) when the design has collinear columns or too
// few individuals.
bool LinearScan(const Design& d, const std::vector<double>& y, const LocalAncestry& a, const std::vector<int>& column,
                std::vector<LocusTest>& out, std::string& problem, WorkerPool* pool);

// Logistic regression of y (0 or 1) on the design: the null fit, then the
// score test of the dosage at every locus and the full fit (Wald and
// likelihood-ratio tests) at the loci whose score p-value is at most
// `refitLevel`. `notConverged` counts full fits that did not converge.
bool LogisticScan(const Design& d, const std::vector<double>& y, const LocalAncestry& a, const std::vector<int>& column,
                  double refitLevel, std::vector<LocusTest>& out, int& notConverged, std::string& problem,
                  WorkerPool* pool);

// Fits the logistic model of y on the columns of X (column-major, n x k) by
// Newton's method from `beta`; false when it does not converge. `logLik`
// receives the log-likelihood, `covariance` (k x k) the inverse of the
// information at the fit.
bool FitLogistic(const double* X, int n, int k, const double* y, std::vector<double>& beta, double& logLik,
                 std::vector<double>& covariance);

// The trait of the test per individual of the data file (NaN: missing), and
// why values are missing.
struct Trait {
  std::string name;
  bool binary = false;
  bool plinkCoding = false;   // binary values 1 and 2 (2 the case)
  std::vector<double> value;  // per individual; binary: 0 or 1
  int notListed = 0;          // individuals the file does not name
  int missingNA = 0;          // NA, NaN or "."
  int missingCode = 0;        // -9 of a binary trait
  int minusNine = 0;          // -9 read as a value of a quantitative trait
  int otherBinary = 0;        // data-file phenotype neither 0 nor 1
};

enum class TraitType { Auto, Quantitative, Binary };

// The trait of column `col` of a phenotype table whose rows name the
// individuals `row` (-1: none). A column of 0, 1 (and -9) is binary, as is
// one of 1, 2 (and -9); anything else quantitative, unless `type` says.
// Stops with a message naming the file and line on a value that is not a
// number.
Trait TraitFromTable(const ValueTable& t, std::size_t col, const std::vector<int>& row, int inds, TraitType type);
// The data file's phenotype: 1 case, 0 control, anything else missing.
Trait TraitFromData(const IndividualRecord* Individual, int inds);

// The covariates of a table per individual (inds x columns, NaN missing).
std::vector<std::vector<double>> CovariatesFromTable(const ValueTable& t, const std::vector<std::size_t>& cols,
                                                     const std::vector<int>& row, int inds);

// Chromosome and position of every locus from the importer's marker table.
struct MarkerPlaces {
  bool present = false;
  std::vector<std::string> marker, chrom, pos, allele1, allele2;
};
// Reads `file` (locus, name, marker, chrom, pos, ...), checked against the
// data file's loci and names; stops with the line of the first mismatch.
MarkerPlaces ReadMarkerTable(const std::string& file, const std::vector<std::string>& names);

struct GenomeWide;

// Writes the results, one row per locus, under a temporary name renamed
// once complete, with the genome-wide p-values when `gw` is given; false
// (with `problem`) when it cannot.
bool WriteAssocTable(const std::string& path, const std::vector<std::string>& names, const MarkerPlaces& places,
                     bool binary, const std::vector<LocusTest>& tests, const GenomeWide* gw, std::string& problem);

// Writes the replicates' extremes: a header, then per replicate its number,
// the largest |statistic| and the locus where it lies (NA when none).
bool WriteExtremesTable(const std::string& path, const std::vector<std::string>& names, const char* statistic,
                        const std::vector<double>& extremes, const std::vector<int>& locus, std::string& problem);

// Where each locus lies for an export: the chromosome and position of the
// marker table, or else linkage group g (counted from 1) and the locus
// number; the alleles when the table gives them.
struct ExportSite {
  std::string chrom, id, ref, alt;
  long long pos = 0;
};

// Whether this build can write the export (it needs htslib).
bool ExportAvailable();

// Writes the local ancestry of the scored individuals (`samples` names
// them, in the columns of `a`, which holds the probabilities): PREFIX.tsv.gz,
// a bgzipped matrix of dosages (a row per locus, a column per sample), and
// PREFIX.vcf.gz, a bgzipped VCF (`bcf`: PREFIX.bcf, the same records as BCF)
// with the dosage (DS) and the probabilities per copy (phased, CP) or of 2,
// 1 and 0 copies (unphased, AP) per sample. Each under a temporary name,
// renamed when complete; false with `problem`.
bool ExportAncestry(const std::string& prefix, const LocalAncestry& a, bool phased, bool bcf,
                    const std::vector<std::string>& samples, const std::vector<ExportSite>& sites,
                    std::string& problem);

// ---- Genome-wide significance from null replicates of the whole scan.

// Replicates whose dosages are held at once for `individuals` x `loci`:
// as many as fit the memory set aside for them, at most the chains of one
// batch and at most `replicates`.
int NullBlock(int individuals, int loci, int replicates);

// The dosages of replicates first .. first + count - 1 (count at most
// kMaxChains) of `individuals` (columns in that order; none skipped by the
// HMM): each individual's alleles simulated from its q, r and the
// estimates, keeping its observed missing alleles, from the random
// sequence of `seed`, then scored by the HMM. The values do not depend on
// the threads or on how the replicates are split into calls. Ends the run
// with the program's message when some individual has zero likelihood.
void NullAncestry(const ScanModel& m, ScanWork& w, const std::vector<int>& individuals, uint32_t seed, int first,
                  int count, std::vector<LocalAncestry>& out);

// The largest |t| (quantitative) or |score z| (binary) over the tested
// loci, 0 with `locus` -1 when none is tested.
double ScanExtreme(const std::vector<LocusTest>& tests, bool binary, int& locus);

// Per null replicate, the genome-wide extreme and the locus where it lies.
struct NullReplicates {
  std::vector<double> extremes;
  std::vector<int> locus;
};

// `replicates` null replicates of the scan of y on the design (the trait and
// covariates as observed), `block` of them at a time (0: NullBlock), each
// tested as the observed data (binary: the score test alone); false with
// `problem` as the scans give it.
bool RunNullReplicates(const ScanModel& m, ScanWork& w, const std::vector<int>& individuals, const Design& d,
                       const std::vector<double>& y, bool binary, int replicates, uint32_t seed, int block,
                       NullReplicates& out, std::string& problem);

// What the replicates give: the empirical 5% genome-wide threshold and the
// Gumbel fit of the extremes with its 5% threshold (the report's).
struct GenomeWide {
  int replicates = 0;
  std::vector<double> extremes;
  double threshold5 = 0.0;
  GumbelFit fit;
  double fit5 = 0.0, fit5Se = 0.0;
};
GenomeWide SummariseReplicates(const std::vector<double>& extremes);

// Genome-wide p-values of a locus statistic: (1 + replicates at least as
// extreme) / (replicates + 1), and under the Gumbel fit; NaN when there are
// no replicates, no fit or no statistic.
double GenomeWideP(const GenomeWide& g, double stat);
double GenomeWideFitP(const GenomeWide& g, double stat);
