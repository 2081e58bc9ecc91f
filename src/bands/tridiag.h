// Eigenvalues and eigenvectors of the real symmetric tridiagonal matrix T that
// the Hermitian eigensolver's reduction produces: bisection with Sturm counts
// (closed formula for order 2) and inverse iteration with partial pivoting.
//
// Both stages work in the solver's work array WK (N1 rows, 7 columns,
// column-major): column 1 holds the diagonal d(1..N), column 2 the
// off-diagonal e(1..N-1); columns 3..7 and IWK are scratch.
#pragma once

#include <complex>
#include <cstdint>

#include "bands/kernels.h"

namespace kreno::bands {

using cplx = std::complex<double>;

// Thresholds of one solver call, fixed by the eigenvalue stage.
struct TridiagBounds {
    double B = 0;     // Gershgorin bound of T (before any sign change)
    double tol1 = 0;  // 1e-16 B: eigenvalues closer than this are equal
    double tolc = 0;  // 1e-10 B (order 2: 1e-5 B): eigenvalues this close form one cluster
};

// Seed of the start-vector generator, set at the start of every vector stage.
inline constexpr std::int32_t kSeed = 584287;

// One draw of the multiplicative congruential generator modulo 2^32: the
// state is multiplied by 48828125 with 32-bit wrap-around; the value is the
// state times 2^-31 in single precision, widened, in [-1, 1].
double draw(std::int32_t& state);

// Sturm count: the number of non-negative pivots of T - xI (the number of
// eigenvalues >= x). c holds e(i)^2; d and c are 1-based.
int count(const double* d, const double* c, int N, double x);

// Eigenvalue stage, N >= 2. NE > 0: the NE largest eigenvalues, descending;
// NE < 0: the |NE| smallest, ascending, into E(1..|NE|) (E 0-based array).
// With EPS = 0 every eigenvalue is bisected to full precision (at most 5000
// halvings, so that non-finite input ends).
TridiagBounds tridiag_values(double* WK, int N1, int N, int NE, double EPS, double* E,
                             kernels::Isa isa = kernels::best_isa());

// Eigenvector stage, N >= 2: for i = 1..NV the unnormalised eigenvector of T
// for E(i) goes to column i of V (leading dimension N1), imaginary parts zero.
void tridiag_vectors(double* WK, int N1, int* IWK, int N, int NV, const double* E,
                     const TridiagBounds& bounds, cplx* V);

}  // namespace kreno::bands
