// Band gradients dE/dk of the current k-point by Hellmann-Feynman:
// d eps_m / dk_K = c_m^H (dH(k)/dk_K - eps_m dS(k)/dk_K) c_m, with c^H S c = 1.
#pragma once

#include <cstddef>
#include <vector>

#include "bands/kernels.h"
#include "model/model.h"

namespace kreno::bands {

// Scratch of the gradient step, sized on first use and kept for the points
// of a job so that no point allocates.
struct GradientWork {
    int N = 0;   // order the buffers hold
    int ld = 0;  // bands per row of the transposed coefficients, padded even
    // dH/dk_K and dS/dk_K of the three directions, upper triangle packed by
    // columns, real and imaginary parts apart: index [K-1][0 real, 1 imag].
    std::vector<double> dH[3][2], dS[3][2];
    std::vector<double> Cr, Ci;  // coefficients transposed: C(i, m) at (i-1)*ld + m-1
    // Per direction, so that directions can run on separate threads:
    std::vector<double> acc[3];         // running column sums, 4 x ld
    std::vector<double> tH[3], tS[3];   // Re c^H dH c and Re c^H dS c per band
};

// The real-space matrices of one job as pairs: for every element of the
// upper triangle (i <= j, packed by columns, P = N (N + 1) / 2 of them) and
// every unit u, A(i,j,u) and A(j,i,u) of S and H side by side, so that the
// sums over units of every point read them in one stream. Built once per job
// and only read afterwards, by any number of points at once.
struct UnitPairs {
    int N = 0, NUNIT = 0;
    std::size_t P = 0;
    // Unit u (1-based) at (u - 1) 4 P: S(i,j), S(j,i), H(i,j), H(j,i), each P long.
    std::vector<float, LargePages<float>> v;
    const float* unit(int u) const { return v.data() + static_cast<std::size_t>(u - 1) * 4 * P; }
};
void pack_unit_pairs(const Snf& snf, int N, int NUNIT, UnitPairs& pairs);

// One unit's terms of four sums over a slice of n packed pairs, in T:
// sr += c1 (S(i,j) + S(j,i)), si += c2 (S(i,j) - S(j,i)), and hr, hi alike
// from H. The Bloch sums take them in float with cos and sin of the phase,
// the gradient's derivative sums in double with its weights. The restrict
// parameters let the compiler vectorise without alias checks.
template <class T>
[[gnu::always_inline]] inline void add_unit_terms(std::size_t n, const float* __restrict sij,
                                                  const float* __restrict sji, const float* __restrict hij,
                                                  const float* __restrict hji, T c1, T c2, T* __restrict sr,
                                                  T* __restrict si, T* __restrict hr, T* __restrict hi) {
    for (std::size_t e = 0; e < n; ++e) {
        const T a = sij[e], b = sji[e], x = hij[e], y = hji[e];
        sr[e] = sr[e] + c1 * (a + b);
        hr[e] = hr[e] + c1 * (x + y);
        si[e] = si[e] + c2 * (a - b);
        hi[e] = hi[e] + c2 * (x - y);
    }
}

// DEDK(m, K) = CON x d eps_m / dk_K for m = 1..NORB, K = 1..3, from the
// real-space matrices of units 1..NUNIT at the current k-point (XK, YK, ZK)
// and the energies and S-normalised coefficients left by solut. k_K is the
// dimensionless component: a component of 1 gives the phase pi for a
// one-cell translation. With NUNIT <= 1 every gradient is 0. Within a set
// of exactly degenerate bands only the sum of the gradients is defined; each
// band gets the value for the vector solut returned.
// Cost: the derivative matrices are formed once per direction (O(N^2 NUNIT))
// and each band takes a quadratic form over their upper triangles, about
// N^3/2 complex multiply-adds per matrix and direction, whatever NUNIT; a
// direction along which no unit is translated costs nothing.
void band_gradient(Model& m, GradientWork& work);

// The same for the k-point (XK, YK, ZK) with the energies, coefficients and
// gradients in on; threads (1 or 2) share the directions, isa picks the
// vector width (every choice gives the same bits).
void band_gradient(const Model& m, const UnitPairs& pairs, float XK, float YK, float ZK, On& on,
                   GradientWork& work, int threads, kernels::Isa isa);

}  // namespace kreno::bands
