#include "integrals/bondframe.h"

#include <cmath>
#include <cstdlib>

namespace kreno::integrals {

namespace {

// C(n, k) from the Pascal table.
inline int binom(int n, int k) { return kc(n + 1, k + 1); }

}  // namespace

// One-centre polynomial of (l, M, n) in (ξ + η) and (1 + ξη):
//   Σ_k (−1)^k C(l,k) C(2l−2k, l+M) (ξ+η)^(n−l+2k) (1+ξη)^(l−M−2k),
// which for M ≥ 0 is r^(n−1)(ξ+η) sin^M θ d^M P_l/dx^M(cos θ) up to constants,
// with the sin^M factor's square root divided out.
void makedn(Kkik& kk, int LMAX, int NMAX) {
    int IC = 1;
    for (int l = 0; l <= LMAX; ++l) {
        for (int J = 1; J <= 2 * l + 1; ++J) {
            const int M = l + 1 - J;
            for (int n = l; n <= NMAX; ++n) {
                kk.INDX(l + 1, J, n + 1) = IC;
                for (int k = 0; k <= (l - M) / 2; ++k) {
                    const int s = ((k % 2) ? -1 : 1) * binom(2 * l - 2 * k, l + M) * binom(l, k);
                    const int pa = n - l + 2 * k;
                    const int qa = l - M - 2 * k;
                    for (int a = 0; a <= pa; ++a)
                        for (int b = 0; b <= qa; ++b) {
                            kk.ICOEF(IC) = s * binom(pa, a) * binom(qa, b);
                            IC = IC + 1;
                        }
                }
            }
        }
    }
}

void amaker(const Kkik& kk, ProductBlocks& pb, int NA, int NB, int LA, int LB, int M,
            int ISLOT) {
    const int NT = NA + NB + 1;
    auto& ISTRT = pb.ISTRT;
    auto& IPROD = pb.IPROD;
    if (ISLOT <= 1) ISTRT(1) = 0;
    for (int s = ISLOT + 1; s <= 30; ++s) ISTRT(s) = ISTRT(ISLOT) + NT * NT;
    const int IS = ISTRT(ISLOT);
    for (int i = IS + 1; i <= IS + NT * NT; ++i) IPROD(i) = 0;

    // Orbital b's run, reflected to the other end of the bond: (ξ+η, 1+ξη) →
    // (ξ−η, 1−ξη), which flips the sign of every term odd in b1 + b2. Gathered
    // once as (offset in the block, signed coefficient); integer sums, so the
    // order of accumulation is immaterial.
    int boff[256];
    int bcoef[256];
    int nbt = 0;
    {
        int ib = kk.INDX(LB + 1, LB + 1 + M, NB + 1);
        for (int kb = 0; kb <= (LB + M) / 2; ++kb) {
            const int pbk = NB - LB + 2 * kb;
            const int qb = LB + M - 2 * kb;
            for (int b1 = 0; b1 <= pbk; ++b1)
                for (int b2 = 0; b2 <= qb; ++b2) {
                    const int c = kk.ICOEF(ib);
                    ib = ib + 1;
                    boff[nbt] = (pbk - b1 + b2) + (b1 + b2) * NT;
                    bcoef[nbt] = ((b1 + b2) % 2) ? -c : c;
                    ++nbt;
                }
        }
    }

    int ia = kk.INDX(LA + 1, LA + 1 - M, NA + 1);
    for (int ka = 0; ka <= (LA - M) / 2; ++ka) {
        const int pa = NA - LA + 2 * ka;
        const int qa = LA - M - 2 * ka;
        for (int a1 = 0; a1 <= pa; ++a1)
            for (int a2 = 0; a2 <= qa; ++a2) {
                const int ca = kk.ICOEF(ia);
                ia = ia + 1;
                if (ca == 0) continue;
                const int xa = pa - a1 + a2;
                const int ya = a1 + a2;
                int* blk = &IPROD(IS + xa + 1 + ya * NT);
                for (int t = 0; t < nbt; ++t) blk[boff[t]] += ca * bcoef[t];
            }
    }
}

void overs_aux(OverlapContext& ctx, int NA, float ZA, int NB, float ZB, float R, AuxVec& AK,
               AuxVec& BK) {
    const int NT = NB + NA + 1;
    const float P = (0.5f * R) * (ZA + ZB);
    famake(P, NT, NT, AK, ctx.report);
    const float T = (ZA - ZB) * (R * 0.5f);
    const int IFLAG = static_cast<float>(NT - 1) > std::fabs(T) ? 1 : 0;
    fbmake(T, NT, BK, IFLAG);
}

float overs(OverlapContext& ctx, int NA, int LA, int MA, float ZA, int NB, int LB, int MB,
            float ZB, float R, int ISLOT) {
    if (MA != MB) return 0.0f;
    AuxVec AK, BK;
    overs_aux(ctx, NA, ZA, NB, ZB, R, AK, BK);
    return overs_sum(ctx, NA, LA, ZA, NB, LB, MB, ZB, ISLOT, AK, BK);
}

float overs_sum(OverlapContext& ctx, int NA, int LA, float ZA, int NB, int LB, int MB, float ZB,
                int ISLOT, const AuxVec& AK, const AuxVec& BK) {
    const int NT = NB + NA + 1;
    if (ISLOT >= 0) amaker(*ctx.kkik, ctx.blocks, NA, NB, LA, LB, MB, ISLOT);
    const int IS = ctx.blocks.ISTRT(std::abs(ISLOT));
    const int* blk = &ctx.blocks.IPROD(IS + 1);

    // j − 1 is the power of ξ, i − 1 the power of η; η outer.
    float S = 0.0f;
    for (int i = 1; i <= NT; ++i)
        for (int j = 1; j <= NT; ++j) {
            const int c = blk[(j - 1) + (i - 1) * NT];
            if (c != 0) S = S + static_cast<float>(c) * (AK(j) * BK(i));
        }

    // Radial and angular normalisations, (R/2)^NT = P^NT/(ζa+ζb)^NT (P^NT is
    // in AK), the 2^(−l) of the Legendre expansion, the φ integral and the
    // sign of b's negative order.
    const int m = std::abs(MB);
    float F = ipow(-1.0f, m) * ipow(2.0f, NT - LB - LA - 1);
    const float Z = ((ipow(ZB, NB) * ipow(ZA, NA)) * std::sqrt(ZA * ZB)) / ipow(ZA + ZB, NT);
    F = F * Z;
    const float NUM = static_cast<float>((2 * LB + 1) * (2 * LA + 1) * binom(LB + m, LB) *
                                         binom(LA + m, LA));
    const float DEN =
        fact(2 * NA) * (static_cast<float>(binom(LB, m) * binom(LA, m)) * fact(2 * NB));
    const float NORM = std::sqrt(NUM / DEN) * F;
    return S * NORM;
}

}  // namespace kreno::integrals
