#include "integrals/overlap.h"

#include <bit>
#include <cstdint>

namespace kreno::integrals {

namespace {

// Table index of the real function with order m (−2..2), same for p and d.
constexpr int kIndex[5] = {4, 3, 1, 2, 5};
inline int index_of(int m) { return kIndex[m + 2]; }

// Coefficient of crystal function i in bond-frame function k for shell l.
inline float coef(int l, int i, int k, float CX, float CY, float CZ) {
    return l == 1 ? di(i, k, CX, CY, CZ) : dii(i, k, CX, CY, CZ);
}

// The σ, π, δ overlaps of a shell pair (orders 0..lb), from the recent
// ones when the same arguments, bit for bit, were seen last in their slot.
const float* bond_overlaps(OverlapContext& ctx, int na, int la, float za, int nb, int lb, float zb, float R) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    std::uint32_t h = bits(R) * 0x9E3779B1u;
    h ^= bits(za) * 0x85EBCA77u + bits(zb) * 0xC2B2AE3Du;
    h ^= static_cast<std::uint32_t>(((na * 4 + la) * 8 + nb) * 4 + lb) * 0x27D4EB2Fu;
    h ^= h >> 15;
    BondOverlaps& b = ctx.recent[h % ctx.recent.size()];
    if (b.na == na && b.la == la && b.nb == nb && b.lb == lb && bits(b.za) == bits(za) && bits(b.zb) == bits(zb) &&
        bits(b.R) == bits(R))
        return b.Sm;
    AuxVec AK, BK;
    overs_aux(ctx, na, za, nb, zb, R, AK, BK);
    for (int m = 0; m <= lb; ++m) b.Sm[m] = overs_sum(ctx, na, la, za, nb, lb, m, zb, R, 1, AK, BK);
    b.na = na, b.la = la, b.nb = nb, b.lb = lb, b.za = za, b.zb = zb, b.R = R;
    return b.Sm;
}

}  // namespace

void dover(OverlapContext& ctx, int N1, int L1, int M1, float Z1, int N2, int L2, int M2,
           float Z2, float CX, float CY, float CZ, float R, float& S) {
    static const recordio::Format too_large(
        "(1H ,'***** ERROR ******',/,                                "
        "' TOO LARGE AGIMUTHAL QUANTUM NUMBER')");

    if (R < 1e-5f) {
        // One centre: only the same function with two exponents overlaps. In
        // the bond frame b's polar axis is reversed, hence the (−1)^l.
        if (N1 == N2 && L1 == L2 && M1 == M2) {
            if (Z1 == Z2)
                S = 1.0f;
            else
                S = ipow(-1.0f, L1) * overs(ctx, N1, L1, 0, Z1, N2, L2, 0, Z2, R, 1);
        } else {
            S = 0.0f;
        }
        return;
    }

    // a carries the larger l. Swapping reverses the bond vector, which
    // multiplies the product of the two expansions by (−1)^(la+lb): F.
    const bool keep = L1 >= L2;
    const int na = keep ? N1 : N2, la = keep ? L1 : L2, ma = keep ? M1 : M2;
    const int nb = keep ? N2 : N1, lb = keep ? L2 : L1, mb = keep ? M2 : M1;
    const float za = keep ? Z1 : Z2, zb = keep ? Z2 : Z1;
    const float F = keep ? 1.0f : -1.0f;

    if (la > 2) {
        if (ctx.report) ctx.report->write(6, too_large, {});
        S = 0.0f;
        return;
    }
    if (lb < 0) {  // not an orbital; keeps the tables below in range
        S = 0.0f;
        return;
    }

    // σ, π, δ overlaps in the bond frame; b's polar axis points back to a,
    // so order m enters with (−1)^(lb+m), folded into the table below. The
    // A and B integrals do not depend on m and are tabulated once.
    const float* Sm = bond_overlaps(ctx, na, la, za, nb, lb, zb, R);

    const int ia = index_of(ma);
    const int ib = index_of(mb);
    auto Pa = [&](int k) { return coef(la, ia, k, CX, CY, CZ); };
    auto Pb = [&](int k) { return coef(lb, ib, k, CX, CY, CZ); };

    switch (la * 3 + lb) {
        case 0:  // s s
            S = Sm[0];
            break;
        case 3:  // p s
            S = (Pa(1) * Sm[0]) * F;
            break;
        case 4: {  // p p
            const float Cs = -Pa(1) * Pb(1);
            const float Cp = Pa(2) * Pb(2) + Pa(3) * Pb(3);
            S = Cs * Sm[0] + Cp * Sm[1];
            break;
        }
        case 6:  // d s
            S = Pa(1) * Sm[0];
            break;
        case 7: {  // d p
            const float Cs = (-F * Pa(1)) * Pb(1);
            const float Cp = F * (Pa(2) * Pb(2) + Pa(3) * Pb(3));
            S = Cs * Sm[0] + Cp * Sm[1];
            break;
        }
        default: {  // d d
            const float Cs = Pa(1) * Pb(1);
            const float Cp = -(Pa(2) * Pb(2) + Pa(3) * Pb(3));
            const float Cd = Pa(4) * Pb(4) + Pa(5) * Pb(5);
            S = Cd * Sm[2] + (Cs * Sm[0] + Cp * Sm[1]);
            break;
        }
    }
}

}  // namespace kreno::integrals
