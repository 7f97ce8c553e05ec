// vendalor-fit: fits the estimates a scan needs from the genotypes of the data
// file and writes them as the clustering result file DATAFILE + "_f".
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "datain/datain.h"
#include "engine/workers.h"
#include "fit/fit.h"
#include "fit/fit_imports.h"
#include "fit/fit_load.h"
#include "params/params.h"
#include "vendalor/driver.h"

namespace {

// Runs the whole fit from the command line to the result files. ParseOptions keeps the fit's own
// options and passes the other words on to LoadFitData; RunFit then marks the references and gets
// q and the frequencies either from ADMIXTURE files or from the EM fit. The jump rate is given or
// estimated on the rounded values, and may lead to a refit under the linkage model. The checks on
// references, genotypes and convergence come before WriteFileSet, so a run refused by them writes
// no result files and ends with status 1.
struct FitOptions {
  // Kept apart from r because 0 is a jump rate that may be given.
  bool rGiven = false;
  double r = 0;
  EmSettings em;
  bool maxIterGiven = false;
  bool acceptUnconverged = false;
  bool swap = false;
  bool referenceFrequencies = false;
  double admixedWeight = kAdmixedWeight;
  const char* threads = nullptr;  // --threads, as the program reads it
  // An empty name means the option was not given. markers has a default, so it takes no part in
  // the check that the ADMIXTURE options go together.
  std::string qFile, admixtureQ, admixtureP, bim, markers = "markers.tsv";
};

// The defaults shown come from the constants the fit uses; the three arguments must stay in the
// order of their placeholders in the text: tolerance, cycles, weight.
void PrintUsage() {
  std::printf(
      "Usage: vendalor-fit [-m MAINPARAMS] [-e EXTRAPARAMS] [-i DATAFILE] [-K 2] [-L NUMLOCI]\n"
      "                    [-N NUMINDS] [-H PHASED] [options]\n"
      "\n"
      "Estimates, from the genotypes of the data file, what a scan needs: each\n"
      "individual's share q of ancestry from cluster 1, the allele frequencies of\n"
      "both clusters and the jump rate r; writes them as DATAFILE_f, which vendalor\n"
      "then converts and loads, and as DATAFILE_fit_q.tsv and DATAFILE_fit_freqs.tsv.\n"
      "Individuals with population code 2 are fixed at q = 1 (cluster 1), code 1 at\n"
      "q = 0; without them cluster 1 is the cluster with the smaller mean q.\n"
      "\n"
      "Options:\n"
      "  --r R                  fix the jump rate instead of estimating it\n"
      "  --tol X                stop when a cycle raises the log-likelihood by less than X\n"
      "                         (default %g; 0 runs every cycle up to --max-iter)\n"
      "  --max-iter N           at most N accelerated cycles (default %d); with this option\n"
      "                         an unconverged fit is still written\n"
      "  --accept-unconverged   write the estimates even if the fit did not converge\n"
      "  --q FILE               take q from FILE (sample ID and q per line) and fit only\n"
      "                         the frequencies and r\n"
      "  --admixture-q FILE.Q   take q and the frequencies from a two-cluster ADMIXTURE run\n"
      "  --admixture-p FILE.P     (with --bim FILE.bim; markers and alleles are matched\n"
      "  --bim FILE.bim           through --markers, default markers.tsv)\n"
      "  --markers FILE         the marker table written by vendalor-import\n"
      "  --reference-frequencies  estimate the frequencies from the reference individuals\n"
      "                         alone (the others then inform q only)\n"
      "  --admixed-weight W     weight of an admixed copy against a reference copy in the\n"
      "                         allele counts of the linkage refit (default %g)\n"
      "  --swap                 swap the imported clusters (when no reference individuals)\n"
      "  --threads N            threads to run on (wins over VENDALOR_THREADS)\n"
      "  --help, -h, --version\n"
      "Threads: as for vendalor, every CPU the process may use unless --threads or\n"
      "VENDALOR_THREADS says otherwise; the output is the same for any number.\n",
      EmSettings().tolerance, EmSettings().maxCycles, kAdmixedWeight);
}

[[noreturn]] void Usage(const std::string& text) {
  std::fprintf(stderr, "vendalor-fit: %s (see --help).\n", text.c_str());
  std::exit(1);
}

// Accepts text only if strtod uses all of it and the result is finite: "5x" and "1e999" are
// refused, "1e3" is 1000.
bool ParseReal(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

// Takes the fit's own options out of argv; the rest goes to the program's
// command-line reader.
std::vector<char*> ParseOptions(int argc, char** argv, FitOptions& o) {
  // rest takes the shape of an argv: the program name stays first and the words passed on keep
  // their order.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Words without two leading dashes pass through untouched, so "-i" and its file name both land
    // in rest.
    if (word.rfind("--", 0) != 0) {
      rest.push_back(argv[i]);
      continue;
    }
    // Options without a value are dealt with first; past the check further down, an option takes
    // the next word as its value.
    if (word == "--accept-unconverged") {
      o.acceptUnconverged = true;
      continue;
    }
    if (word == "--swap") {
      o.swap = true;
      continue;
    }
    if (word == "--reference-frequencies") {
      o.referenceFrequencies = true;
      continue;
    }
    if (i + 1 >= argc) Usage("option " + word + " needs a value");
    const char* value = argv[++i];
    double x = 0;
    if (word == "--r") {
      if (!ParseReal(value, x) || x < 0) Usage("--r needs a jump rate >= 0, not \"" + std::string(value) + "\"");
      o.rGiven = true;
      o.r = x;
    } else if (word == "--admixed-weight") {
      if (!ParseReal(value, x) || x < 0 || x > 1)
        Usage("--admixed-weight needs a number from 0 to 1, not \"" + std::string(value) + "\"");
      o.admixedWeight = x;
    } else if (word == "--threads") {
      o.threads = value;
    } else if (word == "--tol") {
      if (!ParseReal(value, x) || x < 0) Usage("--tol needs a number >= 0, not \"" + std::string(value) + "\"");
      o.em.tolerance = x;
    } else if (word == "--max-iter") {
      // The bounds are tested before the cast, and 100000000 fits an int. 1e3 is taken as 1000,
      // while 2.5 is refused.
      if (!ParseReal(value, x) || x < 1 || x > 1e8 || x != std::floor(x))
        Usage("--max-iter needs a whole number from 1 to 100000000, not \"" + std::string(value) + "\"");
      o.em.maxCycles = static_cast<int>(x);
      o.maxIterGiven = true;
    } else if (word == "--q") {
      o.qFile = value;
    } else if (word == "--admixture-q") {
      o.admixtureQ = value;
    } else if (word == "--admixture-p") {
      o.admixtureP = value;
    } else if (word == "--bim") {
      o.bim = value;
    } else if (word == "--markers") {
      o.markers = value;
    } else {
      Usage("unknown option " + word);
    }
  }
  const bool anyAdmixture = !o.admixtureQ.empty() || !o.admixtureP.empty() || !o.bim.empty();
  if (anyAdmixture && (o.admixtureQ.empty() || o.admixtureP.empty() || o.bim.empty()))
    Usage("--admixture-q, --admixture-p and --bim go together");
  if (anyAdmixture && !o.qFile.empty()) Usage("--q and --admixture-q exclude each other");
  // An argv ends in a null pointer, so rest does too, and RunFit leaves it out of the count. With
  // "-K 2 --r 5", rest holds the program name, -K, 2 and the null, and the count passed on is 3.
  rest.push_back(nullptr);
  return rest;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

namespace {

int RunFit(int argc, char** argv) {
  // These are looked for before any parsing, so that they work next to an incomplete or unknown
  // option; the first one found wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vendalor-fit %s\n", kVersionText);
      return 0;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  FitOptions o;
  std::vector<char*> rest = ParseOptions(argc, argv, o);
  o.em.verbose = true;
  const int threads = ThreadSetting(o.threads);

  FitData d;
  // The data file is read on the fit's threads, as the program reads it.
  SetDataReading(DataReading{threads});
  LoadFitData(static_cast<int>(rest.size()) - 1, rest.data(), d);
  std::printf("\n");

  int ones = 0, twos = 0;
  MarkReferences(d, POPDATA != 0, ones, twos);
  // Stops when exactly one group is present: 5 individuals with code 2 and 0 with code 1 end the
  // run, while 0 and 0 mean a fit without references.
  if ((ones > 0) != (twos > 0)) {
    std::fprintf(stderr,
                 "vendalor-fit: the data file \"%s\" has %d reference individuals with population code %d but none "
                 "with code %d. Reference individuals fix cluster 1 (code 2, q = 1) and the other cluster (code 1, "
                 "q = 0): give references of both, or give the admixed individuals another code (e.g. 3) to fit "
                 "without references.\n",
                 DATAFILE.c_str(), ones + twos, twos > 0 ? 2 : 1, twos > 0 ? 1 : 2);
    return 1;
  }
  const bool supervised = ones > 0;
  if (o.referenceFrequencies && !supervised) {
    std::fprintf(stderr,
                 "vendalor-fit: --reference-frequencies needs reference individuals (population codes 1 and 2) "
                 "in the data file \"%s\".\n",
                 DATAFILE.c_str());
    return 1;
  }
  d.referenceFrequencies = o.referenceFrequencies;
  d.admixedWeight = o.admixedWeight;
  // This runs before any import, while the q of admixed individuals is not yet fixed, so one
  // without genotypes is refused even when its q would come from a file.
  for (int i = 0; i < d.numInds; ++i)
    if (!d.Fixed[static_cast<std::size_t>(i)] && d.Observed[static_cast<std::size_t>(i)] == 0) {
      const std::string& label = d.Labels[static_cast<std::size_t>(i)];
      std::fprintf(stderr,
                   "vendalor-fit: individual %d%s%s%s of \"%s\" has no observed genotype, so its q cannot be "
                   "estimated. Remove it from the data file (and NUMINDS), or give it population code 1 or 2 if it "
                   "is a reference individual.\n",
                   i + 1, label.empty() ? "" : " (\"", label.c_str(), label.empty() ? "" : "\")", DATAFILE.c_str());
      return 1;
    }
  int oneAllele = 0, noAllele = 0;
  for (int n : d.NumAlleles) {
    oneAllele += n == 1 ? 1 : 0;
    noAllele += n == 0 ? 1 : 0;
  }

  WorkerPool pool(threads);
  FitModel m;
  EmResult em;
  double fitSeconds = 0;
  // ParseOptions has made sure that the three ADMIXTURE files come together, so testing one name
  // is enough.
  const bool fitted = o.admixtureQ.empty();
  if (!fitted) {
    ImportAdmixture(d, o.admixtureQ, o.admixtureP, o.bim, o.markers, m);
    // References outrank --swap: when there are any, they alone decide which cluster is cluster 1.
    if (supervised)
      OrientByReferences(d, m);
    else if (o.swap)
      SwapClusters(m);
  } else {
    if (!o.qFile.empty()) {
      // ImportQ writes m.Q by index, so the vector needs its full size first.
      m.Q.assign(static_cast<std::size_t>(d.numInds), 0.5);
      ImportQ(d, o.qFile, m);
      // Without references ImportQ has fixed every individual, so turning the whole vector turns
      // the imported q, 0.3 to 0.7. With references it would also turn their own 0 and 1.
      if (!supervised && o.swap)
        for (double& q : d.FixedQ) q = 1.0 - q;
    }
    StartModel(d, m, supervised, &pool);
    const auto fitStart = std::chrono::steady_clock::now();
    em = FitFrequencyModel(d, m, o.em, &pool);
    fitSeconds = Seconds(fitStart);
    // Without references the two clusters are interchangeable, so the smaller mean decides: 0.62
    // leads to a swap and is reported as 0.38. With q from a file, that file has settled which
    // cluster is which.
    if (!supervised && o.qFile.empty()) {
      // Which cluster is cluster 1: the one with the smaller mean q.
      double mean = 0;
      for (double q : m.Q) mean += q;
      mean /= d.numInds;
      if (mean > 0.5) {
        SwapClusters(m);
        mean = 1.0 - mean;
      }
      std::printf("No reference individuals: cluster 1 is the cluster with the smaller mean q (%.4f).\n", mean);
    }
  }

  // em is filled only by the fit, so fitted is tested first. The message goes out in either case;
  // giving --max-iter or --accept-unconverged lets the run go on to the files.
  if (fitted && !em.converged) {
    std::fprintf(stderr,
                 "vendalor-fit: the fit did not converge in %d cycles (the last cycle changed the log-likelihood "
                 "by more than %g).%s\n",
                 em.cycles, o.em.tolerance,
                 o.maxIterGiven || o.acceptUnconverged ? " The estimates are written all the same."
                                                       : " Nothing was written; raise --max-iter, or give "
                                                         "--accept-unconverged to write the estimates as they are.");
    if (!o.maxIterGiven && !o.acceptUnconverged) return 1;
  }

  // r is estimated under the values exactly as the scan will load them.
  WrittenModel w;
  // The rate is estimated on loaded, which is rebuilt from the rounded w; the linkage refit
  // further down works on m instead.
  RoundForWriting(d, m, w);
  FitModel loaded;
  ModelFromWritten(d, w, loaded);
  RateResult rate;
  // With --r only the r field is set and the others keep their RateResult defaults, so the summary
  // tests rGiven before it looks at them.
  if (o.rGiven) {
    rate.r = o.r;
  } else {
    rate = EstimateRate(d, loaded, &pool);
  }
  // With phased copies and a jump rate that matters, the scan's HMM follows
  // each copy along the chromosome: q and the frequencies are refitted under
  // it (q only where it is estimated here, not taken from a file). Its
  // posterior ancestry estimates the share of the genome from cluster 1 more
  // closely than the frequency model, and its frequencies do not take up a
  // locus's chance departure of ancestry, which would shrink the scan's
  // statistics.
  LinkageResult linkage;
  // Imported ADMIXTURE frequencies are not refitted, nor is anything when r is 0, whether given or
  // estimated.
  const bool linked = fitted && rate.identifiable && rate.r > 0;
  if (linked) {
    linkage = FitLinkageModel(d, m, rate.r, kLinkageCycles, -std::numeric_limits<double>::infinity(), &pool);
    // w still holds the values from before the refit, so it is filled again. r is not estimated a
    // second time: the result file gets the rate the refit was run with.
    RoundForWriting(d, m, w);
  }

  const std::string resultName = DATAFILE + "_f";
  std::string title = "Estimates of the two-population model fitted by vendalor-fit";
  // The three texts are built from w, so they carry the same rounded values, and they go out in
  // one call whose returned text is empty on success.
  const std::string problem = WriteFileSet({{resultName, ResultFileText(d, w, rate.r, title)},
                                            {DATAFILE + "_fit_q.tsv", IndividualTable(d, w, LABEL != 0, POPDATA != 0)},
                                            {DATAFILE + "_fit_freqs.tsv", FrequencyTable(d, w)}});
  if (!problem.empty()) {
    std::fprintf(stderr, "vendalor-fit: %s.\n", problem.c_str());
    return 1;
  }

  std::printf("Individuals    %d (%d reference individuals: %d with code 2 at q = 1, %d with code 1 at q = 0)\n",
              d.numInds, ones + twos, twos, ones);
  std::printf("Loci           %d (%d with one observed allele, %d with none)\n", d.numLoci, oneAllele, noAllele);
  if (fitted) {
    std::printf("Fit            %s after %d cycles (%d passes over the data, %.2f s); log-likelihood %.4f\n",
                em.converged ? "converged" : "NOT converged", em.cycles, em.passes, fitSeconds, em.logLikelihood);
  } else {
    std::printf("Fit            q and frequencies imported from \"%s\" and \"%s\"\n", o.admixtureQ.c_str(),
                o.admixtureP.c_str());
  }
  if (linked)
    std::printf("Linkage fit    %s by %d EM cycles of the HMM given r (%d HMM passes); log-likelihood %.4f\n",
                o.qFile.empty() ? "q and frequencies" : "frequencies", linkage.cycles, 2 * linkage.cycles,
                linkage.logLikelihood);
  // The order of the tests matters: the interval and the pass count belong to an estimated rate
  // only, and a high that is not above 0 means there is no interval to print.
  if (o.rGiven) {
    std::printf("Jump rate r    %.6f (given)\n", rate.r);
  } else if (!rate.identifiable) {
    std::printf(
        "Jump rate r    %.6f: no positive map distance, so r has no effect on the scan and cannot be "
        "estimated\n",
        rate.r);
  } else if (rate.high > 0) {
    std::printf("Jump rate r    %.6f (95%% interval %.4f to %.4f; %d HMM passes)\n", rate.r, rate.low, rate.high,
                rate.passes);
  } else {
    std::printf("Jump rate r    %.6f (no interval: flat likelihood; %d HMM passes)\n", rate.r, rate.passes);
  }
  std::printf("Threads        %d\n", threads);
  std::printf("Time           %.2f s\n", Seconds(start));
  std::printf("Wrote \"%s\", \"%s_fit_q.tsv\" and \"%s_fit_freqs.tsv\".\n", resultName.c_str(), DATAFILE.c_str(),
              DATAFILE.c_str());
  return 0;
}

}  // namespace

// Memory that runs out ends the tool with a message and status 1, never an
// abort; no result file is left half-written.
int main(int argc, char** argv) {
  // The empty handlers fall through to the message below, so both exceptions end alike;
  // length_error comes from a container asked for more elements than it can ever hold.
  try {
    return RunFit(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "vendalor-fit: not enough memory to go on; nothing more was written.\n");
  return 1;
}
