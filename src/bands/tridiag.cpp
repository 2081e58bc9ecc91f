#include "bands/tridiag.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KRENO_X86 1
#define KRENO_AVX2 __attribute__((target("avx2")))
#endif

namespace kreno::bands {

namespace {

// Bisection with EPS = 0 stops when the midpoint meets an end of the bracket,
// which a finite T reaches within about 2100 halvings (a bracket of width
// near 1e308 closing on zero through the subnormals); NaN or infinite
// elements never get there.
constexpr int kMaxHalvings = 5000;

// Column j (1-based) of the work array as a 1-based pointer.
inline double* wcol(double* WK, int N1, int j) { return WK + static_cast<std::ptrdiff_t>(j - 1) * N1 - 1; }

// Sturm counts at several points at once. The recurrence is a chain of
// dependent divisions whose latency, not the divider's throughput, sets the
// pace, so independent chains side by side come almost for free. A pivot
// exactly zero before the last index changes the index walk; such a chain is
// counted again by the plain routine.
//
// Scalar form: points x[1..3] (the nodes of a two-level tree; x[0] unused).
void counts_scalar(const double* d, const double* c, int N, const double* x, int* n) {
    ++x;
    ++n;
    double q0 = d[1] - x[0], q1 = d[1] - x[1], q2 = d[1] - x[2];
    int n0 = 0, n1 = 0, n2 = 0;
    bool z0 = false, z1 = false, z2 = false;
    for (int i = 2; i <= N; ++i) {
        n0 += q0 >= 0;
        n1 += q1 >= 0;
        n2 += q2 >= 0;
        z0 |= q0 == 0;
        z1 |= q1 == 0;
        z2 |= q2 == 0;
        q0 = (d[i] - x[0]) - c[i - 1] / q0;
        q1 = (d[i] - x[1]) - c[i - 1] / q1;
        q2 = (d[i] - x[2]) - c[i - 1] / q2;
    }
    n[0] = z0 ? count(d, c, N, x[0]) : n0 + (q0 >= 0);
    n[1] = z1 ? count(d, c, N, x[1]) : n1 + (q1 >= 0);
    n[2] = z2 ? count(d, c, N, x[2]) : n2 + (q2 >= 0);
}

#if KRENO_X86
// Points x[0..4 NT - 1] in NT registers.
template <int NT>
KRENO_AVX2 void counts_avx2(const double* d, const double* c, int N, const double* x, int* n) {
    __m256d X[NT], q[NT], zero_seen[NT];
    __m256i cnt[NT];
    const __m256d zero = _mm256_setzero_pd();
    const __m256d d1 = _mm256_set1_pd(d[1]);
    for (int t = 0; t < NT; ++t) {
        X[t] = _mm256_loadu_pd(x + 4 * t);
        q[t] = _mm256_sub_pd(d1, X[t]);
        zero_seen[t] = zero;
        cnt[t] = _mm256_setzero_si256();
    }
    for (int i = 2; i <= N; ++i) {
        const __m256d di = _mm256_set1_pd(d[i]), ci = _mm256_set1_pd(c[i - 1]);
        for (int t = 0; t < NT; ++t) {
            cnt[t] = _mm256_sub_epi64(cnt[t], _mm256_castpd_si256(_mm256_cmp_pd(q[t], zero, _CMP_GE_OQ)));
            zero_seen[t] = _mm256_or_pd(zero_seen[t], _mm256_cmp_pd(q[t], zero, _CMP_EQ_OQ));
            q[t] = _mm256_sub_pd(_mm256_sub_pd(di, X[t]), _mm256_div_pd(ci, q[t]));
        }
    }
    for (int t = 0; t < NT; ++t) {
        cnt[t] = _mm256_sub_epi64(cnt[t], _mm256_castpd_si256(_mm256_cmp_pd(q[t], zero, _CMP_GE_OQ)));
        alignas(32) long long nn[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(nn), cnt[t]);
        const int zmask = _mm256_movemask_pd(zero_seen[t]);
        for (int l = 0; l < 4; ++l)
            n[4 * t + l] = (zmask >> l) & 1 ? count(d, c, N, x[4 * t + l]) : static_cast<int>(nn[l]);
    }
}
#endif

// Order 2 in closed form. m is the mean of the diagonal, r the root of larger
// magnitude, det/r the other one.
void values_order2(const double* d, const double* e, int NE, double* E) {
    const double m = 0.5 * (d[2] + d[1]);
    const double det = d[2] * d[1] - e[1] * e[1];
    const double rad = m * m - det;
    const int ne = std::abs(NE);
    // Both roots equal m: the zero matrix (r = 0 would leave det/r undefined)
    // or a radicand pushed below zero by rounding when d(1) ~ d(2), e(1) = 0.
    if ((m == 0 && det == 0) || rad < 0) {
        E[0] = m;
        if (ne == 2) E[1] = m;
        return;
    }
    double r = std::sqrt(rad) + std::fabs(m);
    if (m < 0) r = -r;
    if (static_cast<double>(NE) * m < 0 || (m == 0 && NE < 0)) {
        E[0] = det / r;
        if (ne == 2) E[1] = r;
    } else {
        E[0] = r;
        if (ne == 2) E[1] = det / r;
    }
}

}  // namespace

double draw(std::int32_t& state) {
    state = static_cast<std::int32_t>(static_cast<std::uint32_t>(state) * 48828125u);
    const float v = static_cast<float>(state) * 4.656612873077392578125e-10f;  // 2^-31
    return static_cast<double>(v);
}

int count(const double* d, const double* c, int N, double x) {
    int n = 0;
    int i = 1;
    double q = d[1] - x;
    for (;;) {
        if (q >= 0) ++n;
        if (q == 0) {
            // The next pivot would be minus infinity: skip its index.
            i += 2;
            if (i > N) break;
            q = d[i] - x;
        } else {
            ++i;
            if (i > N) break;
            q = (d[i] - x) - c[i - 1] / q;
        }
    }
    return n;
}

// Relative distance below which the two eigenvalues of order 2 form a cluster.
constexpr double kOrder2Cluster = 1e-5;

TridiagBounds tridiag_values(double* WK, int N1, int N, int NE, double EPS, double* E, kernels::Isa isa) {
    const double* d = wcol(WK, N1, 1);
    const double* e = wcol(WK, N1, 2);
    double* c = wcol(WK, N1, 3);

    double B = std::max(std::fabs(e[1]) + std::fabs(d[1]), std::fabs(d[N]) + std::fabs(e[N - 1]));
    for (int i = 2; i <= N - 1; ++i) {
        const double g = (std::fabs(e[i - 1]) + std::fabs(d[i])) + std::fabs(e[i]);
        if (g > B) B = g;
    }
    TridiagBounds bounds{B, 1e-16 * B, 1e-10 * B};
    const double tol2 = EPS * B;

    if (N == 2) {
        values_order2(d, e, NE, E);
        // The closed formula loses half the digits of a close pair in
        // m*m - det: a pair 1e-7 B apart comes out 1e-9 B off, and inverse
        // iteration at such a shift leaves each vector 1e-4 in the other's
        // direction. Pairs this close are taken as one cluster and
        // orthogonalised; farther apart the vectors are clean to 1e-12.
        bounds.tolc = kOrder2Cluster * B;
        return bounds;
    }

    for (int i = 1; i <= N - 1; ++i) c[i] = e[i] * e[i];
    const int ne = std::abs(NE);
    if (NE < 0) B = -B;
    double P = B;
    for (int i = 1; i <= ne; ++i) E[i - 1] = -B;

    // Decision at midpoint x with Sturm count n: move one end of the bracket;
    // a midpoint that lies beyond later eigenvalues becomes their starting
    // bound.
    double R = 0;
    auto apply = [&](int k, double x, int n) {
        if (NE < 0) n = N - n;
        if (n < k) {
            P = x;
        } else {
            R = x;
            const int top = std::min(n, ne);
            for (int i = k; i <= top; ++i) E[i - 1] = x;
        }
    };
    auto converged = [&](double x) { return tol2 >= std::fabs(R - x) || tol2 >= std::fabs(P - x); };

    // Each sweep counts at every midpoint of a small bisection tree below the
    // current bracket (node v has children 2v, reached by P := x, and 2v+1,
    // reached by R := x), then follows the decisions down the tree: several
    // halvings for the price of one sweep, taken exactly as one at a time.
    int depth = 2;
    auto sweep = counts_scalar;
#if KRENO_X86
    // As many points as the divider keeps pace with: a sweep costs about
    // the latency of one chain until the lanes outrun the divider. Seven
    // points in two 256-bit registers also under AVX-512: a 512-bit
    // division has the same throughput per value and a longer latency, so
    // fifteen points in two 512-bit registers take longer per halving.
    if (isa != kernels::Isa::scalar) {
        depth = 3;
        sweep = counts_avx2<2>;
    }
#endif
    const int nodes = (1 << depth) - 1;
    double xs[16];  // heap order from index 1
    double lo[16], hi[16];
    int ns[16];
    for (int k = 1; k <= ne; ++k) {
        R = E[k - 1];
        int halvings = 0;
        double x = 0.5 * (R + P);
        for (;;) {
            if (converged(x) || halvings == kMaxHalvings) break;
            lo[1] = R;
            hi[1] = P;
            for (int v = 1; v <= nodes; ++v) {
                xs[v] = 0.5 * (lo[v] + hi[v]);
                if (2 * v + 1 <= nodes) {
                    lo[2 * v] = lo[v], hi[2 * v] = xs[v];
                    lo[2 * v + 1] = xs[v], hi[2 * v + 1] = hi[v];
                }
            }
            xs[0] = xs[1];  // spare lane
            sweep(d, c, N, xs, ns);
            int v = 1;
            bool done = false;
            for (;;) {
                const int n = NE < 0 ? N - ns[v] : ns[v];
                apply(k, xs[v], ns[v]);
                ++halvings;
                v = 2 * v + (n < k ? 0 : 1);
                x = 0.5 * (R + P);
                if (converged(x) || halvings == kMaxHalvings) {
                    done = true;
                    break;
                }
                if (v > nodes) break;
            }
            if (done) break;
        }
        E[k - 1] = x;
    }
    return bounds;
}

void tridiag_vectors(double* WK, int N1, int* IWK, int N, int NV, const double* E,
                     const TridiagBounds& bounds, cplx* V) {
    const double* d = wcol(WK, N1, 1);
    const double* e = wcol(WK, N1, 2);
    double* u1 = wcol(WK, N1, 3);  // pivots (diagonal of U)
    double* u2 = wcol(WK, N1, 4);  // first super-diagonal of U
    double* u3 = wcol(WK, N1, 5);  // second super-diagonal (interchange fill-in)
    double* ml = wcol(WK, N1, 6);  // multipliers of L
    double* x = wcol(WK, N1, 7);   // right-hand side, then solution
    int* swapped = IWK - 1;

    auto solve_u = [&] {
        x[N] = x[N] / u1[N];
        x[N - 1] = (x[N - 1] - u2[N - 1] * x[N]) / u1[N - 1];
        for (int j = N - 2; j >= 1; --j) x[j] = ((x[j] - u2[j] * x[j + 1]) - x[j + 2] * u3[j]) / u1[j];
    };

    std::int32_t state = kSeed;
    const int nv = std::abs(NV);
    for (int i = 1; i <= nv; ++i) {
        const double lambda = E[i - 1];
        for (int j = 1; j <= N; ++j) {
            u1[j] = d[j] - lambda;
            x[j] = 1;
        }
        for (int j = 1; j <= N - 1; ++j) u2[j] = e[j];

        // LU factors of T - lambda I with partial pivoting.
        for (int j = 1; j <= N - 1; ++j) {
            const bool last = j == N - 1;
            if (std::fabs(e[j]) > std::fabs(u1[j])) {
                ml[j] = u1[j] / e[j];
                swapped[j] = 1;
                u1[j] = e[j];
                const double t = u2[j];
                u2[j] = u1[j + 1];
                if (!last) u3[j] = u2[j + 1];
                u1[j + 1] = t - ml[j] * u2[j];
                if (!last) u2[j + 1] = -(u3[j] * ml[j]);
            } else {
                if (u1[j] == 0) u1[j] = 1e-30;
                ml[j] = e[j] / u1[j];
                swapped[j] = 0;
                u1[j + 1] = u1[j + 1] - u2[j] * ml[j];
                if (!last) u3[j] = 0;
            }
        }
        if (u1[N] == 0) u1[N] = 1e-30;

        // Members of a cluster after the first start from pseudo-random
        // vectors, so that they do not all converge to the same combination.
        if (i > 1) {
            const double gap = std::fabs(E[i - 1] - E[i - 2]);
            if (gap < bounds.tol1 || gap <= bounds.tolc)
                for (int j = 1; j <= N; ++j) x[j] = draw(state);
        }

        solve_u();
        for (int j = 1; j <= N - 1; ++j) {
            if (swapped[j] == 0) {
                x[j + 1] = x[j + 1] - x[j] * ml[j];
            } else {
                const double t = x[j];
                x[j] = x[j + 1];
                x[j + 1] = t - ml[j] * x[j];
            }
        }
        solve_u();

        cplx* v = V + static_cast<std::ptrdiff_t>(i - 1) * N1 - 1;
        for (int j = 1; j <= N; ++j) v[j] = cplx(x[j], 0.0);
    }
}

}  // namespace kreno::bands
