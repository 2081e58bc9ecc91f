#include "bands/tridiag.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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

// One full-precision or tolerance bisection: the tridiagonal (d, squared
// off-diagonal c), the order of the wanted eigenvalues (NE < 0: ascending),
// and the multi-point Sturm sweep with the depth of its tree.
using Sweep = void (*)(const double*, const double*, int, const double*, int*);
struct Bisection {
    const double* d;
    const double* c;
    int N;
    int NE;
    double tol2;
    Sweep sweep;
    int depth;
    // Whether the midpoint x of the bracket (R, P) ends its bisection: it
    // meets an end, or lies within tol2 of one.
    bool converged(double R, double P, double x) const { return tol2 >= std::fabs(R - x) || tol2 >= std::fabs(P - x); }
};

// Halves the bracket (R, P) of the k-th wanted eigenvalue, R on the side
// where at least k eigenvalues are counted, until its midpoint meets an end
// (or lies within tol2 of one); returns that midpoint. Each sweep counts at
// every midpoint of a small bisection tree below the current bracket (node
// v has children 2v, reached by P := x, and 2v+1, reached by R := x), then
// follows the decisions down the tree: several halvings for the price of
// one sweep, taken exactly as one at a time. `seen(x, n)` hears of every
// midpoint with n >= k.
template <class Seen>
double halve(const Bisection& b, int k, double& R, double& P, Seen seen) {
    auto converged = [&](double x) { return b.converged(R, P, x); };
    const int nodes = (1 << b.depth) - 1;
    double xs[16];  // heap order from index 1
    double lo[16], hi[16];
    int ns[16];
    int halvings = 0;
    double x = 0.5 * (R + P);
    for (;;) {
        if (converged(x) || halvings == kMaxHalvings) return x;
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
        b.sweep(b.d, b.c, b.N, xs, ns);
        for (int v = 1;;) {
            const int n = b.NE < 0 ? b.N - ns[v] : ns[v];
            if (n < k) {
                P = xs[v];
            } else {
                R = xs[v];
                seen(xs[v], n);
            }
            ++halvings;
            v = 2 * v + (n < k ? 0 : 1);
            x = 0.5 * (R + P);
            if (converged(x) || halvings == kMaxHalvings) return x;
            if (v > nodes) break;
        }
    }
}

// Eigenvalues of T (d, e 1-based, order N) by the implicit QL method with
// Wilkinson shifts in its root-free form (Pal, Walker and Kahan): the sweep
// carries squared off-diagonals and needs no square root per rotation, only
// one for the shift. Values only, into g(1..N) ascending; w(1..N) is its
// working copy of e squared. False when T or a result is not finite or an
// eigenvalue does not settle in 60 iterations. These are guesses: the
// bisection that follows fixes every bit.
bool ql_values(const double* d, const double* e, int N, double* g, double* w) {
    for (int i = 1; i <= N; ++i) {
        if (!std::isfinite(d[i]) || (i < N && !std::isfinite(e[i]))) return false;
        g[i] = d[i];
        w[i] = i < N ? e[i] * e[i] : 0.0;
    }
    constexpr double eps = 0x1p-53;
    for (int l = 1; l <= N; ++l) {
        for (int iter = 0;; ++iter) {
            int m = l;
            for (; m < N; ++m) {
                const double t = eps * (std::fabs(g[m]) + std::fabs(g[m + 1]));
                if (w[m] <= t * t) break;
            }
            if (m == l) break;
            if (iter == 60) return false;
            const double el = std::sqrt(w[l]);
            double f = (g[l + 1] - g[l]) / (2 * el);
            const double r = std::sqrt(f * f + 1);
            const double sigma = g[l] - el / (f + std::copysign(r, f));
            // A rotation is a chain of dependent operations; its two
            // divisions by rr and by c (gamma^2 / c = gamma^2 rr / p) both
            // need only rr, so they run side by side: one division's
            // latency per rotation instead of two.
            double c = 1, s = 0, gamma = g[m] - sigma, p = gamma * gamma;
            for (int i = m - 1; i >= l; --i) {
                const double bb = w[i], rr = p + bb;
                if (i != m - 1) w[i + 1] = s * rr;
                const double oldc = c, oldgam = gamma, alpha = g[i];
                const double inv = 1 / rr, ratio = p != 0 ? rr / p : 0;
                c = p * inv;
                s = bb * inv;
                gamma = c * (alpha - sigma) - s * oldgam;
                g[i + 1] = oldgam + (alpha - gamma);
                p = c != 0 ? (gamma * gamma) * ratio : oldc * bb;
            }
            w[l] = s * p;
            g[l] = sigma + gamma;
            if (!std::isfinite(g[l]) || !std::isfinite(w[l])) return false;
        }
    }
    for (int i = 1; i <= N; ++i)
        if (!std::isfinite(g[i])) return false;
    std::sort(g + 1, g + N + 1);
    return true;
}

// Full-precision eigenvalues (EPS = 0) from QL guesses. With EPS = 0 the
// bisection ends on the two neighbouring doubles between which the Sturm
// count passes k, and takes their midpoint as rounded. The count computed
// as (d - x) - c/q is monotone in x in IEEE arithmetic, so that pair is
// unique: any valid bracket, however narrow, ends on the same one, bit for
// bit. Each guess is bracketed at 3 rounding errors of B (most QL errors
// are below one: one guess in a hundred to a thousand fails it), and an
// end that fails that check at 16 sqrt(N) (ten times the largest QL error
// seen on 35 real crystals, orders 8 to 128): checked by their counts,
// these save some fifty of the sixty halvings, and the near bracket a
// quarter of the sweeps that a bracket of 16 sqrt(N) alone took. Every
// count tightens the bracket on its side; an end that fails both checks
// (eigenvalues closer than the bracket's width, or a guess off) stays at
// the Gershgorin bound.
// False: no guesses (T not finite, or QL did not settle).
bool values_from_guesses(const Bisection& b, double* g, double* w, double* R, double* P, const double* e, double B, int ne,
                         double* E) {
    const int N = b.N;
    if (!ql_values(b.d, e, N, g, w)) return false;
    const double ulp = 0x1p-52 * std::fabs(B);
    const double near = 3 * ulp, far = 16 * std::sqrt(static_cast<double>(N)) * ulp;
    // Wanted ascending: below the k-th eigenvalue fewer than k lie before x
    // (P), above at least k (R). Descending: mirrored. dir points from P to R.
    const double dir = b.NE < 0 ? 1.0 : -1.0;
    auto guess = [&](int k) { return b.NE < 0 ? g[k] : g[N + 1 - k]; };
    const int nodes = (1 << b.depth) - 1, first = nodes == 3 ? 1 : 0, lanes = nodes + 1 - first;
    double xs[16];
    int ns[16], ks[16];
    int pending = 0;
    // R[k - 1], P[k - 1]: the bracket of the k-th eigenvalue, from the
    // Gershgorin bounds tightened by every checked point.
    for (int k = 1; k <= ne; ++k) R[k - 1] = -B, P[k - 1] = B;
    auto flush = [&] {
        if (pending == 0) return;
        for (int l = pending; l < lanes; ++l) xs[first + l] = xs[first];
        if (first == 1) xs[0] = xs[1];
        b.sweep(b.d, b.c, N, xs, ns);
        for (int l = 0; l < pending; ++l) {
            const int k = ks[l];
            const double x = xs[first + l];
            const int n = b.NE < 0 ? N - ns[first + l] : ns[first + l];
            if (n >= k) {
                if (dir * x < dir * R[k - 1]) R[k - 1] = x;
            } else if (dir * x > dir * P[k - 1]) {
                P[k - 1] = x;
            }
        }
        pending = 0;
    };
    auto check = [&](int k, double x) {
        ks[pending] = k;
        xs[first + pending] = x;
        if (++pending == lanes) flush();
    };
    for (int k = 1; k <= ne; ++k) {
        check(k, guess(k) - dir * near);
        check(k, guess(k) + dir * near);
    }
    flush();
    for (int k = 1; k <= ne; ++k) {
        if (P[k - 1] == B) check(k, guess(k) - dir * far);
        if (R[k - 1] == -B) check(k, guess(k) + dir * far);
    }
    flush();
    // Then one lane per eigenvalue: each sweep halves every bracket in
    // flight, where a tree of midpoints would spend seven lanes on three
    // halvings of one. Each bracket is halved exactly as halve() does it.
    int lane_k[16], halvings[16];
    int next = 1, busy = 0;
    for (int l = 0; l < lanes; ++l) lane_k[l] = 0;
    auto converged = [&](int k, double x) { return b.converged(R[k - 1], P[k - 1], x); };
    auto mid = [&](int k) { return 0.5 * (R[k - 1] + P[k - 1]); };
    for (;;) {
        for (int l = 0; l < lanes; ++l) {
            while (lane_k[l] == 0 && next <= ne) {  // a new eigenvalue in a free lane
                const int k = next++;
                const double x = mid(k);
                if (converged(k, x)) {
                    E[k - 1] = x;
                } else {
                    lane_k[l] = k;
                    halvings[l] = 0;
                    ++busy;
                }
            }
        }
        if (busy == 0) break;
        double spare = 0;  // a free lane repeats a busy one
        for (int l = 0; l < lanes; ++l)
            if (lane_k[l] != 0) {
                spare = mid(lane_k[l]);
                break;
            }
        for (int l = 0; l < lanes; ++l) xs[first + l] = lane_k[l] != 0 ? mid(lane_k[l]) : spare;
        if (first == 1) xs[0] = xs[1];
        b.sweep(b.d, b.c, N, xs, ns);
        for (int l = 0; l < lanes; ++l) {
            const int k = lane_k[l];
            if (k == 0) continue;
            const double x = xs[first + l];
            const int n = b.NE < 0 ? N - ns[first + l] : ns[first + l];
            if (n < k) P[k - 1] = x;
            else R[k - 1] = x;
            ++halvings[l];
            const double m = mid(k);
            if (converged(k, m) || halvings[l] == kMaxHalvings) {
                E[k - 1] = m;
                lane_k[l] = 0;
                --busy;
            }
        }
    }
    return true;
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

    Bisection b{d, c, N, NE, tol2, counts_scalar, 2};
#if KRENO_X86
    // As many points as the divider keeps pace with: a sweep costs about
    // the latency of one chain until the lanes outrun the divider. Seven
    // points in two 256-bit registers also under AVX-512: a 512-bit
    // division has the same throughput per value and a longer latency, so
    // fifteen points in two 512-bit registers take longer per halving.
    if (isa != kernels::Isa::scalar) {
        b.depth = 3;
        b.sweep = counts_avx2<2>;
    }
#endif

    if (EPS == 0 && values_from_guesses(b, wcol(WK, N1, 4), wcol(WK, N1, 5), wcol(WK, N1, 6) + 1, wcol(WK, N1, 7) + 1,
                                         wcol(WK, N1, 2), B, ne, E))
        return bounds;

    // Every eigenvalue from the Gershgorin bracket. P is shared: a midpoint
    // below the k-th eigenvalue lies below the later ones too; a midpoint
    // beyond later eigenvalues becomes their starting bound.
    double P = B;
    for (int i = 1; i <= ne; ++i) E[i - 1] = -B;
    for (int k = 1; k <= ne; ++k) {
        double R = E[k - 1];
        E[k - 1] = halve(b, k, R, P, [&](double x, int n) {
            for (int i = k; i <= std::min(n, ne); ++i) E[i - 1] = x;
        });
    }
    return bounds;
}

void tridiag_vectors(double* WK, int N1, int* IWK, int N, int NV, const double* E,
                     const TridiagBounds& bounds, cplx* V) {
    (void)IWK;  // the interchanges are kept per lane below
    const double* d = wcol(WK, N1, 1);
    const double* e = wcol(WK, N1, 2);

    // Inverse iteration is a chain of dependent divisions per vector, so
    // LANES vectors go side by side, element j of lane l at [j * LANES + l]:
    // each vector takes exactly the steps it would take alone, and the
    // chains overlap (the back substitutions run as one vector division).
    constexpr int LANES = 4;
    thread_local std::vector<double> scratch;
    thread_local std::vector<char> flags;
    const std::size_t size = static_cast<std::size_t>(N + 1) * LANES;
    if (scratch.size() < 5 * size) scratch.resize(5 * size);
    if (flags.size() < size) flags.resize(size);
    double* u1 = scratch.data();             // pivots (diagonal of U)
    double* u2 = scratch.data() + size;      // first super-diagonal of U
    double* u3 = scratch.data() + 2 * size;  // second super-diagonal (interchange fill-in)
    double* ml = scratch.data() + 3 * size;  // multipliers of L
    double* x = scratch.data() + 4 * size;   // right-hand side, then solution
    char* swapped = flags.data();
    auto at = [](int j, int l) { return static_cast<std::size_t>(j) * LANES + static_cast<std::size_t>(l); };

    auto solve_u = [&] {
        for (int l = 0; l < LANES; ++l) x[at(N, l)] = x[at(N, l)] / u1[at(N, l)];
        for (int l = 0; l < LANES; ++l)
            x[at(N - 1, l)] = (x[at(N - 1, l)] - u2[at(N - 1, l)] * x[at(N, l)]) / u1[at(N - 1, l)];
        for (int j = N - 2; j >= 1; --j)
            for (int l = 0; l < LANES; ++l)
                x[at(j, l)] = ((x[at(j, l)] - u2[at(j, l)] * x[at(j + 1, l)]) - x[at(j + 2, l)] * u3[at(j, l)]) /
                              u1[at(j, l)];
    };

    std::int32_t state = kSeed;
    const int nv = std::abs(NV);
    for (int i0 = 1; i0 <= nv; i0 += LANES) {
        // A lane past the last vector repeats the last one, unused.
        double lambda[LANES];
        for (int l = 0; l < LANES; ++l) lambda[l] = E[std::min(i0 + l, nv) - 1];
        for (int j = 1; j <= N; ++j)
            for (int l = 0; l < LANES; ++l) {
                u1[at(j, l)] = d[j] - lambda[l];
                x[at(j, l)] = 1;
            }
        for (int j = 1; j <= N - 1; ++j)
            for (int l = 0; l < LANES; ++l) u2[at(j, l)] = e[j];

        // LU factors of T - lambda I with partial pivoting.
        for (int j = 1; j <= N - 1; ++j) {
            const bool last = j == N - 1;
            for (int l = 0; l < LANES; ++l) {
                const std::size_t a = at(j, l), b = at(j + 1, l);
                if (std::fabs(e[j]) > std::fabs(u1[a])) {
                    ml[a] = u1[a] / e[j];
                    swapped[a] = 1;
                    u1[a] = e[j];
                    const double t = u2[a];
                    u2[a] = u1[b];
                    if (!last) u3[a] = u2[b];
                    u1[b] = t - ml[a] * u2[a];
                    if (!last) u2[b] = -(u3[a] * ml[a]);
                } else {
                    if (u1[a] == 0) u1[a] = 1e-30;
                    ml[a] = e[j] / u1[a];
                    swapped[a] = 0;
                    u1[b] = u1[b] - u2[a] * ml[a];
                    if (!last) u3[a] = 0;
                }
            }
        }
        for (int l = 0; l < LANES; ++l)
            if (u1[at(N, l)] == 0) u1[at(N, l)] = 1e-30;

        // Members of a cluster after the first start from pseudo-random
        // vectors, so that they do not all converge to the same combination.
        for (int l = 0; l < LANES && i0 + l <= nv; ++l) {
            const int i = i0 + l;
            if (i == 1) continue;
            const double gap = std::fabs(E[i - 1] - E[i - 2]);
            if (gap < bounds.tol1 || gap <= bounds.tolc)
                for (int j = 1; j <= N; ++j) x[at(j, l)] = draw(state);
        }

        solve_u();
        for (int j = 1; j <= N - 1; ++j)
            for (int l = 0; l < LANES; ++l) {
                const std::size_t a = at(j, l), b = at(j + 1, l);
                if (swapped[a] == 0) {
                    x[b] = x[b] - x[a] * ml[a];
                } else {
                    const double t = x[a];
                    x[a] = x[b];
                    x[b] = t - ml[a] * x[a];
                }
            }
        solve_u();

        for (int l = 0; l < LANES && i0 + l <= nv; ++l) {
            cplx* v = V + static_cast<std::ptrdiff_t>(i0 + l - 1) * N1 - 1;
            for (int j = 1; j <= N; ++j) v[j] = cplx(x[at(j, l)], 0.0);
        }
    }
}

}  // namespace kreno::bands
