#include "integrals/bondframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kreno::integrals {

namespace {

// C(n, k) from the Pascal table.
inline int binom(int n, int k) { return kc(n + 1, k + 1); }

// Beyond P = 87 the factor e^(−P) of the A-integrals leaves the normal range
// of single precision (it is 0 beyond 103.9), and with it comes |T| > 88.7,
// where e^|T| of the closed-form B-integrals overflows: their product, the
// size of the overlap, is e^(−R min(ζa, ζb)) and may be anything. Tiny
// exponents make the normalisation ζ^n/(ζa+ζb)^NT a 0/0 instead.
constexpr float P_NORMAL = 87.0f;

bool out_of_range(float v) { return !std::isfinite(v) || (v != 0.0f && !std::isnormal(v)); }

// e^(−|T|)·B_k(T), k = 0..NT−1, in double precision: the power series of
// e^(−Tx) for small |T| (all its terms are smaller than the result times
// e^|T|), the closed form scaled by e^(−|T|) otherwise (no cancellation once
// |T| exceeds k).
void scaled_b(double T, int NT, double* b) {
    const double AT = std::fabs(T);
    if (AT <= 20.0) {
        for (int k = 0; k < NT; ++k) {
            double sum = 0.0, term = 1.0;  // (−T)^m / m!
            for (int m = 0; m < 400; ++m) {
                if (m > 0) term *= -T / m;
                if ((k + m) % 2 == 0) sum += term * 2.0 / (k + m + 1);
                if (m > AT + 10 && std::fabs(term) < 1e-18 * std::fabs(sum)) break;
            }
            b[k] = sum * std::exp(-AT);
        }
        return;
    }
    // B_k = (D_k e^T − C_k e^(−T)) / T^(k+1), C_k = k!Σ T^ν/ν!, D_k = k!Σ (−T)^ν/ν!.
    const double ep = T > 0 ? 1.0 : std::exp(2.0 * T);   // e^T / e^|T|
    const double em = T > 0 ? std::exp(-2.0 * T) : 1.0;  // e^(−T) / e^|T|
    double C = 1.0, D = 1.0, TP = 1.0, TM = 1.0, Q = 1.0 / T;
    for (int k = 0; k < NT; ++k) {
        if (k > 0) {
            TP *= T;
            TM *= -T;
            C = C * k + TP;
            D = D * k + TM;
            Q /= T;
        }
        b[k] = (D * ep - C * em) * Q;
    }
}

// The bond-frame overlap in double precision with the exponentials combined
// before they are taken: AK·BK·Z = (R/2)^NT e^(−R min ζ)·ζa^na ζb^nb √(ζaζb)
// × (e^P A_k(P))·(e^(−|T|) B_k(T)). Used only where single precision is out
// of range; the result is rounded to single precision, and a value below its
// normal range is 0.
float wide_sum(const int* blk, int NA, int LA, double ZA, int NB, int LB, int m, double ZB, double R) {
    const int NT = NA + NB + 1;
    if (!(ZA > 0.0) || !(ZB > 0.0) || !(R >= 0.0) || !std::isfinite(ZA * ZB * R))
        return std::numeric_limits<float>::quiet_NaN();
    const double P = 0.5 * R * (ZA + ZB);
    const double T = 0.5 * R * (ZA - ZB);
    double a[MXAUX], b[MXAUX];
    double log_scale = NB * std::log(ZB) + NA * std::log(ZA) + 0.5 * (std::log(ZA) + std::log(ZB));
    if (P < 1e-5) {
        // P^NT A_k(P) → 0 for k < NT − 1 and (NT − 1)! for k = NT − 1.
        for (int k = 0; k < NT; ++k) a[k] = 0.0;
        a[NT - 1] = fact(NT - 1);
        scaled_b(T, NT, b);
        log_scale += std::fabs(T) - NT * std::log(ZA + ZB);
    } else {
        a[0] = 1.0 / P;  // e^P A_0(P)
        for (int k = 1; k < NT; ++k) a[k] = (1.0 + k * a[k - 1]) / P;
        scaled_b(T, NT, b);
        log_scale += NT * std::log(0.5 * R) - R * std::min(ZA, ZB);
    }
    double S = 0.0;
    for (int i = 1; i <= NT; ++i)
        for (int j = 1; j <= NT; ++j) {
            const int c = blk[(j - 1) + (i - 1) * NT];
            if (c != 0) S += c * (a[j - 1] * b[i - 1]);
        }
    const double NUM = static_cast<double>((2 * LB + 1) * (2 * LA + 1) * binom(LB + m, LB) * binom(LA + m, LA));
    const double DEN = static_cast<double>(fact(2 * NA)) * binom(LB, m) * binom(LA, m) * fact(2 * NB);
    const double sign = (m % 2) ? -1.0 : 1.0;
    const double v = sign * std::ldexp(S, NT - LB - LA - 1) * std::sqrt(NUM / DEN) * std::exp(log_scale);
    const float f = static_cast<float>(std::clamp(v, -3.0e38, 3.0e38));
    return std::isnormal(f) ? f : 0.0f;
}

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
    return overs_sum(ctx, NA, LA, ZA, NB, LB, MB, ZB, R, ISLOT, AK, BK);
}

float overs_sum(OverlapContext& ctx, int NA, int LA, float ZA, int NB, int LB, int MB, float ZB,
                float R, int ISLOT, const AuxVec& AK, const AuxVec& BK) {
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
    const float result = S * NORM;

    bool wide = !((0.5f * R) * (ZA + ZB) <= P_NORMAL) || out_of_range(Z) || out_of_range(NORM) ||
                !std::isfinite(result);
    for (int k = 1; k <= NT && !wide; ++k) wide = !std::isfinite(AK(k)) || !std::isfinite(BK(k));
    if (!wide) return result;
    return wide_sum(blk, NA, LA, ZA, NB, LB, m, ZB, R);
}

}  // namespace kreno::integrals
