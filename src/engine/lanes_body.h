// The bodies of the batch kernels of lanes.h, included twice: once as they
// are (lanes.cpp) and once for processors with 256-bit instructions
// (lanes_avx2.cpp). Every element of a vector follows its own chain through
// the operations that the reference recursions of hmm.cpp and simulate.cpp apply,
// in the same order, so the results are the same whichever instructions
// carry them out.
//
// The kernels are split by concern: lanes_vector.h (vectors and the chain's
// model), lanes_alleles.h (allele sources, scratch layout), lanes_phased.h,
// lanes_unphased.h and lanes_variances.h; this file binds them into the
// steps that lanes.cpp and lanes_avx2.cpp compile.
#pragma once

#include <cassert>

#include "engine/lanes_phased.h"
#include "engine/lanes_unphased.h"
#include "engine/lanes_variances.h"

static_assert(kLaneWidth == 4, "a vector holds four chains of doubles");
static_assert(kMaxChains == kLaneWidth * kMaxVectors, "a full batch fills its vectors");
static_assert(kMaxSegment >= 16 && (kMaxSegment & (kMaxSegment - 1)) == 0, "segments are powers of two from 16 on");

namespace {

// Chains beyond `chains` in the last vector repeat chain 0, so that every
// lane computes something well defined; their results are not used.
LANES_INLINE void PadChains(LaneBatch& b) {
  for (int c = b.chains; c < b.vectors * kLaneWidth; ++c) {
    b.chainCarry[c] = b.chainCarry[0];
    b.chainPhi[c] = b.chainPhi[0];
    b.chainQ0[c] = b.chainQ0[0];
    b.chainQ1[c] = b.chainQ1[0];
    for (int copy = 0; copy < 2; ++copy) {
      b.genotypes[copy][c] = b.genotypes[copy][0];
      b.compactGenotypes[copy][c] = b.compactGenotypes[copy][0];
      b.states[copy][c] = b.states[copy][0];
    }
  }
}

template <int copies, class Body>
LANES_INLINE bool RunStep(LaneBatch& b, int forwardRows, int segment, Body body) {
  if (b.simulated) {
    const DrawnAlleles drawn = LayoutOf(b, forwardRows).drawn;
    ReplayedAlleles<copies> again{b, drawn};
    if (segment < 0) {
      PadChains(b);
      SimulatedAlleles<copies> first(b, drawn);
      return body(first, again);
    }
    return body(again, again);
  }
  if (segment < 0) PadChains(b);
  ObservedAlleles<copies> observed(b);
  return body(observed, observed);
}

LANES_INLINE bool BatchStep(LaneBatch& b, double tiny, int segment) {
  // What every kernel takes for granted of a batch.
  assert(b.chains >= 1 && b.chains <= kMaxChains);
  assert(b.vectors == (b.chains + kLaneWidth - 1) / kLaneWidth);
  assert(b.loci >= 0 && b.scratch != nullptr && b.tables != nullptr);
  assert(segment >= -1);
  if (b.phased)
    return RunStep<1>(b, 2, segment, [&](auto& first, auto& again) LANES_INLINE_LAMBDA {
      return b.perChain ? PhasedStep<Vd>(b, first, again, tiny, segment)
                        : PhasedStep<double>(b, first, again, tiny, segment);
    });
  return RunStep<2>(b, 4, segment, [&](auto& first, auto& again) LANES_INLINE_LAMBDA {
    if (b.independent)
      return b.perChain ? UnphasedStep<Vd, true>(b, first, again, tiny, segment)
                        : UnphasedStep<double, true>(b, first, again, tiny, segment);
    return b.perChain ? UnphasedStep<Vd, false>(b, first, again, tiny, segment)
                      : UnphasedStep<double, false>(b, first, again, tiny, segment);
  });
}

// Doubles of scratch a batch of `vectors` vectors needs, phased or
// unphased, with room for the codes of simulated alleles or not, and four
// more for the alignment.
LANES_INLINE std::size_t ScratchDoubles(int loci, int vectors, bool codes) {
  if (loci <= 0 || vectors <= 0) return 0;
  std::size_t most = 0;
  for (int forwardRows : {2, 4}) {
    const std::size_t C = static_cast<std::size_t>(SegmentLength(loci, forwardRows + 1));
    const std::size_t segments = (static_cast<std::size_t>(loci) + C - 1) / C;
    const std::size_t state = (sizeof(BatchState) + sizeof(Vd) - 1) / sizeof(Vd);
    const std::size_t rows = state + (C * (forwardRows + 1) + segments * forwardRows) * vectors;
    const std::size_t drawn = static_cast<std::size_t>(loci) * (forwardRows / 2) * vectors *
                                  ((codes ? kLaneWidth * sizeof(uint16_t) : 0) + 1) +
                              sizeof(uint16_t);
    most = std::max(most, rows * kLaneWidth + (drawn + sizeof(double) - 1) / sizeof(double));
  }
  return most + 4;
}

// The loci of a batch's segments.
LANES_INLINE int BatchSegmentLength(const LaneBatch& b) { return SegmentLength(b.loci, b.phased ? 3 : 5); }

}  // namespace
