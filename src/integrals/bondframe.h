// Bond-frame overlap of two Slater-type orbitals on centres a and b a distance
// R apart, for one magnetic order m along the bond (σ, π, δ).
//
// In prolate spheroidal coordinates the integrand is an integer polynomial in
// ξ, η times e^(−pξ − tη); the polynomial is the product of two one-centre
// expansions (table `kkik`, built once) multiplied out per pair into a
// product block, and the integral is Σ c(x, y)·p^NT·A_x(p)·B_y(t) × NORM.
#pragma once

#include <array>

#include "integrals/auxiliary.h"
#include "model/model.h"

namespace kreno::integrals {

// Product blocks of one evaluating thread: the coefficient of ξ^x η^y of
// block s is IPROD(ISTRT(s) + (x+1) + y·NT). Each thread owns its own.
struct ProductBlocks {
    Vec<int, 100> ISTRT;
    Vec<int, 3000> IPROD;
};

// Bond-frame overlaps (σ, π, δ) of one pair of shells: they depend on the
// shells, the exponents and the distance, not on the orders m of the two
// functions nor on the bond's direction, so the 9 or 25 functions of a p-p
// or d-d pair and the equal bonds of a crystal share them.
struct BondOverlaps {
    int na = -1, la = 0, nb = 0, lb = 0;  // na = -1: empty
    float za = 0, zb = 0, R = 0;
    float Sm[3]{};
};

// Everything an overlap evaluation needs besides its arguments: the shared
// read-only one-centre table, this thread's product blocks, and the units
// that receive the report messages on unit 6 (null drops them). Messages
// arise only for f orbitals and for an A-integral request with no finite
// limit; threads sharing one Units must serialise those writes. The recent
// bond-frame overlaps are this thread's own too.
struct OverlapContext {
    const Kkik* kkik = nullptr;
    ProductBlocks blocks;
    recordio::Units* report = nullptr;
    std::array<BondOverlaps, 256> recent{};  // by a hash of the pair's arguments
};

// Fills INDX and ICOEF for l = 0..LMAX, M = l..−l, n = l..NMAX.
void makedn(Kkik& kk, int LMAX, int NMAX);

// Builds product block ISLOT (≥ 1) for orbital a (NA, LA, order +M) and
// orbital b (NB, LB, order −M); b's polynomial is reflected to the other end
// of the bond.
void amaker(const Kkik& kk, ProductBlocks& pb, int NA, int NB, int LA, int LB, int M,
            int ISLOT);

// Bond-frame overlap for order MB (0 if MA ≠ MB). ISLOT > 0 builds block
// ISLOT afresh; ISLOT < 0 reuses block −ISLOT of an earlier call for the same
// pair.
float overs(OverlapContext& ctx, int NA, int LA, int MA, float ZA, int NB, int LB, int MB,
            float ZB, float R, int ISLOT);

// The two halves of overs, for callers that need several orders m of one
// pair: the auxiliary integrals depend only on NT = NA + NB + 1, the exponents
// and R, so they are tabulated once (overs_aux) and shared by the per-order
// sums (overs_sum). overs_sum(…, overs_aux(…)) is overs, bit for bit.
void overs_aux(OverlapContext& ctx, int NA, float ZA, int NB, float ZB, float R, AuxVec& AK,
               AuxVec& BK);
// Where single precision cannot hold the pieces (P above 87, where e^(−P)
// leaves the normal range and e^|T| soon overflows; a normalisation factor
// that underflows or overflows; any non-finite integral) the sum is
// evaluated in double precision with the exponentials combined, and a
// result below the normal single-precision range is 0.
float overs_sum(OverlapContext& ctx, int NA, int LA, float ZA, int NB, int LB, int MB, float ZB,
                float R, int ISLOT, const AuxVec& AK, const AuxVec& BK);

}  // namespace kreno::integrals
