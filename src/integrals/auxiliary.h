// Auxiliary integrals of the two-centre overlap in prolate spheroidal
// coordinates, and the small combinatorial helpers of the overlap machinery.
//
//   A_k(p) = ∫_1^∞  x^k e^(−p x) dx      (famake, scaled by p^N)
//   B_k(t) = ∫_−1^1 x^k e^(−t x) dx      (fbmake, three regimes)
//
// Everything is single precision. Arrays exchanged with the caller are
// 1-based: element k+1 holds the integral of order k.
#pragma once

#include "model/arrays.h"
#include "recordio/record.h"

namespace kreno::integrals {

// At most n_a + n_b + 1 = 13 auxiliary integrals are ever needed (n ≤ 6).
inline constexpr int MXAUX = 13;
using AuxVec = Vec<float, MXAUX>;

// Record `combin`: rows 1..11 of Pascal's triangle, one after the other, so
// that IBIN((N−1)N/2 + K) = C(N−1, K−1); and FCT(N+1) = N! for N = 0..10.
inline constexpr int IBIN[66] = {
    1,
    1, 1,
    1, 2, 1,
    1, 3, 3, 1,
    1, 4, 6, 4, 1,
    1, 5, 10, 10, 5, 1,
    1, 6, 15, 20, 15, 6, 1,
    1, 7, 21, 35, 35, 21, 7, 1,
    1, 8, 28, 56, 70, 56, 28, 8, 1,
    1, 9, 36, 84, 126, 126, 84, 36, 9, 1,
    1, 10, 45, 120, 210, 252, 210, 120, 45, 10, 1,
};
inline constexpr float FCT[11] = {1.0f,     1.0f,      2.0f,       6.0f,
                                  24.0f,    120.0f,    720.0f,     5040.0f,
                                  40320.0f, 362880.0f, 3628800.0f};

// x**n for an integer n by binary powering, the way the common runtime
// evaluates a real raised to an integer: the rounding of the result depends on
// this exact sequence of products, so it must not be replaced by powf.
inline float ipow(float x, int m) {
    unsigned n = m < 0 ? 0u - static_cast<unsigned>(m) : static_cast<unsigned>(m);
    float y = (n % 2u) ? x : 1.0f;
    while (n >>= 1) {
        x = x * x;
        if (n % 2u) y = y * x;
    }
    return m < 0 ? 1.0f / y : y;
}

// N! as a real, 0 ≤ N ≤ 12 (exact in single precision).
float fact(int N);
// N!! as a real; 1.0 for N ≤ 1.
float ffact(int N);
// Binomial coefficient C(N−1, K−1), 1 ≤ K ≤ N.
int kc(int N, int K);

// AK(k+1) = P^N · A_k(P), k = 0..K−1 (K ≤ MXAUX). For P < 1e-5 and K − 1 > N
// the limit is infinite: a message goes to unit 6 of `report` (when given)
// and AK is left untouched.
void famake(float P, int N, int K, AuxVec& AK, recordio::Units* report);

// BK(k+1) = B_k(T), k = 0..N−1, 2 ≤ N ≤ MXAUX. IFLAG = 0: closed form (safe
// for |T| ≥ N − 1); IFLAG ≠ 0: zero-argument limit for |T| < 1e-5, otherwise
// the expansion in modified spherical Bessel functions.
void fbmake(float T, int N, AuxVec& BK, int IFLAG);

}  // namespace kreno::integrals
