// The k-point loop of one job: Bloch sums, generalised eigenproblem, band
// gradients and the band report for every k-point card of the deck.
#pragma once

#include "bands/gradient.h"
#include "bands/kernels.h"
#include "model/model.h"

namespace kreno::bands {

// Runs the k-point cards of the current job from unit LIN: at most 100
// points; a card with XK > 1 ends the list (consumed, nothing printed).
void calc(Model& m);

// cos and sin of the single-precision phase pi (k . T_u) of units 1..NUNIT.
struct Phases {
    DynVec<float> COSP, SINP;
};
Phases phases(const Inout& inout, const Trans& trans);

// S(k) and H(k) of order N into on.SK and on.HK (both triangles):
// SK(i,j) = SMAT(i,j,1) + sum_{u>=2} (z_u SMAT(i,j,u) + conj(z_u) SMAT(j,i,u)),
// summed in single precision and widened on storing.
void bloch_sums(const Snf& snf, int N, int NUNIT, const Phases& ph, On& on);
// The same sums, the same bits, from the job's unit pairs (pack_unit_pairs)
// on the instruction set's vector path: what the k-point loop uses.
void bloch_sums(const UnitPairs& pairs, const Phases& ph, On& on, kernels::Isa isa);

}  // namespace kreno::bands
