#include "sim/sim.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <system_error>

#include "base/fields.h"
#include "common/format.h"

namespace {

constexpr int kMissingCode = -9;
// Population code of an admixed individual in the data file.
constexpr int kAdmixedCode = 3;
// Every allele keeps at least this frequency in each population, so that no
// observed allele is impossible under both ancestries.
constexpr double kMinFrequency = 0.01;
// Concentrations of the population frequencies around the shared ones:
// strongly informative markers differ a lot between the two populations,
// weakly informative ones little.
constexpr double kStrongConcentration = 1.5;
constexpr double kWeakConcentration = 8.0;
// The rejection sampling of cases gives up after this many draws per case.
constexpr long kAttemptsPerCase = 20000;
// Individuals times loci of a VCF, whose records run across the
// individuals: its sample is held in memory whole.
constexpr long long kMaxGenotypes = 500000000;

// Loci of each linkage group: as even a share as possible, the first groups
// taking one more.
std::vector<int> GroupSizes(int loci, int groups) {
  std::vector<int> sizes(static_cast<std::size_t>(groups), loci / groups);
  for (int g = 0; g < loci % groups; ++g) ++sizes[static_cast<std::size_t>(g)];
  return sizes;
}

// Marker map: names, distances with a negative one at the first marker of
// each group, and positions within the group. Gaps vary around the even
// spacing and add up to the group length.
void DrawMap(const SimOptions& o, std::mt19937_64& engine, SimSample& s) {
  const int64_t lengthMicro = std::llround(o.groupLength * kMillion);
  int locus = 0;
  std::vector<int> sizes = GroupSizes(o.loci, o.groups);
  for (int g = 0; g < o.groups; ++g) {
    const int n = sizes[static_cast<std::size_t>(g)];
    std::vector<double> weights(static_cast<std::size_t>(std::max(n - 1, 0)));
    for (double& w : weights) w = 0.5 + Uniform01(engine);
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    int64_t position = 0;
    for (int k = 0; k < n; ++k, ++locus) {
      int64_t distance = -kMillion;
      if (k > 0) {
        distance = std::max<int64_t>(1, std::llround(lengthMicro * weights[static_cast<std::size_t>(k - 1)] / total));
        position += distance;
      }
      s.MarkerNames[static_cast<std::size_t>(locus)] = Format("M%d", locus + 1);
      s.DistanceMicro[static_cast<std::size_t>(locus)] = distance;
      s.Group[static_cast<std::size_t>(locus)] = g + 1;
      s.PositionMicro[static_cast<std::size_t>(locus)] = position;
    }
  }
}

// Frequencies of one population around the shared ones, with the floor.
std::vector<double> PopulationFrequencies(std::mt19937_64& engine, const std::vector<double>& shared,
                                          double concentration) {
  std::vector<double> w(shared.size());
  double total = 0.0;
  for (std::size_t a = 0; a < w.size(); ++a) {
    w[a] = GammaDraw(engine, concentration * shared[a]);
    total += w[a];
  }
  for (double& x : w) x = std::max(total > 0.0 ? x / total : 1.0 / static_cast<double>(w.size()), kMinFrequency);
  return w;
}

void DrawFrequencies(const SimOptions& o, std::mt19937_64& engine, SimSample& s) {
  const std::vector<double> flat(static_cast<std::size_t>(o.alleles), 2.0);
  for (int l = 0; l < o.loci; ++l) {
    std::vector<double> shared(flat.size());
    double total = 0.0;
    for (std::size_t a = 0; a < shared.size(); ++a) total += (shared[a] = GammaDraw(engine, flat[a]));
    for (double& x : shared) x /= total;
    const double concentration = Uniform01(engine) < o.informative ? kStrongConcentration : kWeakConcentration;
    for (int pop = 0; pop < 2; ++pop) {
      std::vector<int64_t> micro = FrequenciesInMillionths(PopulationFrequencies(engine, shared, concentration));
      for (int a = 0; a < o.alleles; ++a) s.TrueFreqs[FreqIndex(l, pop, a)] = micro[static_cast<std::size_t>(a)];
    }
  }
}

// Probability (in [0, 1]) that ancestry is kept from the previous marker:
// 0 at the first marker of a group.
std::vector<double> KeepProbabilities(const SimOptions& o, const SimSample& s) {
  std::vector<double> keep(static_cast<std::size_t>(s.numLoci), 0.0);
  for (int l = 0; l < s.numLoci; ++l) {
    const int64_t d = s.DistanceMicro[static_cast<std::size_t>(l)];
    if (d >= 0) keep[static_cast<std::size_t>(l)] = std::exp(-o.jumpRate * (static_cast<double>(d) / kMillion));
  }
  return keep;
}

// Ancestry of one copy at loci [from, to): the jump process with the
// individual's admixture proportion q (of population index 0). At the first
// marker of a group the ancestry is drawn afresh from q.
void DrawAncestry(std::mt19937_64& engine, const std::vector<double>& keep, double q, int8_t* ancestry, int from,
                  int to) {
  for (int l = from; l < to; ++l) {
    const double e = keep[static_cast<std::size_t>(l)];
    double p0 = q;
    if (e > 0.0) p0 = ancestry[l - 1] == 0 ? e + (1.0 - e) * q : (1.0 - e) * q;
    ancestry[l] = Uniform01(engine) < p0 ? 0 : 1;
  }
}

// Ancestry of both copies of one individual; for a case, individuals are
// drawn until one is accepted with probability proportional to its risk. The
// risk only depends on the ancestry up to the last risk locus of each group,
// so only that part is drawn before the decision.
bool DrawIndividual(const SimOptions& o, std::mt19937_64& engine, const std::vector<double>& keep,
                    const std::vector<int>& riskLoci, const std::vector<int>& prefixEnd,
                    const std::vector<int>& groupStart, bool isCase, int64_t& qMicro, int8_t* copies, long& attempts) {
  const int L = static_cast<int>(keep.size());
  const double a = o.meanAdmixture * o.concentration;
  const double b = (1.0 - o.meanAdmixture) * o.concentration;
  const double ratio = o.riskRatio;
  const double maxLog = ratio > 1.0 ? 2.0 * static_cast<double>(riskLoci.size()) * std::log(ratio) : 0.0;
  const long limit = kAttemptsPerCase * std::max(o.cases, 1);
  for (;;) {
    qMicro = std::llround(BetaDraw(engine, a, b) * kMillion);
    const double q = static_cast<double>(qMicro) / kMillion;
    if (!isCase) {
      for (int c = 0; c < 2; ++c) DrawAncestry(engine, keep, q, copies + c * L, 0, L);
      return true;
    }
    if (++attempts > limit) return false;
    for (int c = 0; c < 2; ++c)
      for (std::size_t g = 0; g < groupStart.size(); ++g)
        DrawAncestry(engine, keep, q, copies + c * L, groupStart[g], prefixEnd[g]);
    int fromRiskPop = 0;
    for (int l : riskLoci)
      for (int c = 0; c < 2; ++c) fromRiskPop += copies[c * L + l] == o.riskPop ? 1 : 0;
    const double accept = std::exp(static_cast<double>(fromRiskPop) * std::log(ratio) - maxLog);
    if (Uniform01(engine) < accept) break;
  }
  for (int c = 0; c < 2; ++c)
    for (std::size_t g = 0; g < groupStart.size(); ++g) {
      const int end = g + 1 < groupStart.size() ? groupStart[g + 1] : L;
      DrawAncestry(engine, keep, static_cast<double>(qMicro) / kMillion, copies + c * L, prefixEnd[g], end);
    }
  return true;
}

// An allele code 1..k from the frequencies in millionths.
int DrawAllele(std::mt19937_64& engine, const int64_t* micro, int k) {
  const int64_t u = static_cast<int64_t>(Uniform01(engine) * kMillion);
  int64_t cumulative = 0;
  for (int a = 0; a < k; ++a) {
    cumulative += micro[a];
    if (u < cumulative) return a + 1;
  }
  return k;
}

// Allele order of every locus by first appearance, individual by individual
// and row by row, which is how the program indexes alleles: the codes of
// one individual's rows (row, locus) at loci [from, to) added after those
// of the individuals before.
void NoteAppearance(SimSample& s, const int8_t* rows, int from, int to) {
  for (int row = 0; row < 2; ++row)
    for (int l = from; l < to; ++l) {
      const int code = rows[static_cast<std::size_t>(row) * s.numLoci + l];
      if (code == kMissingCode) continue;
      int* order = &s.AlleleOrder[static_cast<std::size_t>(l) * kAlleleSlots];
      int& n = s.NumAlleles[static_cast<std::size_t>(l)];
      if (std::find(order, order + n, code) == order + n) order[n++] = code;
    }
}

// The estimates the result file carries for the alleles present, in their
// first-appearance order: the true frequencies, or frequencies counted in a
// reference sample of each population (with half a count added to every
// allele, so that no observed allele gets frequency 0).
void Estimates(const SimOptions& o, std::mt19937_64& engine, SimSample& s) {
  s.EstFreqs.assign(static_cast<std::size_t>(s.numLoci) * 2 * kAlleleSlots, 0);
  for (int l = 0; l < s.numLoci; ++l) {
    const int n = s.NumAlleles[static_cast<std::size_t>(l)];
    const int* order = &s.AlleleOrder[static_cast<std::size_t>(l) * kAlleleSlots];
    for (int pop = 0; pop < 2; ++pop) {
      const int64_t* truth = &s.TrueFreqs[FreqIndex(l, pop, 0)];
      std::vector<double> weights(static_cast<std::size_t>(n));
      if (o.referenceSize > 0) {
        std::vector<double> counts(static_cast<std::size_t>(o.alleles), 0.5);
        for (int c = 0; c < 2 * o.referenceSize; ++c)
          counts[static_cast<std::size_t>(DrawAllele(engine, truth, o.alleles) - 1)] += 1.0;
        for (int a = 0; a < n; ++a)
          weights[static_cast<std::size_t>(a)] = counts[static_cast<std::size_t>(order[a] - 1)];
      } else {
        for (int a = 0; a < n; ++a) weights[static_cast<std::size_t>(a)] = static_cast<double>(truth[order[a] - 1]);
      }
      std::vector<int64_t> micro = FrequenciesInMillionths(weights);
      for (int a = 0; a < n; ++a) s.EstFreqs[FreqIndex(l, pop, a)] = micro[static_cast<std::size_t>(a)];
    }
  }
}

// The longest name of the VCF file.
constexpr std::size_t kMaxVcfFileName = 200;

bool ValidName(const std::string& name, std::size_t limit) {
  if (name.empty() || name.size() > limit || name[0] == '-' || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

void AppendInt(std::string& out, int value) {
  if (value >= 0 && value <= 9) {
    out += static_cast<char>('0' + value);
    return;
  }
  char buffer[16];
  int n = std::snprintf(buffer, sizeof buffer, "%d", value);
  out.append(buffer, static_cast<std::size_t>(n));
}

std::string Define(const char* key, const std::string& value) {
  return std::string("#define ") + key + " " + value + "\n";
}
std::string Define(const char* key, long long value) { return Define(key, std::to_string(value)); }

std::string MainParams(const SimOptions& o, const SimSample& s) {
  std::string t;
  t += "// Written by vendalor-sim";
  if (!o.commandLine.empty()) {
    std::string command = o.commandLine;
    // A "#" would start a directive.
    std::replace(command.begin(), command.end(), '#', '?');
    std::replace(command.begin(), command.end(), '\n', ' ');
    t += ":\n//   " + command;
  }
  t += "\n\n";
  t += Define("INFILE", o.dataFile);
  t += Define("OUTFILE", o.outFile);
  t += Define("NUMINDS", s.numInds);
  t += Define("NUMLOCI", s.numLoci);
  t += Define("PLOIDY", 2);
  t += Define("MISSING", kMissingCode);
  t += Define("LABEL", 1);
  t += Define("POPDATA", 1);
  t += Define("POPFLAG", 0);
  t += Define("PHENOTYPE", 1);
  t += Define("EXTRACOLS", 0);
  t += Define("MARKERNAMES", 1);
  t += Define("MAPDISTANCES", 1);
  t += Define("ONEROWPERIND", 0);
  t += Define("PHASEINFO", o.phaseInfo);
  t += Define("PHASED", o.phased);
  t += Define("MAXPOPS", 2);
  // The unphased model takes the phase as unknown (0.5 everywhere) under
  // LINKAGE; with a row of phase information it uses the row instead.
  t += Define("LINKAGE", o.phaseInfo != 0 ? 0 : 1);
  if (o.phased == 0) t += Define("MARKOVPHASE", o.markovPhase);
  return t;
}

std::string ExtraParams(const SimOptions& o) {
  std::string t;
  t += Define("WHICHTEST", o.whichtest);
  t += Define("MCREPS", o.mcreps);
  t += Define("EXTREMES", o.extremes);
  t += Define("RANDOMIZE", o.randomize);
  return t;
}

// The rows of marker names and of map distances.
std::string DataFileHeader(const SimSample& s) {
  std::string t;
  for (int l = 0; l < s.numLoci; ++l) {
    if (l) t += ' ';
    t += s.MarkerNames[static_cast<std::size_t>(l)];
  }
  t += "\n";
  for (int l = 0; l < s.numLoci; ++l) {
    if (l) t += ' ';
    t += MicroText(s.DistanceMicro[static_cast<std::size_t>(l)]);
  }
  t += "\n";
  return t;
}

// The two genotype rows of individual i (rows: row, locus).
void AppendRows(std::string& t, const SimSample& s, int i, const int8_t* rows) {
  for (int row = 0; row < 2; ++row) {
    t += s.Label[static_cast<std::size_t>(i)];
    t += " ";
    AppendInt(t, s.Population[static_cast<std::size_t>(i)]);
    t += " ";
    AppendInt(t, s.Phenotype[static_cast<std::size_t>(i)]);
    for (int l = 0; l < s.numLoci; ++l) {
      t += ' ';
      AppendInt(t, rows[static_cast<std::size_t>(row) * s.numLoci + l]);
    }
    t += "\n";
  }
}

// The row of phase information of an individual whose loci were swapped
// where `swapped` is set.
void AppendPhaseRow(std::string& t, const SimSample& s, const char* swapped) {
  // The probability that the first row holds copy 0's allele: known here.
  for (int l = 0; l < s.numLoci; ++l) {
    t += l ? " " : "";
    t += swapped[l] ? "0" : "1";
  }
  t += "\n";
}

std::string DataFile(const SimOptions& o, const SimSample& s) {
  std::string t;
  t.reserve(static_cast<std::size_t>(s.numInds) * 2 * (static_cast<std::size_t>(s.numLoci) * 2 + 24) +
            static_cast<std::size_t>(s.numLoci) * 20);
  t += DataFileHeader(s);
  for (int i = 0; i < s.numInds; ++i) {
    AppendRows(t, s, i, &s.Rows[RowIndex(s, i, 0, 0)]);
    if (o.phaseInfo != 0) AppendPhaseRow(t, s, &s.Swapped[static_cast<std::size_t>(i) * s.numLoci]);
  }
  return t;
}

// The clustering result file in the layout the converter accepts: counts,
// the jump rate, the table of individuals (number, missing percentage,
// population code as the third token, a colon, the proportions in cluster 1
// and 2), and per locus the allele count, the missing data and one line per
// allele (code, cluster-1 frequency, cluster-2 frequency) in the order the
// program indexes the alleles. Cluster 1 is population index 0.
std::string ResultFile(const SimOptions& o, const SimSample& s) {
  std::string t;
  t += o.referenceSize > 0 ? "Estimates from reference samples of " + std::to_string(o.referenceSize) +
                                 " per population, written by vendalor-sim\n"
                           : "True model values, written by vendalor-sim\n";
  t += "\nRun parameters:\n";
  t += Format("   %d individuals\n", s.numInds);
  t += Format("   %d loci\n", s.numLoci);
  t += "   2 populations assumed\n\n";
  t += "Mean value of r = " + MicroText(std::llround(o.jumpRate * kMillion)) + "\n\n";
  t += "Inferred ancestry:\n";
  t += "  Ind (%Miss)  Pop:  Inferred clusters\n";
  for (int i = 0; i < s.numInds; ++i) {
    const int64_t q = s.QMicro[static_cast<std::size_t>(i)];
    const int missing = static_cast<int>(std::lround(100.0 * s.MissingOfInd[static_cast<std::size_t>(i)] / s.numLoci));
    const std::string percent = Format("(%d)", missing);
    t += Format("%5d %6s %4d :  %s %s\n", i + 1, percent.c_str(), s.Population[static_cast<std::size_t>(i)],
                MicroText(q).c_str(), MicroText(kMillion - q).c_str());
  }
  t += "\n";
  for (int l = 0; l < s.numLoci; ++l) {
    const int n = s.NumAlleles[static_cast<std::size_t>(l)];
    t += Format("Locus %d : %s\n", l + 1, s.MarkerNames[static_cast<std::size_t>(l)].c_str());
    t += Format("%d alleles\n", n);
    t += Format("%.1f%% missing data\n", 100.0 * s.MissingAt[static_cast<std::size_t>(l)] / s.numInds);
    for (int a = 0; a < n; ++a)
      t += Format("  %d %s %s\n", s.AlleleOrder[static_cast<std::size_t>(l) * kAlleleSlots + a],
                  MicroText(s.EstFreqs[FreqIndex(l, 0, a)]).c_str(), MicroText(s.EstFreqs[FreqIndex(l, 1, a)]).c_str());
    t += "\n";
  }
  return t;
}

}  // namespace

// Writes `text` as the whole of folder/name.
std::string WriteFile(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
  const std::filesystem::path path = folder / name;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return Format("Can't create \"%s\": %s.", path.c_str(), std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return Format("Writing \"%s\" failed (disk full?).", path.c_str());
  return "";
}

std::string TruthFile(const SimSample& s) {
  std::string t = "index\tmarker\tgroup\tposition\tcase_ancestry\tcontrol_ancestry\trisk\n";
  for (int l = 0; l < s.numLoci; ++l) {
    const int64_t* fromZero = &s.FromZero[static_cast<std::size_t>(l) * 2];
    const int64_t* copies = &s.GroupCopies[static_cast<std::size_t>(l) * 2];
    auto share = [&](int g) {
      return copies[g] ? Format("%.6f", static_cast<double>(fromZero[g]) / static_cast<double>(copies[g]))
                       : std::string();
    };
    t += Format("%d\t%s\t%d\t%s\t%s\t%s\t%d\n", l + 1, s.MarkerNames[static_cast<std::size_t>(l)].c_str(),
                s.Group[static_cast<std::size_t>(l)], MicroText(s.PositionMicro[static_cast<std::size_t>(l)]).c_str(),
                share(0).c_str(), share(1).c_str(), s.RiskLocus[static_cast<std::size_t>(l)] ? 1 : 0);
  }
  return t;
}

void TraitFiles(const SimOptions& o, const SimSample& s, std::string& trait, std::string& covariates) {
  std::mt19937_64 engine(o.seed ^ 0x5452414954ULL);
  trait = "sample\ttrait\n";
  covariates = "sample\tcovariate\n";
  for (int i = 0; i < s.numInds; ++i) {
    const int copies = s.RiskCopies[static_cast<std::size_t>(i)];
    const double q0 = static_cast<double>(s.QMicro[static_cast<std::size_t>(i)]) / kMillion;
    const double q = o.riskPop == 0 ? q0 : 1.0 - q0;
    const double covariate = StandardNormal(engine);
    const double noise = StandardNormal(engine);
    const double value = o.traitEffect * copies + o.traitCovariate * covariate + o.traitAncestry * q + noise;
    const std::string& id = s.Label[static_cast<std::size_t>(i)];
    trait += Format("%s\t%.6f\n", id.c_str(), value);
    covariates += Format("%s\t%.6f\n", id.c_str(), covariate);
  }
}

std::string WriteTraitFiles(const SimOptions& o, const SimSample& s) {
  if (!o.trait) return "";
  std::string trait, covariates;
  TraitFiles(o, s, trait, covariates);
  const std::filesystem::path folder(o.folder);
  std::string problem = WriteFile(folder, "trait.tsv", trait);
  if (problem.empty()) problem = WriteFile(folder, "trait_covariates.tsv", covariates);
  return problem;
}

double Uniform01(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

// Marsaglia's polar method.
double StandardNormal(std::mt19937_64& engine) {
  for (;;) {
    const double u = 2.0 * Uniform01(engine) - 1.0;
    const double v = 2.0 * Uniform01(engine) - 1.0;
    const double s = u * u + v * v;
    if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
  }
}

// Marsaglia and Tsang's method; a shape below 1 is raised by one and the
// draw scaled by U^(1/shape).
double GammaDraw(std::mt19937_64& engine, double shape) {
  if (shape < 1.0) {
    double u;
    do u = Uniform01(engine);
    while (u <= 0.0);
    return GammaDraw(engine, shape + 1.0) * std::pow(u, 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x, v;
    do {
      x = StandardNormal(engine);
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = Uniform01(engine);
    if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
    if (u > 0.0 && std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
  }
}

double BetaDraw(std::mt19937_64& engine, double a, double b) {
  const double x = GammaDraw(engine, a);
  const double y = GammaDraw(engine, b);
  if (x + y <= 0.0) return Uniform01(engine) < a / (a + b) ? 1.0 : 0.0;  // both underflowed
  return x / (x + y);
}

std::string MicroText(int64_t micro) {
  const int64_t magnitude = micro < 0 ? -micro : micro;
  return Format("%s%lld.%06lld", micro < 0 ? "-" : "", static_cast<long long>(magnitude / kMillion),
                static_cast<long long>(magnitude % kMillion));
}

bool SumsToOneInSinglePrecision(const std::vector<int64_t>& micro) {
  float total = 0.0f;
  for (int64_t m : micro) {
    const float f = std::strtof(MicroText(m).c_str(), nullptr);
    total = static_cast<float>(total + f);
  }
  return total == 1.0f;
}

std::vector<int64_t> FrequenciesInMillionths(const std::vector<double>& weights) {
  const std::size_t k = weights.size();
  std::vector<int64_t> micro(k, 0);
  double total = 0.0;
  for (double w : weights) total += std::max(w, 0.0);
  if (k == 0 || total <= 0.0) return micro;
  // Largest remainders, with at least one millionth for a positive weight.
  std::vector<double> exact(k);
  int64_t assigned = 0;
  for (std::size_t a = 0; a < k; ++a) {
    exact[a] = std::max(weights[a], 0.0) / total * kMillion;
    micro[a] = static_cast<int64_t>(std::floor(exact[a]));
    if (weights[a] > 0.0 && micro[a] == 0) micro[a] = 1;
    assigned += micro[a];
  }
  std::vector<std::size_t> byRemainder(k);
  std::iota(byRemainder.begin(), byRemainder.end(), 0);
  std::stable_sort(byRemainder.begin(), byRemainder.end(), [&](std::size_t x, std::size_t y) {
    return exact[x] - std::floor(exact[x]) > exact[y] - std::floor(exact[y]);
  });
  for (std::size_t n = 0; assigned < kMillion; n = (n + 1) % k) {
    ++micro[byRemainder[n]];
    ++assigned;
  }
  while (assigned > kMillion) {
    // Only after the floor of one millionth: take from the largest entries.
    std::size_t largest = static_cast<std::size_t>(std::max_element(micro.begin(), micro.end()) - micro.begin());
    --micro[largest];
    --assigned;
  }
  if (k == 1 || SumsToOneInSinglePrecision(micro)) return micro;
  // Move d millionths from one entry to another, smallest moves first,
  // until the single-precision sum is exactly 1.
  for (int64_t d = 1; d <= 1000; ++d)
    for (std::size_t from = 0; from < k; ++from)
      for (std::size_t to = 0; to < k; ++to) {
        if (from == to || micro[from] - d < 1) continue;
        micro[from] -= d;
        micro[to] += d;
        if (SumsToOneInSinglePrecision(micro)) return micro;
        micro[from] += d;
        micro[to] -= d;
      }
  return micro;
}

std::string CheckSimOptions(const SimOptions& o) {
  if (o.cases < 0 || o.controls < 0 || o.cases + o.controls < 1)
    return "The sample needs at least one individual: give --cases and --controls as counts >= 0, not both 0.";
  // A label is "case" or "ctrl" and the individual's number: four letters
  // and up to seven digits.
  static_assert(kLabelChars == 4 + 7, "a label holds four letters and seven digits");
  if (static_cast<long long>(o.cases) + o.controls > 9999999)
    return Format("At most 9999999 individuals (the labels must fit in %d characters).", kLabelChars);
  if (o.loci < 1) return "--loci must be at least 1.";
  if (!o.vcfFile.empty() && (static_cast<long long>(o.cases) + o.controls) * o.loci > kMaxGenotypes)
    return Format("At most %lld genotypes (individuals x loci) can be simulated at once.", kMaxGenotypes);
  if (o.groups < 1 || o.groups > o.loci) return "--groups must lie between 1 and the number of loci.";
  if (!(o.groupLength > 0.0 && o.groupLength <= 50.0))
    return Format(
        "--length (Morgans per linkage group) must lie in (0, 50], so that each distance fits in %d characters.",
        kValueChars);
  if (!(o.jumpRate > 0.0 && o.jumpRate < 100.0)) return "--r (the jump rate per Morgan) must lie in (0, 100).";
  if (!(o.meanAdmixture > 0.0 && o.meanAdmixture < 1.0)) return "--admixture must lie strictly between 0 and 1.";
  if (!(o.concentration > 0.0 && o.concentration <= 1e6)) return "--concentration must be positive.";
  if (!(o.riskRatio > 0.0 && o.riskRatio <= 1000.0)) return "--risk-ratio must lie in (0, 1000].";
  for (int l : o.riskLoci)
    if (l < 0 || l >= o.loci) return Format("Risk locus %d lies outside 1..%d.", l + 1, o.loci);
  if (o.riskPop != 0 && o.riskPop != 1) return "--risk-pop must be 0 or 1 (a population index).";
  if (o.alleles < 2 || o.alleles > kAlleleSlots) return "--alleles must be 2, 3 or 4.";
  if (!(o.informative >= 0.0 && o.informative <= 1.0)) return "--informative must lie in [0, 1].";
  if (o.phased != 0 && o.phased != 1) return "--phased must be 0 or 1.";
  if (o.phaseInfo != 0 && o.phaseInfo != 1) return "--phaseinfo must be 0 or 1.";
  if (o.phaseInfo != 0 && o.phased != 0) return "--phaseinfo 1 needs the unphased layout (--phased 0).";
  if (!(o.missingRate >= 0.0 && o.missingRate < 1.0)) return "--missing must lie in [0, 1).";
  if (o.referenceSize < 0 || o.referenceSize > 1000000) return "--reference must lie in 0..1000000.";
  if (o.referenceInds < 0 || o.referenceInds > 1000000) return "--reference-inds must lie in 0..1000000.";
  if (!ValidName(o.dataFile, kMaxDataFileName))
    return Format("--datafile must be 1 to %zu letters, digits, '.', '_' or '-', not starting with '-' or '.'.",
                  kMaxDataFileName);
  if (!ValidName(o.outFile, kMaxOutFileName))
    return Format("--outfile must be 1 to %zu letters, digits, '.', '_' or '-', not starting with '-' or '.'.",
                  kMaxOutFileName);
  if (o.folder.empty()) return "--folder must not be empty.";
  if (!o.vcfFile.empty()) {
    if (!ValidName(o.vcfFile, kMaxVcfFileName))
      return Format("--vcf must be 1 to %zu letters, digits, '.', '_' or '-', not starting with '-' or '.'.",
                    kMaxVcfFileName);
    for (const char* suffix : {".gz", ".bgz", ".bcf"})
      if (o.vcfFile.size() > std::strlen(suffix) &&
          o.vcfFile.compare(o.vcfFile.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
        return Format(
            "--vcf \"%s\": the simulator writes a plain-text VCF; give a name without \"%s\" "
            "(compress the file afterwards if you like).",
            o.vcfFile.c_str(), suffix);
    for (const char* side : {kSimMapFile, kSimPhenotypeFile, kSimPopulationFile, "truth.tsv"})
      if (o.vcfFile == side)
        return Format("--vcf \"%s\" is the name of a file written beside the VCF; choose another name.", side);
    if (o.alleles != 2)
      return "--vcf writes markers with two alleles (vendalor-import skips markers with more): give --alleles 2.";
    if (o.phaseInfo != 0) return "--vcf has no place for a row of phase information: leave out --phaseinfo.";
    if (o.groupLength > kMaxVcfGroupMorgans)
      return Format(
          "--vcf places the markers at 1 cM per Mb, so --length can be at most %g Morgans (base-pair "
          "positions below 2^31).",
          kMaxVcfGroupMorgans);
  }
  return "";
}

namespace {

// Receives each individual's draws as they are made: its rows (row, locus:
// allele codes as written), the true ancestry of each row's copy and, per
// locus, whether the rows were swapped. Returns "" or what went wrong, which
// ends the simulation.
using IndividualSink =
    std::function<std::string(int i, const int8_t* rows, const int8_t* ancestry, const char* swapped)>;

// Draws the whole sample, individual by individual, handing each to `take`
// and keeping of it only what the result file, the truth file and the trait
// need. Where every genotype of a locus is missing, the first individual's
// is drawn again once all have been drawn: `firstRows` then holds its new
// rows and `firstRedrawn` is set.
std::string DrawSample(const SimOptions& o, SimSample& s, const IndividualSink& take, std::vector<int8_t>& firstRows,
                       bool& firstRedrawn) {
  std::mt19937_64 engine(o.seed);
  s = SimSample();
  s.numInds = o.cases + o.controls + 2 * o.referenceInds;
  s.numLoci = o.loci;
  const std::size_t L = static_cast<std::size_t>(o.loci);
  s.MarkerNames.assign(L, "");
  s.DistanceMicro.assign(L, 0);
  s.Group.assign(L, 0);
  s.PositionMicro.assign(L, 0);
  s.RiskLocus.assign(L, 0);
  s.TrueFreqs.assign(L * 2 * kAlleleSlots, 0);
  DrawMap(o, engine, s);
  DrawFrequencies(o, engine, s);

  std::vector<int> riskLoci = o.riskLoci;
  if (riskLoci.empty()) riskLoci.push_back(GroupSizes(o.loci, o.groups)[0] / 2);
  std::sort(riskLoci.begin(), riskLoci.end());
  riskLoci.erase(std::unique(riskLoci.begin(), riskLoci.end()), riskLoci.end());
  for (int l : riskLoci) s.RiskLocus[static_cast<std::size_t>(l)] = 1;

  // Groups, and how far into each the ancestry decides the risk.
  std::vector<int> groupStart, prefixEnd;
  for (int l = 0; l < o.loci; ++l)
    if (s.DistanceMicro[static_cast<std::size_t>(l)] < 0) {
      groupStart.push_back(l);
      prefixEnd.push_back(l);
    }
  for (int l : riskLoci) {
    std::size_t g =
        static_cast<std::size_t>(std::upper_bound(groupStart.begin(), groupStart.end(), l) - groupStart.begin()) - 1;
    prefixEnd[g] = std::max(prefixEnd[g], l + 1);
  }
  const std::vector<double> keep = KeepProbabilities(o, s);

  const std::size_t N = static_cast<std::size_t>(s.numInds);
  s.Label.assign(N, "");
  s.Phenotype.assign(N, 0);
  s.Population.assign(N, kAdmixedCode);
  s.QMicro.assign(N, 0);
  s.MissingOfInd.assign(N, 0);
  s.RiskCopies.assign(N, 0);
  s.MissingAt.assign(L, 0);
  s.FromZero.assign(L * 2, 0);
  s.GroupCopies.assign(L * 2, 0);
  s.NumAlleles.assign(L, 0);
  s.AlleleOrder.assign(L * kAlleleSlots, 0);
  std::vector<int8_t> copies(2 * L), rows(2 * L), rowAncestry(2 * L), firstAncestry;
  std::vector<char> swapped(L);
  std::vector<int> alleles(2 * L);
  long attempts = 0;
  for (int i = 0; i < s.numInds; ++i) {
    const bool isCase = i < o.cases;
    const int reference = i - o.cases - o.controls;
    if (reference >= 0) {
      // All ancestry from one population: index 0 (code 2) first, then
      // index 1 (code 1).
      const int pop = reference < o.referenceInds ? 0 : 1;
      s.Label[static_cast<std::size_t>(i)] =
          (pop == 0 ? "refA" : "refB") + std::to_string(reference % o.referenceInds + 1);
      s.Phenotype[static_cast<std::size_t>(i)] = -9;
      s.Population[static_cast<std::size_t>(i)] = pop == 0 ? 2 : 1;
      s.QMicro[static_cast<std::size_t>(i)] = pop == 0 ? kMillion : 0;
      std::fill(copies.begin(), copies.end(), static_cast<int8_t>(pop));
    } else {
      s.Label[static_cast<std::size_t>(i)] =
          (isCase ? "case" : "ctrl") + std::to_string(isCase ? i + 1 : i - o.cases + 1);
      s.Phenotype[static_cast<std::size_t>(i)] = isCase ? 1 : 0;
      if (!DrawIndividual(o, engine, keep, riskLoci, prefixEnd, groupStart, isCase,
                          s.QMicro[static_cast<std::size_t>(i)], copies.data(), attempts))
        return Format(
            "The risk model accepted only %d cases in %ld individuals drawn; lower --risk-ratio or the "
            "number of risk loci, or raise the admixture from the risk population.",
            i, attempts - 1);
    }
    for (int c = 0; c < 2; ++c)
      for (std::size_t l = 0; l < L; ++l)
        alleles[c * L + l] =
            DrawAllele(engine, &s.TrueFreqs[FreqIndex(static_cast<int>(l), copies[c * L + l], 0)], o.alleles);
    for (std::size_t l = 0; l < L; ++l) {
      const bool swap = o.phased == 0 && Uniform01(engine) < 0.5;
      const bool missing = o.missingRate > 0.0 && Uniform01(engine) < o.missingRate;
      swapped[l] = swap ? 1 : 0;
      for (int row = 0; row < 2; ++row) {
        const int c = swap ? 1 - row : row;
        rows[row * L + l] = static_cast<int8_t>(missing ? kMissingCode : alleles[c * L + l]);
        rowAncestry[row * L + l] = copies[c * L + l];
      }
    }
    // What the files after the data file need of the individual.
    const int phenotype = s.Phenotype[static_cast<std::size_t>(i)];
    for (std::size_t l = 0; l < L; ++l) {
      const int missing = rows[l] == kMissingCode ? 1 : 0;
      s.MissingOfInd[static_cast<std::size_t>(i)] += missing;
      s.MissingAt[l] += missing;
      for (int row = 0; row < 2; ++row) {
        const int anc = rowAncestry[row * L + l];
        if (phenotype == 0 || phenotype == 1) {
          const std::size_t group = l * 2 + (phenotype == 1 ? 0 : 1);
          s.FromZero[group] += anc == 0 ? 1 : 0;
          ++s.GroupCopies[group];
        }
        if (s.RiskLocus[l]) s.RiskCopies[static_cast<std::size_t>(i)] += anc == o.riskPop ? 1 : 0;
      }
    }
    NoteAppearance(s, rows.data(), 0, o.loci);
    if (i == 0) {
      firstRows = rows;
      firstAncestry = rowAncestry;
    }
    const std::string problem = take(i, rows.data(), rowAncestry.data(), swapped.data());
    if (!problem.empty()) return problem;
  }
  s.caseAttempts = static_cast<int>(std::min<long>(attempts, 2147483647L));

  // A locus with every genotype missing would have no allele to estimate:
  // the first individual's genotype is kept there.
  firstRedrawn = false;
  for (int l = 0; l < s.numLoci; ++l) {
    if (s.MissingAt[static_cast<std::size_t>(l)] < s.numInds) continue;
    for (int row = 0; row < 2; ++row) {
      // Redraw it from its true ancestry.
      const int anc = firstAncestry[static_cast<std::size_t>(row) * L + l];
      firstRows[static_cast<std::size_t>(row) * L + l] =
          static_cast<int8_t>(DrawAllele(engine, &s.TrueFreqs[FreqIndex(l, anc, 0)], o.alleles));
    }
    // Every other individual is missing there: the first one's alleles are
    // the locus's only ones.
    NoteAppearance(s, firstRows.data(), l, l + 1);
    --s.MissingAt[static_cast<std::size_t>(l)];
    --s.MissingOfInd[0];
    firstRedrawn = true;
  }
  Estimates(o, engine, s);
  return "";
}

// The data file written individual by individual under a temporary name in
// the folder (a dot, the name and ".partial"), renamed once the run's other
// files are written; problems name the data file itself.
class DataFileStream {
 public:
  DataFileStream(const std::filesystem::path& folder, const std::string& name)
      : path_(folder / name), temp_(folder / ("." + name + ".partial")) {}
  ~DataFileStream() { Discard(); }

  std::string Open(const std::string& header) {
    file_ = std::fopen(temp_.c_str(), "w");
    if (file_ == nullptr) return Format("Can't create \"%s\": %s.", path_.c_str(), std::strerror(errno));
    firstStart_ = static_cast<long long>(header.size());
    return Write(header);
  }

  // One individual's rows and phase row.
  std::string Add(const SimOptions& o, const SimSample& s, int i, const int8_t* rows, const char* swapped) {
    text_.clear();
    AppendRows(text_, s, i, rows);
    if (i == 0) firstEnd_ = firstStart_ + static_cast<long long>(text_.size());
    if (o.phaseInfo != 0) AppendPhaseRow(text_, s, swapped);
    return Write(text_);
  }

  // Closes the file, with the first individual's rows replaced by
  // `firstRows` when they were drawn again.
  std::string Finish(const SimSample& s, bool firstRedrawn, const std::vector<int8_t>& firstRows) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) return Failed();
    if (!firstRedrawn) return "";
    // The file again: what comes before and after the first individual's
    // rows as it was, those rows new.
    const std::filesystem::path again = temp_.string() + ".again";
    std::FILE* in = std::fopen(temp_.c_str(), "r");
    std::FILE* out = std::fopen(again.c_str(), "w");
    bool ok = in != nullptr && out != nullptr;
    std::string front(static_cast<std::size_t>(firstStart_), '\0');
    ok = ok && std::fread(front.data(), 1, front.size(), in) == front.size();
    std::string rows;
    AppendRows(rows, s, 0, firstRows.data());
    ok = ok && std::fwrite(front.data(), 1, front.size(), out) == front.size() &&
         std::fwrite(rows.data(), 1, rows.size(), out) == rows.size() && std::fseek(in, firstEnd_, SEEK_SET) == 0;
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
      ok = std::fwrite(buffer.data(), 1, n, out) == n;
    ok = ok && !std::ferror(in);
    if (in != nullptr) std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    std::error_code error;
    if (ok) std::filesystem::rename(again, temp_, error);
    if (!ok || error) {
      std::filesystem::remove(again, error);
      return Failed();
    }
    return "";
  }

  // Gives the complete file its name.
  std::string Keep() {
    std::error_code error;
    std::filesystem::rename(temp_, path_, error);
    if (error) return Format("Can't create \"%s\": %s.", path_.c_str(), error.message().c_str());
    kept_ = true;
    return "";
  }

  void Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    std::error_code error;
    if (!kept_) std::filesystem::remove(temp_, error);
  }

 private:
  std::string Write(const std::string& t) {
    return std::fwrite(t.data(), 1, t.size(), file_) == t.size() ? std::string() : Failed();
  }
  std::string Failed() const { return Format("Writing \"%s\" failed (disk full?).", path_.c_str()); }

  std::filesystem::path path_, temp_;
  std::FILE* file_ = nullptr;
  std::string text_;
  long long firstStart_ = 0, firstEnd_ = 0;
  bool kept_ = false;
};

}  // namespace

std::string SimulateSample(const SimOptions& o, SimSample& s) {
  std::vector<int8_t> firstRows;
  bool firstRedrawn = false;
  std::vector<int8_t> rows, ancestry;
  std::vector<char> swapped;
  const std::string problem = DrawSample(
      o, s,
      [&](int, const int8_t* r, const int8_t* a, const char* w) {
        const std::size_t L = static_cast<std::size_t>(o.loci);
        rows.insert(rows.end(), r, r + 2 * L);
        ancestry.insert(ancestry.end(), a, a + 2 * L);
        swapped.insert(swapped.end(), w, w + L);
        return std::string();
      },
      firstRows, firstRedrawn);
  if (!problem.empty()) return problem;
  if (firstRedrawn) std::copy(firstRows.begin(), firstRows.end(), rows.begin());
  s.Rows = std::move(rows);
  s.RowAncestry = std::move(ancestry);
  s.Swapped = std::move(swapped);
  return "";
}

std::string SimulateWorkingDirectory(const SimOptions& o, SimSample& s) {
  const std::filesystem::path folder(o.folder);
  // The folders made here, removed again when the simulation fails.
  std::vector<std::filesystem::path> made;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
    made.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::vector<int8_t> firstRows;
  bool firstRedrawn = false;
  if (error || !std::filesystem::is_directory(folder)) {
    // A sample that cannot be drawn says so first, as when the files are
    // written after the draws.
    const std::string problem = DrawSample(
        o, s, [](int, const int8_t*, const int8_t*, const char*) { return std::string(); }, firstRows, firstRedrawn);
    if (!problem.empty()) return problem;
    return Format("Can't create the folder \"%s\": %s.", o.folder.c_str(),
                  error ? error.message().c_str() : "a file of that name exists");
  }
  auto fail = [&](const std::string& problem, DataFileStream& data) {
    data.Discard();
    for (const std::filesystem::path& p : made) std::filesystem::remove(p, error);
    return problem;
  };
  DataFileStream data(folder, o.dataFile);
  bool opened = false;
  std::string problem = DrawSample(
      o, s,
      [&](int i, const int8_t* rows, const int8_t*, const char* swapped) {
        if (!opened) {
          opened = true;
          const std::string header = DataFileHeader(s);
          std::string p = data.Open(header);
          if (!p.empty()) return p;
        }
        return data.Add(o, s, i, rows, swapped);
      },
      firstRows, firstRedrawn);
  if (!problem.empty()) return fail(problem, data);
  // The files in the order of a sample held whole: the parameter files, the
  // data file, the result file and the truth file.
  if ((problem = data.Finish(s, firstRedrawn, firstRows)).size()) return fail(problem, data);
  made.clear();
  if ((problem = WriteFile(folder, "mainparams", MainParams(o, s))).size()) return problem;
  if ((problem = WriteFile(folder, "extraparams", ExtraParams(o))).size()) return problem;
  if ((problem = data.Keep()).size()) return problem;
  if ((problem = WriteFile(folder, o.dataFile + "_f", ResultFile(o, s))).size()) return problem;
  if ((problem = WriteFile(folder, "truth.tsv", TruthFile(s))).size()) return problem;
  return "";
}

std::string MakeFolder(const std::string& name) {
  const std::filesystem::path folder(name);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    return Format("Can't create the folder \"%s\": %s.", name.c_str(),
                  error ? error.message().c_str() : "a file of that name exists");
  return "";
}

std::string WriteWorkingDirectory(const SimOptions& o, const SimSample& s) {
  const std::filesystem::path folder(o.folder);
  std::string problem = MakeFolder(o.folder);
  if (!problem.empty()) return problem;
  if ((problem = WriteFile(folder, "mainparams", MainParams(o, s))).size()) return problem;
  if ((problem = WriteFile(folder, "extraparams", ExtraParams(o))).size()) return problem;
  if ((problem = WriteFile(folder, o.dataFile, DataFile(o, s))).size()) return problem;
  if ((problem = WriteFile(folder, o.dataFile + "_f", ResultFile(o, s))).size()) return problem;
  if ((problem = WriteFile(folder, "truth.tsv", TruthFile(s))).size()) return problem;
  return "";
}

std::string MakeWorkingDirectory(const SimOptions& options) {
  SimSample sample;
  std::string problem = SimulateSample(options, sample);
  if (!problem.empty()) return problem;
  return WriteWorkingDirectory(options, sample);
}
