// vendalor-assoc: admixture mapping of a quantitative or binary trait by
// regression on the local-ancestry dosage, with global ancestry and
// covariates, in the working folder of a run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "assoc/assoc.h"
#include "engine/workers.h"
#include "params/params.h"
#include "vendalor/driver.h"

namespace {

// Most null replicates one run makes.
constexpr int kMaxReplicates = 1000000;

// The "Given" flags record that an option was typed, which its value can't show: "--seed 1" equals
// the default but still requires --replicates.
struct AssocOptions {
  std::string pheno, phenoName, covar, samples, markers;
  std::vector<std::string> covarNames;
  bool covarNamesGiven = false;
  bool noQ = false;
  bool exportAncestry = false;
  bool exportBcf = false;
  TraitType type = TraitType::Auto;
  double refitLevel = 1e-3;
  int replicates = 0;
  uint32_t seed = 1;
  bool seedGiven = false;
  std::string threads;  // the value of --threads, empty when not given
  bool threadsGiven = false;
};

// The text is a printf format, so a literal percent sign in it must be doubled.
void PrintUsage() {
  std::printf(
      "Usage: vendalor-assoc [-m MAINPARAMS] [-e EXTRAPARAMS] [-i DATAFILE] [-o OUTFILE] [-K 2]\n"
      "                      [-L NUMLOCI] [-N NUMINDS] [-H PHASED] [options]\n"
      "\n"
      "Admixture mapping by regression, in the working folder of a run: the local-\n"
      "ancestry dosage of every individual at every locus (the posterior expected\n"
      "number of copies from cluster 1, from the program's HMM and the estimates of\n"
      "DATAFILE_f) is tested against a trait, adjusted for the individual's global\n"
      "ancestry q and for covariates. A quantitative trait is fitted by linear\n"
      "regression (effect, SE, t, p); a binary trait by logistic regression (a score\n"
      "test at every locus; the Wald and likelihood-ratio tests with the effect at\n"
      "the loci whose score p-value passes --refit-p). Writes OUTFILE_assoc.tsv.\n"
      "\n"
      "Options:\n"
      "  --pheno FILE         sample ID (or data-file number) and trait values per line;\n"
      "                       a header line names several traits (default: the data\n"
      "                       file's phenotype, 1 case, 0 control)\n"
      "  --pheno-name NAME    the trait column to test (default: the first)\n"
      "  --covar FILE         covariates in the same layout\n"
      "  --covar-name A,B     the covariate columns to use (default: all)\n"
      "  --quantitative       test the trait as quantitative even if it takes two values\n"
      "  --binary             test the trait as binary (0 control, 1 case; -9 missing)\n"
      "  --no-q               leave global ancestry q out of the model\n"
      "  --refit-p P          fit the full logistic model where the score p <= P\n"
      "                       (default 0.001; 1 everywhere)\n"
      "  --replicates N       N null replicates of the whole scan (default 0): every tested\n"
      "                       individual's alleles simulated from its q, r and the estimates,\n"
      "                       the trait and covariates kept; gives genome-wide p-values, the\n"
      "                       5%% threshold and OUTFILE_assoc_extremes.tsv\n"
      "  --seed S             the seed of the replicates' random draws (default 1)\n"
      "  --export-ancestry    also write the local ancestry of every individual as\n"
      "                       OUTFILE_ancestry.tsv.gz (dosages, a column per sample) and\n"
      "                       OUTFILE_ancestry.vcf.gz (FORMAT DS, and CP per copy or AP)\n"
      "  --export-bcf         the same, with OUTFILE_ancestry.bcf (BCF) in place of the VCF\n"
      "  --samples FILE       the importer's sample table (default samples.tsv, when present)\n"
      "  --markers FILE       the importer's marker table (default markers.tsv, when present)\n"
      "  --threads N          threads (wins over VENDALOR_THREADS); the results are the same\n"
      "                       for any number\n"
      "  --help, -h, --version\n"
      "Missing values: NA (also NaN or .), and -9 for a binary trait.\n");
}

// For mistakes on the command line; Fail is for problems with the data or the files. Both leave
// through std::exit, which doesn't run the destructors of local objects.
[[noreturn]] void Usage(const std::string& text) {
  std::fprintf(stderr, "vendalor-assoc: %s (see --help).\n", text.c_str());
  std::exit(1);
}

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "vendalor-assoc: %s\n", text.c_str());
  std::exit(1);
}

// Empty pieces are dropped and blanks are kept: "age,,sex," gives age and sex, and "," gives
// nothing, which the caller reports as an error.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Takes the tool's own options out of argv; the rest goes to the program's
// command-line reader. "--name=value" is accepted as "--name value".
std::vector<char*> ParseOptions(int argc, char** argv, AssocOptions& o, std::vector<std::string>& store) {
  // Works in two passes: first "--name=value" is split into two words, then the words are sorted
  // into own options and the rest. The returned pointers point into store, so store must outlive
  // them and stay unchanged.
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const std::size_t eq = word.find('=');
    // Only the first "=" of a word starting with "--" splits it: "--pheno=a=b.tsv" becomes
    // "--pheno" and "a=b.tsv". Single-dash words pass through whole.
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      words.push_back(word.substr(0, eq));
      words.push_back(word.substr(eq + 1));
    } else {
      words.push_back(word);
    }
  }
  store.clear();
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words without a leading "--" are kept in order, so "-K 2" reaches the program's reader as
    // the same two words.
    if (word.rfind("--", 0) != 0) {
      rest.push_back(i);
      continue;
    }
    if (word == "--export-ancestry") {
      o.exportAncestry = true;
      continue;
    }
    if (word == "--export-bcf") {
      // The BCF choice implies the export itself, so --export-bcf is enough alone.
      o.exportAncestry = o.exportBcf = true;
      continue;
    }
    if (word == "--no-q") {
      o.noQ = true;
      continue;
    }
    if (word == "--quantitative" || word == "--binary") {
      const TraitType t = word == "--binary" ? TraitType::Binary : TraitType::Quantitative;
      // Repeating the same option is accepted; only the opposite one conflicts.
      if (o.type != TraitType::Auto && o.type != t) Usage("--quantitative and --binary exclude each other");
      o.type = t;
      continue;
    }
    // From here on each known option takes a value. The flags above must therefore be handled
    // first, or they would swallow the next word.
    if (i + 1 >= words.size()) Usage("option " + word + " needs a value");
    const std::string value = words[++i];
    if (word == "--pheno") {
      o.pheno = value;
    } else if (word == "--pheno-name") {
      o.phenoName = value;
    } else if (word == "--covar") {
      o.covar = value;
    } else if (word == "--covar-name") {
      o.covarNames = SplitCommas(value);
      o.covarNamesGiven = true;
      if (o.covarNames.empty()) Usage("--covar-name needs covariate names separated by commas");
    } else if (word == "--refit-p") {
      char* end = nullptr;
      o.refitLevel = std::strtod(value.c_str(), &end);
      // strtod also reads "nan", for which both comparisons are false, so the negated range test
      // rejects it. An empty value needs its own check, since end then points at the terminator,
      // just as after a full parse.
      if (value.empty() || *end != '\0' || !(o.refitLevel >= 0 && o.refitLevel <= 1))
        Usage("--refit-p needs a p-value from 0 to 1, not \"" + value + "\"");
    } else if (word == "--replicates") {
      char* end = nullptr;
      const long count = std::strtol(value.c_str(), &end, 10);
      // A number too large for long comes back as LONG_MAX, which the upper limit refuses.
      if (value.empty() || *end != '\0' || count < 0 || count > kMaxReplicates)
        Usage("--replicates needs a whole number from 0 to " + std::to_string(kMaxReplicates) + ", not \"" + value +
              "\"");
      o.replicates = static_cast<int>(count);
    } else if (word == "--seed") {
      char* end = nullptr;
      const unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the number round, hence the check of the first
      // character. Overflow gives the largest unsigned long long, which is above the limit too.
      if (value.empty() || value[0] == '-' || *end != '\0' || seed > 4294967295ULL)
        Usage("--seed needs a whole number from 0 to 4294967295, not \"" + value + "\"");
      o.seed = static_cast<uint32_t>(seed);
      o.seedGiven = true;
    } else if (word == "--samples") {
      o.samples = value;
    } else if (word == "--markers") {
      o.markers = value;
    } else if (word == "--threads") {
      char* end = nullptr;
      const long count = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || count < 1 || count > kMaxThreads)
        Usage("--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) + ", not \"" + value + "\"");
      // Only checked here; the text itself is kept, because ThreadSetting takes a string or null.
      o.threads = value;
      o.threadsGiven = true;
    } else {
      Usage("unknown option " + word);
    }
  }
  // Dependencies between options are checked after the loop, so their order on the command line
  // doesn't matter. "--seed 5 --replicates 0" is refused like --seed alone.
  if (!o.phenoName.empty() && o.pheno.empty()) Usage("--pheno-name needs --pheno");
  if (o.covarNamesGiven && o.covar.empty()) Usage("--covar-name needs --covar");
  if (o.seedGiven && o.replicates == 0) Usage("--seed needs --replicates");
  // All words are stored before a pointer is taken, because a growing vector can move its strings
  // and leave earlier pointers dangling.
  for (std::size_t i : rest) store.push_back(words[i]);
  std::vector<char*> argvRest = {argv[0]};
  for (std::string& word : store) argvRest.push_back(word.data());
  // Ends the list with a null pointer like a real argv; RunAssoc leaves it out of the count it
  // passes on.
  argvRest.push_back(nullptr);
  return argvRest;
}

// The steady clock isn't affected when the system time is changed during a run.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The error_code overload makes a path that can't be examined count as absent instead of throwing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Names must match exactly, and the first of several equal columns wins. A missing name ends the
// program with the list of known columns, so callers can use the result unchecked.
std::size_t ColumnNamed(const ValueTable& t, const std::string& name, const char* what) {
  for (std::size_t c = 0; c < t.names.size(); ++c)
    if (t.names[c] == name) return c;
  std::string known;
  for (const std::string& n : t.names) known += (known.empty() ? "" : ", ") + n;
  Fail("\"" + t.file + "\" has no " + what + " column \"" + name + "\"; its columns are " + known +
       (t.header ? "." : " (the file has no header line naming them)."));
}

// Control runs from the options through loading, trait and covariates to the choice of
// individuals, then local ancestry, the locus tests, optional null replicates, the output files
// and the printed summary. Errors leave through Usage or Fail, so a return means success.
int RunAssoc(int argc, char** argv) {
  // Looked for before anything else, so that help and version work outside a run's folder. The
  // comparison is case-sensitive: -H remains the PHASED option.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vendalor-assoc %s\n", kVersionText);
      return 0;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  AssocOptions o;
  std::vector<std::string> store;
  std::vector<char*> rest = ParseOptions(argc, argv, o, store);
  // Checked before loading, so the user doesn't wait for the whole analysis only to learn that the
  // export can't be written.
  if (o.exportAncestry && !ExportAvailable())
    Usage(std::string(o.exportBcf ? "--export-bcf" : "--export-ancestry") +
          " needs htslib, which this build lacks (scripts/install-deps.sh installs it)");
  const int threads = ThreadSetting(o.threadsGiven ? o.threads.c_str() : nullptr);

  AssocRun run;
  // The size of rest includes the closing null pointer, which argc must not count.
  LoadRun(static_cast<int>(rest.size()) - 1, rest.data(), threads, run);
  WorkerPool pool(threads);
  // Work only points to the pool, which lives in this function and so lasts through the scan and
  // the replicates.
  run.Work.Pool = &pool;
  const int N = NUMINDS, L = NUMLOCI;
  std::printf("\n");

  // The trait.
  const std::string samples = !o.samples.empty() ? o.samples : (Exists("samples.tsv") ? "samples.tsv" : "");
  std::vector<std::string> labels(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) labels[static_cast<std::size_t>(i)] = run.Individual[static_cast<std::size_t>(i)].Label;
  Trait trait;
  std::string traitSource;
  if (!o.pheno.empty()) {
    const ValueTable t = ReadValueTable(o.pheno);
    std::string how;
    // row has one entry per line of the table: the index of the individual in the data file, or a
    // negative number for a sample not found there.
    const std::vector<int> row = MatchRows(t, labels, samples, how);
    const std::size_t col = o.phenoName.empty() ? 0 : ColumnNamed(t, o.phenoName, "trait");
    trait = TraitFromTable(t, col, row, N, o.type);
    int unknown = 0;
    for (int r : row) unknown += r < 0 ? 1 : 0;
    traitSource = "\"" + o.pheno + "\", samples matched by " + how;
    if (unknown > 0)
      std::printf("Phenotype file: %d of its %zu samples are not in the data file and are ignored.\n", unknown,
                  row.size());
  } else {
    if (PHENOTYPE == 0)
      Fail("no --pheno file, and the data file \"" + DATAFILE +
           "\" has no phenotype column (PHENOTYPE 0): give the trait with --pheno FILE.");
    if (o.type == TraitType::Quantitative) Usage("the data file's phenotype is binary; --quantitative needs --pheno");
    trait = TraitFromData(run.Individual.data(), N);
    traitSource = "the data file's phenotype column";
  }

  // The covariates.
  std::vector<std::string> covarNames;
  // Starts with an empty list per individual. Without --covar the completeness check below then
  // passes for everyone and the design gains no columns.
  std::vector<std::vector<double>> covar(static_cast<std::size_t>(N));
  if (!o.covar.empty()) {
    const ValueTable t = ReadValueTable(o.covar);
    std::string how;
    const std::vector<int> row = MatchRows(t, labels, samples, how);
    std::vector<std::size_t> cols;
    if (o.covarNamesGiven) {
      for (const std::string& name : o.covarNames) cols.push_back(ColumnNamed(t, name, "covariate"));
    } else {
      cols.resize(t.names.size());
      // Without --covar-name the columns 0, 1, 2 and so on are used, in file order.
      std::iota(cols.begin(), cols.end(), std::size_t{0});
    }
    for (std::size_t c : cols) covarNames.push_back(t.names[c]);
    covar = CovariatesFromTable(t, cols, row, N);
  }

  // Who is tested: a trait value, every covariate, and a posterior from
  // the HMM.
  std::vector<int> scored, sample;
  int skipped = 0, missingCovar = 0;
  for (int i = 0; i < N; ++i) {
    if (SkippedByHmm(run.Individual.data(), i)) {
      ++skipped;
      continue;
    }
    // Added before the trait is looked at, so the export also covers individuals without a trait
    // value.
    scored.push_back(i);
    if (std::isnan(trait.value[static_cast<std::size_t>(i)])) continue;
    bool complete = true;
    // NaN marks a missing covariate; a single one excludes the individual.
    for (double x : covar[static_cast<std::size_t>(i)]) complete = complete && !std::isnan(x);
    if (!complete) {
      ++missingCovar;
      continue;
    }
    sample.push_back(i);
  }

  std::printf("Trait          \"%s\" from %s: %s%s\n", trait.name.c_str(), traitSource.c_str(),
              trait.binary ? "binary" : "quantitative", trait.plinkCoding ? " (1 control, 2 case)" : "");
  std::printf("Individuals    %d in the data file; %zu tested\n", N, sample.size());
  if (trait.notListed > 0) std::printf("  %d not in the phenotype file\n", trait.notListed);
  if (trait.missingNA > 0) std::printf("  %d with the trait missing (NA)\n", trait.missingNA);
  if (trait.missingCode > 0) std::printf("  %d with the trait missing (-9)\n", trait.missingCode);
  if (trait.otherBinary > 0) std::printf("  %d with a phenotype other than 0 or 1\n", trait.otherBinary);
  if (missingCovar > 0) std::printf("  %d with a covariate missing\n", missingCovar);
  if (skipped > 0) std::printf("  %d left out by the HMM (USEPOPINFO and a population flag)\n", skipped);
  if (trait.minusNine > 0)
    std::printf(
        "Warning: %d values of the quantitative trait are -9 and are taken as values; write NA for a "
        "missing value.\n",
        trait.minusNine);
  if (trait.binary) {
    int cases = 0;
    for (int i : sample) cases += trait.value[static_cast<std::size_t>(i)] == 1 ? 1 : 0;
    std::printf("  %d cases, %zu controls\n", cases, sample.size() - static_cast<std::size_t>(cases));
  }
  // The lambda's string is a temporary that lives until the printf call has ended, so its c_str()
  // is still valid there.
  std::printf("Model          dosage%s%s%s\n", o.noQ ? "" : " + q", covarNames.empty() ? "" : " + ",
              [&] {
                std::string s;
                for (const std::string& n : covarNames) s += (s.empty() ? "" : " + ") + n;
                return s;
              }()
                  .c_str());

  // Local ancestry of every individual the HMM scores.
  LocalAncestry ancestry;
  const auto hmmStart = std::chrono::steady_clock::now();
  ComputeLocalAncestry(run.Model, run.Work, scored, o.exportAncestry, ancestry);
  const double hmmSeconds = Seconds(hmmStart);
  // Maps a data-file index to its ancestry column. With four individuals and index 1 left out,
  // scored is 0, 2, 3 and columnOf is 0, -1, 1, 2.
  std::vector<int> columnOf(static_cast<std::size_t>(N), -1);
  for (std::size_t c = 0; c < scored.size(); ++c) columnOf[static_cast<std::size_t>(scored[c])] = static_cast<int>(c);

  // The design and the trait of the tested individuals.
  Design d;
  d.n = static_cast<int>(sample.size());
  // Intercept, q unless it is left out, and the covariates: two covariates give k = 4 with q and 3
  // without.
  d.k = 1 + (o.noQ ? 0 : 1) + static_cast<int>(covarNames.size());
  d.X.assign(static_cast<std::size_t>(d.n) * d.k, 0.0);
  std::vector<double> y(static_cast<std::size_t>(d.n));
  std::vector<int> column(static_cast<std::size_t>(d.n));
  for (int s = 0; s < d.n; ++s) {
    const int i = sample[static_cast<std::size_t>(s)];
    int c = 0;
    // X is stored column by column, so column c starts at c * n: with 100 tested individuals, q of
    // s = 5 is entry 105. The order is intercept, q, covariates, and the names in the error
    // message below follow it.
    d.X[static_cast<std::size_t>(c++) * d.n + s] = 1.0;
    // Only the first cluster's share enters. With two clusters the other is one minus it, which
    // the intercept already makes redundant.
    if (!o.noQ) d.X[static_cast<std::size_t>(c++) * d.n + s] = run.Q[QIndex(i, 0)];
    for (double x : covar[static_cast<std::size_t>(i)]) d.X[static_cast<std::size_t>(c++) * d.n + s] = x;
    y[static_cast<std::size_t>(s)] = trait.value[static_cast<std::size_t>(i)];
    // Never -1, because everyone in sample was put into scored first.
    column[static_cast<std::size_t>(s)] = columnOf[static_cast<std::size_t>(i)];
  }
  std::vector<LocusTest> tests;
  std::string problem;
  const auto testStart = std::chrono::steady_clock::now();
  int notConverged = 0;
  // Both scans reach an individual's dosage through column, since ancestry has a column for each
  // scored individual and not just for the tested ones.
  const bool ok = trait.binary ? LogisticScan(d, y, ancestry, column, o.refitLevel, tests, notConverged, problem, &pool)
                               : LinearScan(d, y, ancestry, column, tests, problem, &pool);
  if (!ok) {
    std::string names = "intercept";
    if (!o.noQ) names += ", q";
    for (const std::string& n : covarNames) names += ", " + n;
    Fail("cannot test \"" + trait.name + "\": " + problem + " (columns: " + names + ").");
  }

  const double testSeconds = Seconds(testStart);

  // Null replicates of the whole scan, for genome-wide significance.
  NullReplicates nulls;
  const auto nullStart = std::chrono::steady_clock::now();
  if (o.replicates > 0) {
    std::printf("Simulating %d null replicates of the scan ...\n", o.replicates);
    // Shows the message before the long computation even when standard output is buffered.
    std::fflush(stdout);
    // The replicates reuse the design and trait of the real scan and take sample, not scored, so
    // they cover the same individuals as the tests.
    if (!RunNullReplicates(run.Model, run.Work, sample, d, y, trait.binary, o.replicates, o.seed, 0, nulls, problem))
      Fail("cannot test a null replicate of \"" + trait.name + "\": " + problem + ".");
  }
  const double nullSeconds = Seconds(nullStart);
  // Also called without replicates, on empty extremes; the result is used only where replicates
  // were requested.
  const GenomeWide gw = SummariseReplicates(nulls.extremes);

  // Marker places and the table.
  const std::string markers = !o.markers.empty() ? o.markers : (Exists("markers.tsv") ? "markers.tsv" : "");
  std::vector<std::string> names(static_cast<std::size_t>(L));
  for (int j = 0; j < L; ++j)
    names[static_cast<std::size_t>(j)] = MARKERNAMES != 0 ? run.MarkerNames[static_cast<std::size_t>(j)] : "";
  MarkerPlaces places;
  if (!markers.empty()) places = ReadMarkerTable(markers, names);
  const std::string outName = OUTFILE + "_assoc.tsv";
  // The null pointer tells the writer that there are no genome-wide results to add.
  if (!WriteAssocTable(outName, names, places, trait.binary, tests, o.replicates > 0 ? &gw : nullptr, problem))
    Fail(problem + ".");
  const char* statName = trait.binary ? "score_z" : "t";
  const std::string extremesName = OUTFILE + "_assoc_extremes.tsv";
  if (o.replicates > 0 && !WriteExtremesTable(extremesName, names, statName, nulls.extremes, nulls.locus, problem))
    Fail(problem + ".");
  const std::string exportPrefix = OUTFILE + "_ancestry";
  if (o.exportAncestry) {
    // SampleNames covers the whole data file. Picking by scored puts the names in the order of the
    // ancestry columns, which both export files rely on.
    const std::vector<std::string> all = SampleNames(labels, samples);
    std::vector<std::string> sampleNames;
    for (int i : scored) sampleNames.push_back(all[static_cast<std::size_t>(i)]);
    std::vector<ExportSite> sites(static_cast<std::size_t>(L));
    int group = 0;
    for (int j = 0; j < L; ++j) {
      ExportSite& site = sites[static_cast<std::size_t>(j)];
      const std::size_t u = static_cast<std::size_t>(j);
      // A negative map distance marks the start of a linkage group: -1, 2, 3, -1, 5 gives groups
      // 1, 1, 1, 2, 2. The first locus opens group 1 whatever its distance.
      if (j == 0 || run.MapDistances[u] < 0) ++group;
      site.id = names[u].empty() ? "locus" + std::to_string(j + 1) : names[u];
      if (places.present) {
        site.chrom = places.chrom[u];
        site.pos = std::atoll(places.pos[u].c_str());
        site.id = places.marker[u];
        // Empty alleles get placeholders, as the VCF columns can't be left blank: N for an unknown
        // reference base, a dot for no alternative.
        site.ref = places.allele1[u].empty() ? "N" : places.allele1[u];
        site.alt = places.allele2[u].empty() ? "." : places.allele2[u];
      } else {
        // Linkage group and locus number stand in for chromosome and position.
        site.chrom = std::to_string(group);
        site.pos = j + 1;
        site.ref = "N";
        site.alt = ".";
      }
    }
    if (!ExportAncestry(exportPrefix, ancestry, PHASED != 0, o.exportBcf, sampleNames, sites, problem))
      Fail(problem + ".");
  }

  int tested = 0, refitted = 0;
  std::vector<int> order;
  for (int j = 0; j < L; ++j) {
    const LocusTest& t = tests[static_cast<std::size_t>(j)];
    const double p = trait.binary ? t.scoreP : t.p;
    // NaN marks a locus without a test. It must stay out of order, because comparisons with NaN
    // would break the ordering that the sort requires.
    if (std::isnan(p)) continue;
    ++tested;
    // A likelihood-ratio p-value exists only where the full model was fitted, so its presence
    // counts the refits.
    if (trait.binary && !std::isnan(t.lrtP)) ++refitted;
    order.push_back(j);
  }
  // The score p-value ranks a binary trait because every tested locus has one, while the full fit
  // covers only some loci.
  auto pOf = [&](int j) {
    const LocusTest& t = tests[static_cast<std::size_t>(j)];
    return trait.binary ? t.scoreP : t.p;
  };
  // Stable, so loci with equal p-values keep their data-file order and the summary doesn't vary
  // between runs.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pOf(a) < pOf(b); });
  std::printf("Loci           %d; %d tested (%d explained by the model alone: no ancestry information)\n", L, tested,
              L - tested);
  if (trait.binary)
    std::printf("Full fits      %d loci with score p <= %g%s\n", refitted, o.refitLevel,
                notConverged > 0 ? (", " + std::to_string(notConverged) + " more did not converge").c_str() : "");
  std::printf("Smallest p     ");
  // Prints fewer than five when fewer loci were tested, and nothing after the heading when there
  // are none.
  for (std::size_t r = 0; r < std::min<std::size_t>(5, order.size()); ++r) {
    const int j = order[r];
    const std::string& name = names[static_cast<std::size_t>(j)];
    std::printf("%s%s %.3g", r ? ", " : "", name.empty() ? ("locus " + std::to_string(j + 1)).c_str() : name.c_str(),
                pOf(j));
  }
  std::printf("\n");
  if (o.replicates > 0) {
    const char* stat = trait.binary ? "|score z|" : "|t|";
    std::printf("Replicates     %d null replicates (seed %u); the largest %s of each in \"%s\"\n", o.replicates, o.seed,
                stat, extremesName.c_str());
    long above = 0, aboveFit = 0;
    for (int j : order) {
      const LocusTest& t = tests[static_cast<std::size_t>(j)];
      const double v = std::fabs(trait.binary ? t.scoreZ : t.stat);
      // The thresholds apply to the absolute statistic, and equality counts: at a threshold of 3.2
      // a z of -3.4 is included and 3.1 is not.
      above += v >= gw.threshold5 ? 1 : 0;
      // fit5 is compared only when the Gumbel fit succeeded.
      aboveFit += gw.fit.ok && v >= gw.fit5 ? 1 : 0;
    }
    // The bracket opened here is closed by one of the two branches below, so the three format
    // strings must be changed together.
    std::printf("Genome-wide    5%% threshold %s %.3f (empirical", stat, gw.threshold5);
    if (gw.fit.ok)
      std::printf("), %.3f +- %.3f (Gumbel fit to -ln p, location %.3f, scale %.3f)\n", gw.fit5, gw.fit5Se,
                  gw.fit.location, gw.fit.scale);
    else
      std::printf("; no Gumbel fit: %s)\n", gw.fit.why.c_str());
    std::printf("               loci at or above it: %ld (empirical)", above);
    if (gw.fit.ok) std::printf(", %ld (fitted)", aboveFit);
    std::printf("\n");
    if (!order.empty()) {
      // order is sorted by p-value, so its first entry is the strongest locus.
      const int j = order[0];
      const LocusTest& t = tests[static_cast<std::size_t>(j)];
      // v keeps its sign for the genome-wide p-value functions; only the printed figure is made
      // absolute.
      const double v = trait.binary ? t.scoreZ : t.stat;
      const std::string& name = names[static_cast<std::size_t>(j)];
      std::printf("               strongest %s, %s %.3f: genome-wide p %.4g (empirical)",
                  name.empty() ? ("locus " + std::to_string(j + 1)).c_str() : name.c_str(), stat, std::fabs(v),
                  GenomeWideP(gw, v));
      if (gw.fit.ok) std::printf(", %.3g (fitted)", GenomeWideFitP(gw, v));
      std::printf("\n");
    }
  }
  std::printf("Threads        %d\n", threads);
  if (o.replicates > 0)
    std::printf("Time           %.2f s (local ancestry %.2f s, tests %.2f s, null replicates %.2f s)\n", Seconds(start),
                hmmSeconds, testSeconds, nullSeconds);
  else
    std::printf("Time           %.2f s (local ancestry %.2f s, tests %.2f s)\n", Seconds(start), hmmSeconds,
                testSeconds);
  // Lists just the files this run wrote, so its conditions must mirror those of the writing steps
  // above.
  std::string written = "\"" + outName + "\"";
  if (o.replicates > 0) written += ", \"" + extremesName + "\"";
  if (o.exportAncestry)
    written += ", \"" + exportPrefix + ".tsv.gz\", \"" + exportPrefix + (o.exportBcf ? ".bcf\"" : ".vcf.gz\"");
  std::printf("Wrote %s.\n", written.c_str());
  return 0;
}

}  // namespace

// Memory that runs out ends the tool with a message and status 1, never an
// abort; the result table is never left half-written.
int main(int argc, char** argv) {
  try {
    // The empty handlers fall through to the shared message below. length_error is included
    // because a vector or string throws it when asked for more than its maximum size; other
    // exceptions aren't caught here.
    return RunAssoc(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "vendalor-assoc: not enough memory to go on; nothing more was written.\n");
  return 1;
}
