// How far the overlap of two shells reaches: the radius beyond which no
// element of their overlap block exceeds a tolerance, for the converged
// lattice sum, and the overlap left at the 12-bohr cut-off, for the message
// that blames a truncated sum.
#pragma once

#include <optional>
#include <string>

#include "geometry/calcsh.h"
#include "integrals/bondframe.h"
#include "model/model.h"

namespace kreno::geometry {

// A shell as the integrals see it: n, l and its radial terms (one exponent
// with coefficient 1, or a contracted set).
struct ShellTerms {
    int n = 0, l = 0, terms = 0;
    float z[MXZTERM]{}, c[MXZTERM]{};
};

// Shell k of group g, its terms dropped as calcsh drops them (zero
// coefficient, non-positive exponent).
ShellTerms shell_terms(const Model& m, int g, int k);

// The largest element of the two shells' overlap block at distance R
// (bohr), over every direction of the bond: the largest of the bond-frame
// σ, π and δ overlaps in magnitude (a rotated block's elements are bounded
// by them, and a bond along an axis shows each of them).
float block_envelope(integrals::OverlapContext& ctx, const ShellTerms& a, const ShellTerms& b, float R);

// Bohr beyond which block_envelope stays at or below tol: sampled every
// RADIUS_STEP from the one-centre limit out, the last crossing refined by
// bisection, plus RADIUS_MARGIN. Sampling stops RADIUS_QUIET past the last
// sample above tol (a decaying tail), or at RADIUS_CAP, which is returned.
inline constexpr float RADIUS_STEP = 0.1f;
inline constexpr float RADIUS_MARGIN = 0.05f;
inline constexpr float RADIUS_QUIET = 20.0f;
inline constexpr float RADIUS_CAP = 400.0f;
float shell_radius(integrals::OverlapContext& ctx, const ShellTerms& a, const ShellTerms& b, float tol);

// LSUM = 2: RSH and RMAX of the trans record for every pair of shells on
// the job's atoms, at the tolerance STOL.
void pair_radii(Model& m);

// Bohr within which atoms a and b (home-cell numbers) are integrated: the
// 12-bohr cut-off, or with LSUM = 2 the largest radius of their shells if
// that is farther.
float atom_pair_reach(const Model& m, int a, int b);

// A pair of functions at integral length R (bohr, integral_length) is
// integrated: within the cut-off, or with LSUM = 2 within their shells'
// radius.
inline bool integrated(const Model& m, int i, int j, float R) {
    return within_cutoff(R) || (m.trans.LSUM == 2 && !(R > m.trans.RSH(m.symorb.ISH(i), m.symorb.ISH(j))));
}

// For a job whose sum stops at 12 bohr (LSUM 0 or 1): the shell pair of the
// job with the largest overlap left at 12 bohr, when that exceeds 1e-6, as
// a sentence that names it and the converged sum.
std::optional<std::string> truncation_hint(const Model& m);

}  // namespace kreno::geometry
