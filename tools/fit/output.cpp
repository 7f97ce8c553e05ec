// The written estimates: the result file that the program's converter reads,
// and the two tables.
#include <cmath>
#include <cstdio>

#include "base/outfiles.h"
#include "common/format.h"
#include "fit/fit.h"
#include "sim/sim.h"

namespace {

int64_t Micro(double x) { return std::llround(x * 1e6); }

// Frequencies of one locus and cluster in millionths, summing to one as the
// loader checks them.
void LocusMicro(const std::vector<double>& P, int start, int n, std::vector<int64_t>& out) {
  if (n == 0) return;
  if (n == 1) {
    out[static_cast<std::size_t>(start)] = 1000000;
    return;
  }
  std::vector<double> weights(P.begin() + start, P.begin() + start + n);
  std::vector<int64_t> micro = FrequenciesInMillionths(weights);
  for (int a = 0; a < n; ++a) out[static_cast<std::size_t>(start + a)] = micro[static_cast<std::size_t>(a)];
}

// Percentage of the individual's allele copies that are missing, and the
// same at a locus.
double MissingShare(const FitData& d, int i) {
  const double copies = static_cast<double>(d.lines) * d.numLoci;
  return copies > 0 ? 1.0 - d.Observed[static_cast<std::size_t>(i)] / copies : 0.0;
}
double MissingAtLocus(const FitData& d, int l) {
  const double copies = static_cast<double>(d.lines) * d.numInds;
  return copies > 0 ? 1.0 - d.ObservedAtLocus[static_cast<std::size_t>(l)] / copies : 0.0;
}

}  // namespace

std::string FitMicroText(int64_t micro) {
  const int64_t magnitude = micro < 0 ? -micro : micro;
  return Format("%s%lld.%06lld", micro < 0 ? "-" : "", static_cast<long long>(magnitude / 1000000),
                static_cast<long long>(magnitude % 1000000));
}

void RoundForWriting(const FitData& d, const FitModel& m, WrittenModel& w) {
  w.QMicro.assign(static_cast<std::size_t>(d.numInds), 0);
  for (int i = 0; i < d.numInds; ++i) w.QMicro[static_cast<std::size_t>(i)] = Micro(m.Q[static_cast<std::size_t>(i)]);
  w.P1Micro.assign(m.P1.size(), 0);
  w.P2Micro.assign(m.P2.size(), 0);
  for (int l = 0; l < d.numLoci; ++l) {
    const int start = d.AlleleStart[static_cast<std::size_t>(l)], n = d.NumAlleles[static_cast<std::size_t>(l)];
    LocusMicro(m.P1, start, n, w.P1Micro);
    LocusMicro(m.P2, start, n, w.P2Micro);
  }
}

void ModelFromWritten(const FitData& d, const WrittenModel& w, FitModel& m) {
  // The loader reads every number in single precision and takes 1 - q in
  // double precision from it.
  auto loaded = [](int64_t micro) { return static_cast<double>(std::strtof(FitMicroText(micro).c_str(), nullptr)); };
  m.Q.assign(static_cast<std::size_t>(d.numInds), 0.0);
  for (std::size_t i = 0; i < m.Q.size(); ++i) m.Q[i] = loaded(w.QMicro[i]);
  m.P1.assign(w.P1Micro.size(), 0.0);
  m.P2.assign(w.P2Micro.size(), 0.0);
  for (std::size_t k = 0; k < m.P1.size(); ++k) {
    m.P1[k] = loaded(w.P1Micro[k]);
    m.P2[k] = loaded(w.P2Micro[k]);
  }
}

std::string ResultFileText(const FitData& d, const WrittenModel& w, double r, const std::string& title) {
  std::string t;
  t.reserve(static_cast<std::size_t>(d.numInds) * 40 + static_cast<std::size_t>(d.totalAlleles) * 30 +
            static_cast<std::size_t>(d.numLoci) * 40);
  t += title + "\n\nRun parameters:\n";
  t += Format("   %d individuals\n", d.numInds);
  t += Format("   %d loci\n", d.numLoci);
  t += "   2 populations assumed\n\n";
  t += Format("Mean value of r = %.6f\n\n", r);
  t += "Inferred ancestry of individuals:\n";
  t += "  Ind (%Miss)  Pop:  Inferred clusters\n";
  for (int i = 0; i < d.numInds; ++i) {
    const int64_t q = w.QMicro[static_cast<std::size_t>(i)];
    const std::string percent = Format("(%d)", static_cast<int>(std::lround(100.0 * MissingShare(d, i))));
    t += Format("%5d %6s %4d :  %s %s\n", i + 1, percent.c_str(), d.Population[static_cast<std::size_t>(i)],
                FitMicroText(q).c_str(), FitMicroText(1000000 - q).c_str());
  }
  t += "\n";
  // The locus title carries no marker name: a name holding "allele" or
  // "Here" would be taken for the allele count or the end of the file.
  for (int l = 0; l < d.numLoci; ++l) {
    const int n = d.NumAlleles[static_cast<std::size_t>(l)];
    const int start = d.AlleleStart[static_cast<std::size_t>(l)];
    t += Format("Locus %d :\n", l + 1);
    t += Format("%d alleles\n", n);
    t += Format("%.1f%% missing data\n", 100.0 * MissingAtLocus(d, l));
    for (int a = 0; a < n; ++a)
      t += Format("  %d %s %s\n", d.Translation[static_cast<std::size_t>(start + a)],
                  FitMicroText(w.P1Micro[static_cast<std::size_t>(start + a)]).c_str(),
                  FitMicroText(w.P2Micro[static_cast<std::size_t>(start + a)]).c_str());
    t += "\n";
  }
  return t;
}

std::string IndividualTable(const FitData& d, const WrittenModel& w, bool labels, bool populations) {
  std::string t = "individual";
  if (labels) t += "\tlabel";
  if (populations) t += "\tpopulation";
  t += "\tq\tmissing\n";
  for (int i = 0; i < d.numInds; ++i) {
    t += Format("%d", i + 1);
    if (labels) {
      t += '\t';
      t += d.Labels[static_cast<std::size_t>(i)];
    }
    if (populations) t += Format("\t%d", d.Population[static_cast<std::size_t>(i)]);
    t += '\t';
    t += FitMicroText(w.QMicro[static_cast<std::size_t>(i)]);
    t += Format("\t%.4f\n", MissingShare(d, i));
  }
  return t;
}

std::string FrequencyTable(const FitData& d, const WrittenModel& w) {
  std::string t = "locus\tmarker\tallele\tfreq_cluster1\tfreq_cluster2\n";
  for (int l = 0; l < d.numLoci; ++l) {
    const int start = d.AlleleStart[static_cast<std::size_t>(l)];
    const std::string& name = d.MarkerNames[static_cast<std::size_t>(l)];
    for (int a = 0; a < d.NumAlleles[static_cast<std::size_t>(l)]; ++a)
      t += Format("%d\t%s\t%d\t%s\t%s\n", l + 1, name.c_str(), d.Translation[static_cast<std::size_t>(start + a)],
                  FitMicroText(w.P1Micro[static_cast<std::size_t>(start + a)]).c_str(),
                  FitMicroText(w.P2Micro[static_cast<std::size_t>(start + a)]).c_str());
  }
  return t;
}

std::string WriteFileSet(const std::vector<std::pair<std::string, std::string>>& files) {
  // Every file is written under a temporary name first, and all are renamed
  // only once the last is complete, so that the earlier set stays whole when
  // one cannot be written.
  std::vector<PendingFile> pending;
  for (const auto& [path, text] : files) {
    PendingFile f;
    if (!BeginFile(f, path)) return "can't create a temporary file beside \"" + path + "\"";
    if (std::fwrite(text.data(), 1, text.size(), f.file) != text.size() || !FinishFile(f)) {
      AbandonFile(f);
      return "can't write \"" + path + "\"";
    }
    pending.push_back(f);
  }
  for (PendingFile& f : pending)
    if (!PublishFile(f)) return "can't rename the new \"" + f.path + "\" into place";
  return "";
}
