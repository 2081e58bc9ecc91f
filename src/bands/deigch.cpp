#include "bands/deigch.h"

#include <cmath>
#include <cstdlib>

#include "bands/complex_ops.h"
#include "bands/kernels.h"
#include "bands/tridiag.h"

namespace kreno::bands {

namespace {

using namespace cx;

// Column j (1-based) of a column-major array with leading dimension n1, as a
// 1-based pointer: col(p, n1, j)[i] is element (i, j).
template <class T>
inline T* col(T* p, int n1, int j) {
    return p + static_cast<std::ptrdiff_t>(j - 1) * n1 - 1;
}

// Phase that makes the sub-diagonal element z real and non-negative.
inline cplx phase(cplx z, double modz) { return modz == 0 ? cplx(1.0, 0.0) : divr(z, modz); }

// Householder reduction of A (order N >= 3) to the real tridiagonal T in WK
// columns 1 (d) and 2 (e). Step k reflects column k below the diagonal onto
// -sigma e_1 after taking out its phase; the reflection vectors stay below
// the diagonal, the phases go to the diagonal places. p and q of each step
// live interleaved (re, im) in WK columns 3 and 4.
void reduce(cplx* Ap, int N, int N1, double* WK, kernels::Isa isa) {
    double* d = col(WK, N1, 1);
    double* e = col(WK, N1, 2);
    double* pq = col(WK, N1, 3) + 1;  // 0-based interleaved; p(i) at pq[2(i-1)]
    for (int i = 1; i <= N; ++i) d[i] = col(Ap, N1, i)[i].real();

    for (int k = 1; k <= N - 2; ++k) {
        const int m = k + 1;
        cplx* u = col(Ap, N1, k);
        double s = 0;
        for (int i = m; i <= N; ++i) s = (s + u[i].real() * u[i].real()) + u[i].imag() * u[i].imag();
        const double sigma = std::sqrt(s);
        const double alpha = modulus(u[m]);
        e[k] = -sigma;
        const cplx phi = phase(u[m], alpha);
        u[k] = phi;
        if (s == 0) continue;
        const double h = 1.0 / (alpha * sigma + s);
        u[m] = add(u[m], scale(sigma, phi));

        // p = h B u, B the trailing block held as its lower triangle.
        kernels::hemv_lower(Ap, N1, N, k, d, h, pq, isa);

        // q = p - K u with K = (h/2) u^H p; the diagonal loses 2 Re(u conj(q)).
        auto pqi = [&](int i) { return pq + 2 * (i - 1); };
        cplx uhp(0.0, 0.0);
        for (int i = m; i <= N; ++i) uhp = add(uhp, mulc(u[i], cplx(pqi(i)[0], pqi(i)[1])));
        const cplx K = scale(0.5 * h, uhp);
        for (int i = m; i <= N; ++i) {
            const cplx q = sub(cplx(pqi(i)[0], pqi(i)[1]), mul(u[i], K));
            pqi(i)[0] = q.real();
            pqi(i)[1] = q.imag();
            const double r = mul(u[i], std::conj(q)).real();
            d[i] = d[i] - (r + r);
        }

        // B := B - u q^H - q u^H below the diagonal.
        kernels::her2_lower(Ap, N1, N, k, pq, isa);
        // The diagonal places m..N-1 receive phases later; the last keeps q(N).
        col(Ap, N1, N)[N] = cplx(pqi(N)[0], pqi(N)[1]);
    }

    cplx& last = col(Ap, N1, N - 1)[N];
    e[N - 1] = modulus(last);
    col(Ap, N1, N - 1)[N - 1] = phase(last, e[N - 1]);
}

// Scales vector v so that its first component of largest |Re| + |Im| is one.
void scale_largest(cplx* v, int N) {
    int big = 1;
    double vmax = std::fabs(v[1].real()) + std::fabs(v[1].imag());
    for (int j = 2; j <= N; ++j) {
        const double a = std::fabs(v[j].real()) + std::fabs(v[j].imag());
        if (a > vmax) {
            vmax = a;
            big = j;
        }
    }
    const cplx r = recip(v[big]);
    for (int j = 1; j <= N; ++j) v[j] = mul(v[j], r);
}

}  // namespace

void deigch(cplx* A, int N, int N1, int NE, int NV, double& EPS, double* WK, int* IWK, double* E, cplx* V,
            recordio::Units& io) {
    deigch(A, N, N1, NE, NV, EPS, WK, IWK, E, V, io, kernels::Exec{});
}

void deigch(cplx* A, int N, int N1, int NE, int NV, double& EPS, double* WK, int* IWK, double* E, cplx* V,
            recordio::Units& io, const kernels::Exec& exec) {
    const kernels::Isa isa = exec.isa;
    static const recordio::Format kNoOrder(
        "(1H0,'(SUBR. DEIGCH) N=',I5,',NE=',I5,'  N SHOULD BE GREATER THAN ZERO AND NE SHOULD BE "
        "NON-ZERO. RETURN WITH NO CALCULATION.  ')");
    static const recordio::Format kBadSizes(
        "(1H0,'(SUBR. DEIGCH) NV=',I5,',NE=',I5,',N=',I5,',N1=',I5,  ' NV,NE,N,N1 SHOULD SATISFY "
        "THE FOLLOWING INEQUALITIES, !NV! <= !NE! <= N <= N1 .' /1H ,'RETURN WITH NO CALCULATION.' )");

    if (N <= 0 || NE == 0) {
        io.write(6, kNoOrder, {N, NE});
        return;
    }
    const int ne = std::abs(NE);
    const int nv = std::abs(NV);
    if (N1 < N || ne > N || ne < nv) {
        io.write(6, kBadSizes, {NV, NE, N, N1});
        return;
    }
    if (EPS < 0) EPS = 1e-16;

    if (N == 1) {
        E[0] = A[0].real();
        if (NV != 0) V[0] = cplx(1.0, 0.0);
        return;
    }

    double* d = col(WK, N1, 1);
    double* e = col(WK, N1, 2);
    if (N == 2) {
        d[1] = A[0].real();
        d[2] = col(A, N1, 2)[2].real();
        e[1] = modulus(A[1]);
        A[0] = phase(A[1], e[1]);
    } else {
        reduce(A, N, N1, WK, isa);
    }

    const TridiagBounds bounds = tridiag_values(WK, N1, N, NE, EPS, E, isa);
    if (NV == 0) return;
    tridiag_vectors(WK, N1, IWK, N, NV, E, bounds, V);

    // Undo the phases: component j picks up phi(1)...phi(j-1).
    cplx ph(1.0, 0.0);
    for (int j = 2; j <= N; ++j) {
        ph = mul(col(A, N1, j - 1)[j - 1], ph);
        for (int i = 1; i <= nv; ++i) {
            cplx& vji = col(V, N1, i)[j];
            vji = mul(vji, ph);
        }
    }

    if (N >= 3)
        kernels::split(nv, exec.threads,
                       [&](int lo, int hi) { kernels::reflect_back(A, N, N1, e, V, lo, hi, isa); });

    for (int i = 1; i <= nv; ++i) scale_largest(col(V, N1, i), N);
    if (NV < 0) return;

    // Orthogonalise within groups of equal eigenvalues (modified Gram-Schmidt
    // against the finished members), then normalise to unit length. Besides
    // eigenvalues within EPS, a group holds every cluster within 1e-10 B:
    // bisection splits a true degeneracy by rounding, and inverse iteration
    // alone does not make such vectors orthogonal.
    int g = 1;
    for (int i = 1; i <= nv; ++i) {
        cplx* vi = col(V, N1, i);
        const double gap = i > 1 ? std::fabs(E[i - 1] - E[i - 2]) : 0;
        if (i == 1 || (gap > EPS && gap > bounds.tolc)) {
            g = i;
        } else {
            for (int j = g; j <= i - 1; ++j) {
                const cplx* vj = col(static_cast<const cplx*>(V), N1, j);
                cplx t(0.0, 0.0);
                for (int l = 1; l <= N; ++l) t = add(t, mulc(vj[l], vi[l]));
                for (int l = 1; l <= N; ++l) vi[l] = sub(vi[l], mul(vj[l], t));
            }
        }
        double s = 0;
        for (int l = 1; l <= N; ++l) s = (s + vi[l].real() * vi[l].real()) + vi[l].imag() * vi[l].imag();
        const double f = std::sqrt(1.0 / s);
        for (int l = 1; l <= N; ++l) vi[l] = scale(f, vi[l]);
    }
}

}  // namespace kreno::bands
