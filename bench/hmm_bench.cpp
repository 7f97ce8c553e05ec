// One pass of the locus ancestry HMM per locus: the batch kernels of the scan
// (many chains of one individual at once), the simulation of a copy, and the
// plain per-individual MyHMM for comparison. Items are chain x locus (a chain
// is one copy of one individual for phased data, one individual for
// unphased data), so the time per item is comparable with the benchmark
// table's cost per unit of work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/arrays.h"
#include "engine/lanes.h"
#include "params/params.h"
#include "ran/stream.h"
#include "vendalor/hmm.h"

namespace {

constexpr int kLoci = 2000;

// The tables of two-allele loci with frequencies between 0.05 and 0.95.
struct Tables {
  std::vector<float> factors;
  std::vector<AlleleRule> rules;
  std::vector<int32_t> thresholds, allele1;
  SimTables t;

  Tables() {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> unit(0.05, 0.95);
    const int codes = 3;
    factors.resize(kLoci * 2 * codes);
    rules.resize(kLoci * 2);
    thresholds.resize(kLoci * 2);
    allele1.resize(kLoci * 2);
    for (int r = 0; r < kLoci * 2; ++r) {
      const double f = unit(gen);
      factors[r * codes] = 1.0f;
      factors[r * codes + 1] = static_cast<float>(f);
      factors[r * codes + 2] = static_cast<float>(1 - f);
      const int32_t t1 = static_cast<int32_t>(std::ceil((1 - f) * 32768));
      rules[r] = AlleleRule{t1, r, 1, 1};
      thresholds[r] = t1;
      allele1[r] = t1;
    }
    t = SimTables{factors.data(), codes, rules.data(), thresholds.data(), allele1.data()};
  }
};

// A batch of `chains` chains of one individual along kLoci loci, simulated
// or with random observed alleles.
struct Batch {
  Tables tables;
  std::vector<double> carry, phi, scratch, out;
  std::vector<int32_t> draw0, draw1;
  std::vector<uint64_t> missing;
  std::vector<int> genotypes;
  LaneBatch b;

  Batch(int chains, bool phased, bool independent, bool simulated) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    carry.resize(kLoci);
    phi.assign(kLoci, 0.5);
    for (double& e : carry) e = std::exp(-6.0 * 0.002 * unit(gen));
    draw0.resize(kLoci);
    draw1.resize(kLoci);
    for (int j = 0; j < kLoci; ++j) {
      draw0[j] = static_cast<int32_t>(std::ceil((1 - carry[j]) * 0.7 * 32768));
      draw1[j] = static_cast<int32_t>(std::ceil((carry[j] + (1 - carry[j]) * 0.7) * 32768));
    }
    missing.assign((kLoci + 63) / 64, 0);
    genotypes.resize(2 * kLoci);
    for (int& g : genotypes) g = unit(gen) < 0.5 ? 0 : 1;
    scratch.resize(LaneScratchDoubles(kLoci, kMaxVectors, false));
    out.resize(static_cast<std::size_t>(kLoci) * 2 * kMaxChains);
    b.phased = phased;
    b.loci = kLoci;
    b.chains = chains;
    b.vectors = (chains + kLaneWidth - 1) / kLaneWidth;
    b.independent = independent;
    b.carry = carry.data();
    b.phi = phi.data();
    b.q0 = 0.3;
    b.q1 = 0.7;
    b.tables = &tables.t;
    b.simulated = simulated;
    b.draw0 = draw0.data();
    b.draw1 = draw1.data();
    b.missingCode = -9;
    for (int c = 0; c < chains; ++c) {
      for (int copy = 0; copy < 2; ++copy) {
        b.missing[copy] = missing.data();
        b.genotypes[copy][c] = genotypes.data() + copy * kLoci;
        b.states[copy][c] = 1234567u * (c + 1) + 89u * copy;
      }
      b.out[c] = out.data() + c;
      b.out1[c] = phased ? nullptr : out.data() + kMaxChains * kLoci + c;
    }
    b.outStride = kMaxChains;
    b.scratch = scratch.data();
  }
};

// The fastest of the repetitions: the machine's other work only ever slows
// a repetition down.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void ReportItems(benchmark::State& state, int chains) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chains) * kLoci);
}

// Phased: chains are copies; simulated (1) or observed (0) alleles.
void BM_PhasedBatch(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  Batch batch(chains, true, true, state.range(1) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(LanePosteriors(batch.b));
  ReportItems(state, chains);
}
BENCHMARK(BM_PhasedBatch)
    ->ComputeStatistics("min", Fastest)
    ->ArgsProduct({{4, 32, 100, 128}, {1, 0}})
    ->ArgNames({"chains", "simulated"});

// The forward pass alone (with the simulation).
void BM_PhasedForward(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  Batch batch(chains, true, true, true);
  for (auto _ : state) benchmark::DoNotOptimize(LaneStep(batch.b, -1));
  ReportItems(state, chains);
}
BENCHMARK(BM_PhasedForward)->ComputeStatistics("min", Fastest)->Arg(100);

void BM_UnphasedBatch(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  Batch batch(chains, false, state.range(1) == 1, state.range(2) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(LanePosteriors(batch.b));
  ReportItems(state, chains);
}
// The same batch on every core at once, each thread with its own: how the
// machine's cores share their caches and memory.
BENCHMARK(BM_PhasedBatch)->Args({100, 1})->ArgNames({"chains", "simulated"})->ThreadRange(1, 16)->UseRealTime();

BENCHMARK(BM_UnphasedBatch)
    ->ComputeStatistics("min", Fastest)
    ->ArgsProduct({{4, 32, 100}, {1, 0}, {1, 0}})
    ->ArgNames({"chains", "independent", "simulated"});

// Positioning a copy of the random source far ahead.
void BM_StateAfterDraws(benchmark::State& state) {
  const DrawPositions positions(1);
  uint64_t n = 123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(positions.StateAfterDraws(n));
    n += 40037;
  }
}
BENCHMARK(BM_StateAfterDraws)->ComputeStatistics("min", Fastest);

// The plain HMM of one individual (two copies when phased), for comparison.
void BM_MyHMM(benchmark::State& state) {
  const int phased = static_cast<int>(state.range(0));
  PresetValues();
  NUMINDS = 1;
  NUMLOCI = kLoci;
  LINES = 2;
  PHASED = phased;
  MAXPOPS = 2;
  MAXALLELES = 2;
  MISSING = -9;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int> genotypes(2 * kLoci), phaseModel(1, state.range(1) == 1 ? 1 : 0);
  for (int& g : genotypes) g = unit(gen) < 0.5 ? 0 : 1;
  std::vector<double> map(kLoci), phase(kLoci, 0.5), p(kLoci * 4), q = {0.3, 0.7}, r = {6.0};
  for (double& d : map) d = 0.002 * unit(gen);
  for (int j = 0; j < kLoci; ++j)
    for (int k = 0; k < 2; ++k) {
      const double f = 0.05 + 0.9 * unit(gen);
      p[(j * 2 + k) * 2] = f;
      p[(j * 2 + k) * 2 + 1] = 1 - f;
    }
  const std::size_t work = static_cast<std::size_t>(kLoci) * 4;
  std::vector<double> forward(work), backward(work), cond(work), scale(2 * kLoci), ancestry(work);
  std::vector<IndividualRecord> individual(1);
  for (auto _ : state) {
    MyHMM(0, individual.data(), ancestry.data(), r.data(), map.data(), forward.data(), backward.data(), cond.data(),
          scale.data(), phase.data(), p.data(), q.data(), genotypes.data(), phaseModel.data());
    benchmark::DoNotOptimize(ancestry.data());
  }
  state.SetItemsProcessed(state.iterations() * (phased ? 2 : 1) * kLoci);
}
BENCHMARK(BM_MyHMM)
    ->ComputeStatistics("min", Fastest)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->ArgNames({"phased", "independent"});

}  // namespace

BENCHMARK_MAIN();
