// The sources of emission factors of the batch kernels: alleles as observed,
// alleles drawn from the model inside the forward pass, and the same draws
// replayed in the backward pass; and where a batch's scratch holds what.
#pragma once

#include "engine/lanes_vector.h"
#include "ran/stream.h"

namespace {

// --- Sources of emission factors: the factors of the chains' alleles at a
// locus, for vector v, as doubles: rows 2c and 2c + 1 for copy c of the
// chain, the allele's factor in population 0 and in population 1.
// Prepare(j) readies locus j, then At(v, f) gives vector v's factors.

// Alleles as observed (any locus in any order).
template <int copies>
struct ObservedAlleles {
  const LaneBatch& b;
  int j = 0;
  explicit ObservedAlleles(const LaneBatch& batch) : b(batch) {}

  LANES_INLINE void Prepare(int locus) { j = locus; }

  LANES_INLINE void At(int v, Vd f[4]) const {
    const SimTables& t = *b.tables;
    const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
    for (int copy = 0; copy < copies; ++copy) {
      double in0[kLaneWidth], in1[kLaneWidth];
      for (int c = 0; c < kLaneWidth; ++c) {
        const int chain = v * kLaneWidth + c;
        const int g = b.compact ? b.compactGenotypes[copy][chain][j] : b.genotypes[copy][chain][j];
        const int code = g == b.missingCode ? 0 : g + 1;
        in0[c] = static_cast<double>(table[code]);
        in1[c] = static_cast<double>(table[t.codes + code]);
      }
      f[2 * copy] = Vd{in0[0], in0[1], in0[2], in0[3]};
      f[2 * copy + 1] = Vd{in1[0], in1[1], in1[2], in1[3]};
    }
  }
};

// The next value of rnd() of four copies of the source, as integers k; a
// copy that meets an integer 0 takes the next one, as rnd() does.
LANES_INLINE Vi NextDraws(Vu& state) {
  state = state * kSourceMultiplier + kSourceIncrement;
  Vi k = reinterpret_cast<Vi>((state >> 16) & 0x7fffu);
  if (AnyInt(k == 0))
    for (int c = 0; c < kLaneWidth; ++c)
      if (k[c] == 0) {
        uint32_t one = state[c];
        k[c] = NextDrawInteger(one);
        state[c] = one;
      }
  return k;
}

// The allele of one draw u of a copy of population a by the rule of the
// locus (DrawAllele in integers).
LANES_INLINE int AlleleOf(const SimTables& t, const AlleleRule& rule, int u) {
  if (u >= rule.notZero) return 0;
  for (int b = 1; b <= rule.count; ++b)
    if (u < t.thresholds[static_cast<std::size_t>(rule.first) + b - 1]) return b;
  return rule.fallback;
}

// What the simulation drew, kept for the passes after the first: at a locus
// of two alleles one bit per chain (allele 1 drawn), four to a byte (locus,
// copy, vector); at other loci the code of the allele (g + 1 for allele g;
// locus, copy, chain). A chain draws `copies` copies (phased one, unphased
// two), and only those take room, so that the passes read as few bytes per
// locus as the draws need.
struct DrawnAlleles {
  uint8_t* bits;
  uint16_t* codes;
  int vectors;
  int copies;
  LANES_INLINE uint8_t& Bits(int j, int copy, int v) const {
    return bits[(static_cast<std::size_t>(j) * copies + copy) * vectors + v];
  }
  LANES_INLINE uint16_t* Codes(int j, int copy, int v) const {
    return codes + ((static_cast<std::size_t>(j) * copies + copy) * vectors + v) * kLaneWidth;
  }
};

// What the factors of one locus come from, the same for every chain.
struct LocusTable {
  bool missing[2];  // per copy
  bool twoAlleles;  // the allele is 0 or 1
  Vd factor[2][2];  // population, allele 0 / 1
  Vd missingFactor;
};

template <int copies>
LANES_INLINE void PrepareLocus(const LaneBatch& b, int j, LocusTable& l) {
  const SimTables& t = *b.tables;
  const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
  for (int copy = 0; copy < copies; ++copy) l.missing[copy] = (b.missing[copy][j / 64] >> (j % 64)) & 1u;
  l.twoAlleles = t.allele1[static_cast<std::size_t>(j) * 2] >= 0 && t.allele1[static_cast<std::size_t>(j) * 2 + 1] >= 0;
  l.missingFactor = Splat(static_cast<double>(table[0]));
  if (l.twoAlleles)
    for (int k = 0; k < 2; ++k)
      for (int a = 0; a < 2; ++a) l.factor[k][a] = Splat(static_cast<double>(table[k * t.codes + 1 + a]));
}

// Alleles drawn as SimulateData draws them, locus after locus: the ancestry
// of the copy, then its allele unless the observed one is missing. The codes
// of the alleles are kept for ReplayedAlleles.
template <int copies>
struct SimulatedAlleles {
  const LaneBatch& b;
  DrawnAlleles drawn;
  Vu state[kMaxVectors][2];
  Vi previous[kMaxVectors][2];
  int j = 0;
  Vi after0, after1, one0, one1;
  LocusTable locus;

  SimulatedAlleles(const LaneBatch& batch, DrawnAlleles kept) : b(batch), drawn(kept) {
    for (int v = 0; v < b.vectors; ++v)
      for (int copy = 0; copy < copies; ++copy) {
        std::memcpy(&state[v][copy], b.states[copy] + v * kLaneWidth, sizeof(Vu));
        previous[v][copy] = SplatInt(0);
      }
  }

  LANES_INLINE void Prepare(int locus_) {
    j = locus_;
    const SimTables& t = *b.tables;
    // Population 1 with chance Q[i][1] at locus 0, then by the kernel after
    // the copy's population at the locus before.
    after0 = SplatInt(b.draw0[j]);
    after1 = SplatInt(j == 0 ? b.draw0[0] : b.draw1[j]);
    one0 = SplatInt(t.allele1[static_cast<std::size_t>(j) * 2]);
    one1 = SplatInt(t.allele1[static_cast<std::size_t>(j) * 2 + 1]);
    PrepareLocus<copies>(b, j, locus);
  }

  LANES_INLINE void At(int v, Vd f[4]) {
    const SimTables& t = *b.tables;
    for (int copy = 0; copy < copies; ++copy) {
      // The ancestry draw, always made.
      const Vi k = NextDraws(state[v][copy]);
      const Vi a = k < (previous[v][copy] ? after1 : after0);
      previous[v][copy] = a;
      Vd& f0 = f[2 * copy];
      Vd& f1 = f[2 * copy + 1];
      if (locus.missing[copy]) {
        f0 = f1 = locus.missingFactor;
        continue;
      }
      // The allele draw, unless the observed allele is missing.
      const Vi u = NextDraws(state[v][copy]);
      if (locus.twoAlleles) {
        const Vi oneInt = u < (a ? one1 : one0);
        const Vm one = __builtin_convertvector(oneInt, Vm);
        f0 = Select(one, locus.factor[0][1], locus.factor[0][0]);
        f1 = Select(one, locus.factor[1][1], locus.factor[1][0]);
        drawn.Bits(j, copy, v) = LaneBits(oneInt);
      } else {
        const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
        const AlleleRule* rules = t.rules + static_cast<std::size_t>(j) * 2;
        double in0[kLaneWidth], in1[kLaneWidth];
        for (int c = 0; c < kLaneWidth; ++c) {
          const int allele = AlleleOf(t, rules[a[c] ? 1 : 0], u[c]);
          drawn.Codes(j, copy, v)[c] = static_cast<uint16_t>(allele + 1);
          in0[c] = static_cast<double>(table[allele + 1]);
          in1[c] = static_cast<double>(table[t.codes + allele + 1]);
        }
        f0 = Vd{in0[0], in0[1], in0[2], in0[3]};
        f1 = Vd{in1[0], in1[1], in1[2], in1[3]};
      }
    }
  }
};

// The alleles SimulatedAlleles drew, again, at any locus.
template <int copies>
struct ReplayedAlleles {
  const LaneBatch& b;
  DrawnAlleles drawn;
  int j = 0;
  LocusTable locus{};

  LANES_INLINE void Prepare(int locus_) {
    j = locus_;
    PrepareLocus<copies>(b, j, locus);
  }

  LANES_INLINE void At(int v, Vd f[4]) const {
    const SimTables& t = *b.tables;
    for (int copy = 0; copy < copies; ++copy) {
      Vd& f0 = f[2 * copy];
      Vd& f1 = f[2 * copy + 1];
      if (locus.missing[copy]) {
        f0 = f1 = locus.missingFactor;
        continue;
      }
      if (locus.twoAlleles) {
        const Vm one = kLaneMasks[drawn.Bits(j, copy, v)];
        f0 = Select(one, locus.factor[0][1], locus.factor[0][0]);
        f1 = Select(one, locus.factor[1][1], locus.factor[1][0]);
      } else {
        const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
        const uint16_t* code = drawn.Codes(j, copy, v);
        auto factor = [&](int at) LANES_INLINE_LAMBDA { return static_cast<double>(table[at]); };
        f0 = Vd{factor(code[0]), factor(code[1]), factor(code[2]), factor(code[3])};
        f1 = Vd{factor(t.codes + code[0]), factor(t.codes + code[1]), factor(t.codes + code[2]),
                factor(t.codes + code[3])};
      }
    }
  }
};

// What a batch keeps between its steps, at the start of its scratch: the
// backward values of the locus last reached and the chains found with zero
// likelihood.
struct BatchState {
  Vd B[kMaxVectors][4];
  Vm bad[kMaxVectors];
};

// Where a batch's scratch holds what: its state, the segment rows (locus of
// the segment, row, vector: the forward values and the scale factor), the
// forward values before every segment, and what the simulation drew.
struct ScratchLayout {
  BatchState* state;
  int C, segments;
  Vd* segment;
  Vd* before;
  DrawnAlleles drawn;
};

LANES_INLINE ScratchLayout LayoutOf(const LaneBatch& b, int forwardRows) {
  const int rows = forwardRows + 1, nv = b.vectors;
  ScratchLayout s;
  s.C = SegmentLength(b.loci, rows);
  s.segments = (b.loci + s.C - 1) / s.C;
  Vd* at = AlignedScratch(b);
  s.state = reinterpret_cast<BatchState*>(at);
  at += (sizeof(BatchState) + sizeof(Vd) - 1) / sizeof(Vd);
  s.segment = at;
  at += static_cast<std::size_t>(s.C) * rows * nv;
  s.before = at;
  at += static_cast<std::size_t>(s.segments) * forwardRows * nv;
  // The codes come last: only a sample with loci of other than two alleles
  // needs room for them.
  const int copies = forwardRows / 2;  // phased two rows, unphased four
  s.drawn.bits = reinterpret_cast<uint8_t*>(at);
  s.drawn.codes = reinterpret_cast<uint16_t*>(at) +
                  (static_cast<std::size_t>(b.loci) * copies * nv + sizeof(uint16_t) - 1) / sizeof(uint16_t);
  s.drawn.vectors = nv;
  s.drawn.copies = copies;
  return s;
}

// The loci of segment sg: first, end.
LANES_INLINE void SegmentLoci(const ScratchLayout& s, int loci, int sg, int& first, int& end) {
  first = sg * s.C;
  end = std::min(loci, first + s.C);
}

// Stores the posteriors of vector v at locus j. Chains whose outputs lie
// side by side take one store.
LANES_INLINE void Output(const LaneBatch& b, bool contiguous, int j, int v, Vd value) {
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j - b.outLocus) * b.outStride;
  if (contiguous && (v + 1) * kLaneWidth <= b.chains) {
    std::memcpy(b.out[v * kLaneWidth] + at, &value, sizeof value);
  } else {
    for (int c = 0; c < kLaneWidth && v * kLaneWidth + c < b.chains; ++c) b.out[v * kLaneWidth + c][at] = value[c];
  }
}

LANES_INLINE bool ContiguousOutputs(const LaneBatch& b) {
  // A batch that writes only all four pairs has no outputs here.
  bool contiguous = b.out[0] != nullptr;
  for (int c = 1; contiguous && c < b.chains; ++c) contiguous = contiguous && b.out[c] == b.out[0] + c;
  return contiguous;
}

// True when some chain of the batch (not a lane that only fills the last
// vector) has met a locus of zero likelihood.
LANES_INLINE bool AnyFailed(const LaneBatch& b, const BatchState& state) {
  for (int v = 0; v < b.vectors; ++v) {
    const int lanes = std::min(kLaneWidth, b.chains - v * kLaneWidth);
    if ((Bits(state.bad[v]) & ((1u << lanes) - 1)) != 0) return true;
  }
  return false;
}

}  // namespace
