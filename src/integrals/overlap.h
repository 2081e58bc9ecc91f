// Overlap of two normalised real Slater-type orbitals (s, p, d) on two
// centres, in the crystal frame:
//
//   χ(r) = (2ζ)^(n+1/2) / sqrt((2n)!) · r^(n−1) e^(−ζr) · Y(r̂),
//
// Y the real spherical harmonic of (l, m) with m: p 0 z, +1 x, −1 y;
// d 0 (3z² − r²)/2, +1 √3·xz, −1 √3·yz, −2 √3·xy, +2 (√3/2)(x² − y²), all
// with positive sign. Orbital 1 sits at the origin, orbital 2 at R·(CX, CY, CZ).
#pragma once

#include "integrals/auxiliary.h"
#include "integrals/bondframe.h"
#include "integrals/rotation.h"

namespace kreno::integrals {

// S = ∫ χ1(r) χ2(r − R·c) dV, R in bohr. R < 1e-5 means one centre: equal
// (n, l, m) give the one-centre overlap of the two exponents (1.0 for equal
// exponents), different (n, l, m) give 0.0. An l above 2 writes a two-line
// message to unit 6 of ctx.report and yields S = 0.0.
void dover(OverlapContext& ctx, int N1, int L1, int M1, float Z1, int N2, int L2, int M2,
           float Z2, float CX, float CY, float CZ, float R, float& S);

}  // namespace kreno::integrals
