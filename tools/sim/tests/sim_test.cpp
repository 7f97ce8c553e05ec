#include "sim/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "params/params.h"
#include "parser/parser.h"
#include "test_support.h"
#include "vendalor/estimates.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// A small sample that exercises every column: missing data, three alleles,
// two linkage groups.
SimOptions SmallOptions() {
  SimOptions o;
  o.cases = 30;
  o.controls = 20;
  o.loci = 24;
  o.groups = 3;
  o.alleles = 3;
  o.missingRate = 0.1;
  o.folder = "sim";
  o.seed = 7;
  return o;
}

// The data file as rows of words, read independently of the simulator.
struct DataFileRows {
  std::vector<std::string> names, distances;
  std::vector<std::vector<std::string>> rows;  // every individual row after the map rows
};

DataFileRows ReadDataFile(const std::string& path) {
  DataFileRows d;
  std::vector<std::string> lines = Lines(ReadText(path));
  d.names = Words(lines.at(0));
  d.distances = Words(lines.at(1));
  for (std::size_t k = 2; k < lines.size(); ++k) d.rows.push_back(Words(lines[k]));
  return d;
}

TEST(SimDistributions, GammaAndBetaHaveTheirMeansAndVariances) {
  struct Case {
    double a, b;  // Gamma(a) when b is 0, else Beta(a, b)
  } cases[] = {{0.4, 0}, {1.0, 0}, {3.7, 0}, {2.0, 8.0}, {0.5, 0.5}};
  for (const Case& c : cases) {
    std::mt19937_64 engine(11);
    const int n = 40000;
    double sum = 0, sum2 = 0;
    for (int k = 0; k < n; ++k) {
      const double x = c.b == 0 ? GammaDraw(engine, c.a) : BetaDraw(engine, c.a, c.b);
      ASSERT_TRUE(std::isfinite(x));
      sum += x;
      sum2 += x * x;
    }
    const double mean = sum / n, var = sum2 / n - mean * mean;
    // Gamma(a): mean a, variance a. Beta(a, b): mean a/(a+b), variance
    // ab/((a+b)^2 (a+b+1)).
    const double m = c.b == 0 ? c.a : c.a / (c.a + c.b);
    const double v = c.b == 0 ? c.a : c.a * c.b / ((c.a + c.b) * (c.a + c.b) * (c.a + c.b + 1));
    EXPECT_NEAR(mean, m, 4 * std::sqrt(v / n)) << c.a << " " << c.b;
    EXPECT_NEAR(var, v, 0.05 * v) << c.a << " " << c.b;
  }
}

TEST(SimFrequencies, EverySplitOfTwoAllelesSumsToOneInSinglePrecision) {
  // The estimates loader sums the frequencies as read, in single precision.
  for (int n = 1; n < 1000000; n += 7) {
    std::vector<int64_t> micro = FrequenciesInMillionths({static_cast<double>(n), static_cast<double>(kMillion - n)});
    ASSERT_EQ(micro[0] + micro[1], kMillion);
    ASSERT_GE(std::min(micro[0], micro[1]), 1);
    ASSERT_LE(std::llabs(micro[0] - n), 1000);
    float total = static_cast<float>(std::strtof(MicroText(micro[0]).c_str(), nullptr));
    total = static_cast<float>(total + std::strtof(MicroText(micro[1]).c_str(), nullptr));
    ASSERT_EQ(total, 1.0f) << n;
  }
}

TEST(SimFrequencies, RandomSplitsOfThreeAndFourAllelesKeepEveryAllele) {
  std::mt19937_64 engine(3);
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<double> w(static_cast<std::size_t>(3 + trial % 2));
    for (double& x : w) x = Uniform01(engine) < 0.1 ? 1e-9 : Uniform01(engine);
    std::vector<int64_t> micro = FrequenciesInMillionths(w);
    int64_t sum = 0;
    for (int64_t m : micro) {
      ASSERT_GE(m, 1);
      sum += m;
    }
    ASSERT_EQ(sum, kMillion);
    ASSERT_TRUE(SumsToOneInSinglePrecision(micro));
  }
}

TEST(SimFrequencies, MillionthsAsFixedText) {
  EXPECT_EQ(MicroText(-kMillion), "-1.000000");
  EXPECT_EQ(MicroText(12500), "0.012500");
  EXPECT_EQ(MicroText(kMillion), "1.000000");
  EXPECT_EQ(MicroText(99999999), "99.999999");
}

TEST(SimOptionsCheck, RejectsWhatTheRunCannotUse) {
  struct Case {
    const char* what;
    void (*change)(SimOptions&);
  } cases[] = {
      {"no individuals", [](SimOptions& o) { o.cases = o.controls = 0; }},
      {"no loci", [](SimOptions& o) { o.loci = 0; }},
      {"more groups than loci", [](SimOptions& o) { o.groups = o.loci + 1; }},
      {"group too long for 9 characters", [](SimOptions& o) { o.groupLength = 200; }},
      {"admixture 1", [](SimOptions& o) { o.meanAdmixture = 1.0; }},
      {"risk locus outside", [](SimOptions& o) { o.riskLoci = {o.loci}; }},
      {"five alleles", [](SimOptions& o) { o.alleles = 5; }},
      {"phase rows with phased data", [](SimOptions& o) { o.phaseInfo = 1; }},
      {"all missing", [](SimOptions& o) { o.missingRate = 1.0; }},
      {"data file name with a blank", [](SimOptions& o) { o.dataFile = "my data"; }},
      {"data file name too long", [](SimOptions& o) { o.dataFile = std::string(59, 'd'); }},
      {"out file starting with a dash", [](SimOptions& o) { o.outFile = "-K"; }},
      // The VCF holds what the importer keeps: biallelic markers, no phase
      // rows, positions below 2^31 at 1 cM per Mb, plain text.
      {"VCF with three alleles", [](SimOptions& o) { o.vcfFile = "c.vcf", o.alleles = 3; }},
      {"VCF with phase rows", [](SimOptions& o) { o.vcfFile = "c.vcf", o.phased = 0, o.phaseInfo = 1; }},
      {"VCF group of 21 Morgans", [](SimOptions& o) { o.vcfFile = "c.vcf", o.groupLength = 21; }},
      {"VCF named as compressed", [](SimOptions& o) { o.vcfFile = "c.vcf.gz"; }},
      {"VCF named as the map", [](SimOptions& o) { o.vcfFile = kSimMapFile; }},
      {"VCF name with a slash", [](SimOptions& o) { o.vcfFile = "a/c.vcf"; }},
      // A VCF runs across the individuals, so its sample is held whole.
      {"VCF of 5e8 genotypes and one more",
       [](SimOptions& o) { o.vcfFile = "c.vcf", o.cases = 50001, o.controls = 0, o.loci = 10000; }},
  };
  EXPECT_EQ(CheckSimOptions(SimOptions()), "");
  // A working directory is written as it is drawn: any size.
  SimOptions large;
  large.cases = large.controls = 50000;
  large.loci = 100000;
  EXPECT_EQ(CheckSimOptions(large), "");
  SimOptions vcf;
  vcf.vcfFile = "c.vcf";
  vcf.groupLength = 20;
  EXPECT_EQ(CheckSimOptions(vcf), "");
  for (const Case& c : cases) {
    SimOptions o;
    c.change(o);
    EXPECT_NE(CheckSimOptions(o), "") << c.what;
  }
}

TEST(SimWorkingDirectory, SameSeedSameFilesOtherSeedOtherData) {
  ScratchFolder folder;
  SimOptions o = SmallOptions();
  for (const char* name : {"a", "b", "c"}) {
    o.folder = name;
    o.seed = std::string(name) == "c" ? 8 : 7;
    ASSERT_EQ(MakeWorkingDirectory(o), "");
  }
  for (const char* file : {"mainparams", "extraparams", "genotypes", "genotypes_f", "truth.tsv"})
    EXPECT_EQ(ReadText(std::string("a/") + file), ReadText(std::string("b/") + file)) << file;
  EXPECT_NE(ReadText("a/genotypes"), ReadText("c/genotypes"));
}

TEST(SimWorkingDirectory, ParameterFilesReadByTheProgramsReader) {
  ScratchFolder folder;
  SimOptions o = SmallOptions();
  o.phased = 0;
  o.markovPhase = 1;
  o.extremes = 50;
  o.mcreps = 30;
  ASSERT_EQ(MakeWorkingDirectory(o), "");
  PresetValues();
  for (const char* name : {"sim/mainparams", "sim/extraparams"}) {
    testing::internal::CaptureStdout();
    OpenFile(name);
    ReadFile();
    std::fclose(PARAMS);
    PARAMS = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no unrecognised key in " << name;
  }
  EXPECT_EQ(DATAFILE, "genotypes");
  EXPECT_EQ(OUTFILE, "output");
  EXPECT_EQ(NUMINDS, 50);
  EXPECT_EQ(NUMLOCI, 24);
  EXPECT_EQ(MAXPOPS, 2);
  EXPECT_EQ(LABEL, 1);
  EXPECT_EQ(POPDATA, 1);
  EXPECT_EQ(POPFLAG, 0);
  EXPECT_EQ(PHENOTYPE, 1);
  EXPECT_EQ(EXTRACOLS, 0);
  EXPECT_EQ(MARKERNAMES, 1);
  EXPECT_EQ(MAPDISTANCES, 1);
  EXPECT_EQ(PHASED, 0);
  EXPECT_EQ(LINKAGE, 1);  // takes the phase as unknown
  EXPECT_EQ(MARKOVPHASE, 1);
  EXPECT_EQ(WHICHTEST, 2);
  EXPECT_EQ(MCREPS, 30);
  EXPECT_EQ(EXTREMES, 50);
  EXPECT_EQ(RANDOMIZE, 0);
}

TEST(SimWorkingDirectory, DataFileFitsTheReadersLimits) {
  ScratchFolder folder;
  SimOptions o = SmallOptions();
  o.phased = 0;
  o.phaseInfo = 1;
  ASSERT_EQ(MakeWorkingDirectory(o), "");
  DataFileRows d = ReadDataFile("sim/genotypes");
  ASSERT_EQ(d.names.size(), 24u);
  ASSERT_EQ(d.distances.size(), 24u);
  for (const std::string& n : d.names) EXPECT_LE(n.size(), 14u);
  int groups = 0;
  for (const std::string& v : d.distances) {
    EXPECT_LE(v.size(), 9u) << v;
    EXPECT_EQ(v.find_first_not_of("-.0123456789"), std::string::npos) << v;
    groups += std::atof(v.c_str()) < 0 ? 1 : 0;
  }
  EXPECT_LT(std::atof(d.distances[0].c_str()), 0);
  EXPECT_EQ(groups, 3);
  // Two genotype rows and one phase row per individual.
  ASSERT_EQ(d.rows.size(), 50u * 3);
  int missing = 0;
  for (std::size_t r = 0; r < d.rows.size(); ++r) {
    const std::vector<std::string>& row = d.rows[r];
    if (r % 3 == 2) {
      ASSERT_EQ(row.size(), 24u);
      for (const std::string& v : row) EXPECT_TRUE(v == "0" || v == "1") << v;
      continue;
    }
    ASSERT_EQ(row.size(), 3u + 24u);
    EXPECT_LE(row[0].size(), 11u);
    EXPECT_EQ(row[1], "3");
    EXPECT_EQ(row[2], r < 30 * 3 ? "1" : "0");  // cases first
    for (std::size_t k = 3; k < row.size(); ++k) {
      EXPECT_LE(row[k].size(), 9u);
      const int code = std::atoi(row[k].c_str());
      EXPECT_TRUE(code == -9 || (code >= 1 && code <= 3)) << row[k];
      missing += code == -9 ? 1 : 0;
      // A missing genotype is missing in both rows.
      if (r % 3 == 1) {
        EXPECT_EQ(code == -9, d.rows[r - 1][k] == "-9");
      }
    }
  }
  EXPECT_NEAR(missing / (2.0 * 50 * 24), 0.1, 0.04);
}

// The result file goes through the program's converter and loader: the
// counts are echoed, r and the proportions come through, the alleles of each
// locus are listed by first appearance in the data file, and no frequency
// sum draws the loader's warning.
TEST(SimWorkingDirectory, ResultFileConvertsAndLoadsWithoutWarnings) {
  for (int referenceSize : {0, 40}) {
    ScratchFolder folder;
    SimOptions o = SmallOptions();
    o.phased = referenceSize == 0 ? 1 : 0;
    o.referenceSize = referenceSize;
    o.alleles = referenceSize == 0 ? 3 : 4;
    SimSample s;
    ASSERT_EQ(SimulateSample(o, s), "");
    ASSERT_EQ(WriteWorkingDirectory(o, s), "");
    std::filesystem::current_path("sim");

    ChildResult run = RunInChild([] { parsePlovenOut("genotypes"); });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Individual     50\nMarkers        24\nPopulations    2\nJump rate      6.000000\n");

    // First appearance, individual by individual and row by row.
    DataFileRows d = ReadDataFile("genotypes");
    std::vector<std::vector<std::string>> order(24);
    for (const std::vector<std::string>& row : d.rows)
      for (int l = 0; l < 24; ++l) {
        const std::string& code = row[3 + static_cast<std::size_t>(l)];
        if (code != "-9" && std::find(order[l].begin(), order[l].end(), code) == order[l].end())
          order[l].push_back(code);
      }
    // The allele lines of the result file, locus by locus.
    std::vector<std::string> lines = Lines(ReadText("genotypes_f"));
    std::vector<std::vector<std::string>> alleleLines(24);
    int locus = -1;
    for (const std::string& line : lines) {
      std::vector<std::string> w = Words(line);
      if (w.size() == 4 && w[0] == "Locus") locus = std::atoi(w[1].c_str()) - 1;
      if (locus >= 0 && w.size() == 3 && line.find("missing") == std::string::npos) {
        alleleLines[static_cast<std::size_t>(locus)].push_back(line);
        for (const std::string& v : w) EXPECT_LE(v.size(), 9u);
      }
    }
    std::vector<std::string> expected = {"6.000000"};
    for (int i = 0; i < 50; ++i) expected.push_back(MicroText(s.QMicro[static_cast<std::size_t>(i)]));
    std::vector<int> numAlleles;
    for (int l = 0; l < 24; ++l) {
      ASSERT_EQ(alleleLines[l].size(), order[l].size()) << "locus " << l + 1;
      for (int pop = 0; pop < 2; ++pop)
        for (std::size_t a = 0; a < order[l].size(); ++a) {
          std::vector<std::string> w = Words(alleleLines[l][a]);
          EXPECT_EQ(w[0], order[l][a]) << "locus " << l + 1;
          expected.push_back(w[1 + static_cast<std::size_t>(pop)]);
          if (referenceSize == 0) {
            // The true frequencies, over the alleles present in the data,
            // up to the millionths that single precision may need.
            double present = 0;
            for (const std::string& code : order[l])
              present += static_cast<double>(s.TrueFreqs[FreqIndex(l, pop, std::atoi(code.c_str()) - 1)]);
            const int code = std::atoi(w[0].c_str());
            const double truth = static_cast<double>(s.TrueFreqs[FreqIndex(l, pop, code - 1)]) / present;
            EXPECT_NEAR(std::atof(w[1 + static_cast<std::size_t>(pop)].c_str()), truth, 2.5e-6);
          }
        }
      numAlleles.push_back(static_cast<int>(order[l].size()));
    }
    std::vector<std::string> estimates = Lines(ReadText("genotypes_ests"));
    EXPECT_EQ(estimates, expected);

    PresetValues();
    NUMINDS = 50;
    NUMLOCI = 24;
    MAXPOPS = 2;
    MAXALLELES = *std::max_element(numAlleles.begin(), numAlleles.end());
    std::vector<double> Q(100), R(50), P(24 * 2 * static_cast<std::size_t>(MAXALLELES));
    std::vector<IndividualRecord> Individual(50);
    ChildResult load = RunInChild(
        [&] { ReadParameters("genotypes_ests", numAlleles.data(), Q.data(), R.data(), P.data(), Individual.data()); });
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(load.out.find("Error importing parms"), std::string::npos) << load.out;
    std::filesystem::current_path("..");
  }
}

// The inputs of the importer, read independently and set against the data
// file the same seed writes: one record per marker with its name, the
// chromosome of its group and a base pair at 1 cM per Mb; a call per
// individual in the label's column listing the two rows' alleles (REF for
// code 1) with "|" when phased and "/" when not, "./." when missing; a map
// point per marker at its position; the phenotypes and population codes of
// the rows; the same truth file.
TEST(SimImportInputs, VcfMapAndSampleFilesHoldTheDataFileOfTheSameSeed) {
  for (int phased : {1, 0}) {
    ScratchFolder folder;
    SimOptions o = SmallOptions();
    o.alleles = 2;
    o.phased = phased;
    o.referenceInds = 3;
    o.groupLength = 1.7;
    ASSERT_EQ(MakeWorkingDirectory(o), "");
    o.folder = "vcf";
    o.vcfFile = "c.vcf";
    SimSample s;
    ASSERT_EQ(SimulateSample(o, s), "");
    ASSERT_EQ(WriteImportInputs(o, s), "");
    EXPECT_FALSE(FileExists("vcf/genotypes"));
    EXPECT_EQ(ReadText("vcf/truth.tsv"), ReadText("sim/truth.tsv"));

    const DataFileRows d = ReadDataFile("sim/genotypes");
    const std::size_t inds = d.rows.size() / 2, loci = d.names.size();
    ASSERT_EQ(inds, 56u);
    // Map positions in Morgans from the distances, and the group of each marker.
    std::vector<double> morgans(loci);
    std::vector<int> group(loci);
    for (std::size_t l = 0; l < loci; ++l) {
      const double distance = std::atof(d.distances[l].c_str());
      group[l] = (l > 0 ? group[l - 1] : 0) + (distance < 0 ? 1 : 0);
      morgans[l] = distance < 0 ? 0.0 : morgans[l - 1] + distance;
    }

    std::vector<std::string> lines = Lines(ReadText("vcf/c.vcf"));
    std::size_t header = 0;
    while (header < lines.size() && lines[header].rfind("##", 0) == 0) ++header;
    EXPECT_EQ(lines.at(0), "##fileformat=VCFv4.2");
    ASSERT_EQ(lines.size(), header + 1 + loci);
    const std::vector<std::string> columns = Words(lines[header]);
    ASSERT_EQ(columns.size(), 9 + inds);
    EXPECT_EQ(columns[0], "#CHROM");
    EXPECT_EQ(columns[8], "FORMAT");
    for (std::size_t i = 0; i < inds; ++i) EXPECT_EQ(columns[9 + i], d.rows[2 * i][0]);
    int missing = 0;
    for (std::size_t l = 0; l < loci; ++l) {
      const std::vector<std::string> w = Words(lines[header + 1 + l]);
      ASSERT_EQ(w.size(), 9 + inds);
      EXPECT_EQ(w[0], std::to_string(group[l]));
      EXPECT_EQ(std::atoll(w[1].c_str()), 1 + std::llround(morgans[l] * 1e8)) << "1 cM per Mb";
      EXPECT_EQ(w[2], d.names[l]);
      EXPECT_TRUE(w[3].size() == 1 && w[4].size() == 1 && w[3] != w[4] &&
                  std::string("ACGT").find(w[3]) != std::string::npos &&
                  std::string("ACGT").find(w[4]) != std::string::npos)
          << w[3] << " " << w[4];
      EXPECT_EQ(w[8], "GT");
      for (std::size_t i = 0; i < inds; ++i) {
        const std::string& first = d.rows[2 * i][3 + l];
        const std::string& second = d.rows[2 * i + 1][3 + l];
        const std::string expected = first == "-9"
                                         ? "./."
                                         : std::to_string(std::atoi(first.c_str()) - 1) + (phased ? "|" : "/") +
                                               std::to_string(std::atoi(second.c_str()) - 1);
        EXPECT_EQ(w[9 + i], expected) << "marker " << l + 1 << ", individual " << i + 1;
        missing += first == "-9" ? 1 : 0;
      }
    }
    EXPECT_GT(missing, 0);

    // The map: a header, then chromosome, base pair and centimorgans per marker.
    std::vector<std::string> map = Lines(ReadText(std::string("vcf/") + kSimMapFile));
    ASSERT_EQ(map.size(), 1 + loci);
    for (std::size_t l = 0; l < loci; ++l) {
      const std::vector<std::string> w = Words(map[1 + l]);
      ASSERT_EQ(w.size(), 3u);
      EXPECT_EQ(w[0], std::to_string(group[l]));
      EXPECT_EQ(w[1], Words(lines[header + 1 + l])[1]);
      EXPECT_NEAR(std::atof(w[2].c_str()), 100.0 * morgans[l], 1e-9);
    }
    // Sample ID and value per line after one comment line.
    for (const auto& [file, column] : {std::pair{kSimPhenotypeFile, 2}, std::pair{kSimPopulationFile, 1}}) {
      std::vector<std::string> rows = Lines(ReadText(std::string("vcf/") + file));
      ASSERT_EQ(rows.size(), 1 + inds) << file;
      EXPECT_EQ(rows[0][0], '#');
      for (std::size_t i = 0; i < inds; ++i)
        EXPECT_EQ(Words(rows[1 + i]), (std::vector<std::string>{d.rows[2 * i][0], d.rows[2 * i][column]})) << file;
    }
  }
}

TEST(SimWorkingDirectory, UnphasedRowsSwapHalfTheLociPhasedNone) {
  for (int phased : {1, 0}) {
    SimOptions o = SmallOptions();
    o.phased = phased;
    o.cases = 200;
    o.loci = 50;
    SimSample s;
    ASSERT_EQ(SimulateSample(o, s), "");
    long swapped = 0;
    for (char c : s.Swapped) swapped += c;
    const double share = static_cast<double>(swapped) / static_cast<double>(s.Swapped.size());
    if (phased)
      EXPECT_EQ(swapped, 0);
    else
      EXPECT_NEAR(share, 0.5, 0.03);
  }
}

// Ancestry risk: copies from the risk population are enriched among the
// cases at the risk locus, beyond the cases' own genome-wide excess. With
// q the proportion from the risk population and risk ratio RR per copy, a
// case copy at the risk locus is from it with probability q RR / (q RR + 1 -
// q) given q; for q near the mean 0.3 and RR 3 that is about 0.56.
TEST(SimRiskModel, CasesCarryExtraRiskAncestryAtTheRiskLocus) {
  ScratchFolder folder;
  SimOptions o;
  o.cases = 1500;
  o.controls = 1500;
  o.loci = 60;
  o.groups = 2;
  o.meanAdmixture = 0.3;
  o.concentration = 50;
  o.riskRatio = 3.0;
  o.riskLoci = {14};
  o.folder = "sim";
  ASSERT_EQ(MakeWorkingDirectory(o), "");
  std::vector<std::string> lines = Lines(ReadText("sim/truth.tsv"));
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0], "index\tmarker\tgroup\tposition\tcase_ancestry\tcontrol_ancestry\trisk");
  double caseFar = 0, controlFar = 0;
  int far = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> w = Words(lines[k]);
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[6], k == 15 ? "1" : "0");
    if (w[2] == "2") {
      caseFar += std::atof(w[4].c_str());
      controlFar += std::atof(w[5].c_str());
      ++far;
    }
  }
  std::vector<std::string> risk = Words(lines[15]);
  EXPECT_NEAR(controlFar / far, 0.3, 0.02);
  EXPECT_NEAR(std::atof(risk[4].c_str()), 0.56, 0.04);
  EXPECT_NEAR(std::atof(risk[5].c_str()), 0.3, 0.03);
  EXPECT_GT(std::atof(risk[4].c_str()) - caseFar / far, 0.15);
}

// The data file written as the sample is drawn gives the files of the sample
// held whole, also where the first individual's genotypes are drawn again at
// loci where every genotype was missing.
TEST(SimWorkingDirectory, WrittenAsDrawnGivesTheFilesOfTheWholeSample) {
  struct Case {
    const char* what;
    void (*change)(SimOptions&);
  } cases[] = {
      {"small", [](SimOptions&) {}},
      {"unphased with phase rows, loci all missing",
       [](SimOptions& o) {
         o.cases = 2, o.controls = 0, o.loci = 30, o.missingRate = 0.8, o.phased = 0, o.phaseInfo = 1;
       }},
      {"one individual, loci all missing", [](SimOptions& o) { o.cases = 1, o.controls = 0, o.missingRate = 0.9; }},
      {"reference individuals and a trait",
       [](SimOptions& o) { o.referenceInds = 5, o.referenceSize = 20, o.trait = true, o.alleles = 4; }},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    SimOptions o = SmallOptions();
    c.change(o);
    o.folder = "whole";
    ASSERT_EQ(MakeWorkingDirectory(o), "") << c.what;
    o.folder = "drawn";
    SimSample s;
    ASSERT_EQ(SimulateWorkingDirectory(o, s), "") << c.what;
    EXPECT_TRUE(s.Rows.empty());
    for (const char* file : {"mainparams", "extraparams", "genotypes", "genotypes_f", "truth.tsv"})
      EXPECT_EQ(ReadText(std::string("drawn/") + file), ReadText(std::string("whole/") + file))
          << c.what << ": " << file;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("drawn")) files += entry.is_regular_file();
    EXPECT_EQ(files, 5u) << c.what;
  }
  // The loci all missing were drawn again: the first individual's alleles
  // are all that is left there.
  ScratchFolder folder;
  SimOptions o = SmallOptions();
  o.cases = 1, o.controls = 0, o.missingRate = 0.9, o.folder = "drawn";
  SimSample s;
  ASSERT_EQ(SimulateWorkingDirectory(o, s), "");
  const std::vector<std::string> rows = Lines(ReadText("drawn/genotypes"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].find("-9"), std::string::npos);
}

// A sample the risk model cannot draw leaves no folder, and the files of an
// earlier sample in an existing one as they were.
TEST(SimWorkingDirectory, SampleThatCannotBeDrawnLeavesNothing) {
  ScratchFolder folder;
  SimOptions o = SmallOptions();
  o.cases = 50, o.controls = 0, o.riskRatio = 1000, o.meanAdmixture = 0.01;
  o.riskLoci = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  o.folder = "new/deeper";
  SimSample s;
  EXPECT_NE(SimulateWorkingDirectory(o, s).find("The risk model accepted only"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("new"));
  SimOptions earlier = SmallOptions();
  earlier.folder = "old";
  ASSERT_EQ(MakeWorkingDirectory(earlier), "");
  const std::string data = ReadText("old/genotypes");
  o.folder = "old";
  EXPECT_NE(SimulateWorkingDirectory(o, s), "");
  EXPECT_EQ(ReadText("old/genotypes"), data);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator("old")) files += entry.is_regular_file();
  EXPECT_EQ(files, 5u);
}

}  // namespace
