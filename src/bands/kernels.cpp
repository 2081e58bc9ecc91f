#include "bands/kernels.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "bands/complex_ops.h"
#include "model/cpus.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KRENO_X86 1
#define KRENO_AVX2 __attribute__((target("avx2")))
#define KRENO_AVX512 __attribute__((target("avx2,avx512f,avx512dq")))
#endif

namespace kreno::bands::kernels {

namespace {

using namespace cx;

inline std::ptrdiff_t at(int i, int j, int ld) {
    return static_cast<std::ptrdiff_t>(i) + static_cast<std::ptrdiff_t>(j) * ld;
}

inline cplx get(const double* p) { return {p[0], p[1]}; }

inline void put(double* p, cplx z) {
    p[0] = z.real();
    p[1] = z.imag();
}

// Columns c..c+W-1 of C, rows 0..N-1, split into parts laid row by row:
// cr[W b + q] = Re C(b, c + q), ci[W b + q] = Im C(b, c + q). A register
// then holds one part of W columns, and complex products need no shuffles.
inline void split_columns(const cplx* C, int ld, int N, int c, int W, double* cr, double* ci) {
    for (int b = 0; b < N; ++b)
        for (int q = 0; q < W; ++q) {
            const cplx z = C[at(b, c + q, ld)];
            cr[W * b + q] = z.real();
            ci[W * b + q] = z.imag();
        }
}

// The inverse of split_columns.
inline void join_columns(const double* cr, const double* ci, int ld, int N, int c, int W, cplx* C) {
    for (int q = 0; q < W; ++q)
        for (int b = 0; b < N; ++b) C[at(b, c + q, ld)] = cplx(cr[W * b + q], ci[W * b + q]);
}

// --- scalar forms ----------------------------------------------------------

// upper: column c needs only its rows r <= c (the other forms may compute a
// few more).
void times_scalar(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, bool upper) {
    for (int c = c0; c < c1; ++c)
        for (int r = 0; r < (upper ? std::min(c + 1, N) : N); ++r) {
            cplx t(0.0, 0.0);
            for (int l = 0; l < N; ++l) t = add(t, mul(X[at(r, l, ld)], Y[at(l, c, ld)]));
            out[at(r, c, ld)] = t;
        }
}

void xh_times_scalar(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1) {
    for (int c = c0; c < c1; ++c)
        for (int r = 0; r < N; ++r) {
            const cplx* x = X + at(0, r, ld);
            const cplx* y = Y + at(0, c, ld);
            cplx t(0.0, 0.0);
            for (int l = 0; l < N; ++l) t = add(t, mulc(x[l], y[l]));
            out[at(r, c, ld)] = t;
        }
}

// S is given by its transpose St (St(b, a) = S(a, b)), so that row a of S
// is a column.
cplx quad_form_scalar(const cplx* St, const cplx* v, int ld, int N) {
    cplx t(0.0, 0.0);
    for (int a = 0; a < N; ++a) {
        const cplx va = v[a];
        for (int b = 0; b < N; ++b) t = add(t, mul(mulc(va, St[at(b, a, ld)]), v[b]));
    }
    return t;
}

// The scalar w and 1/w of reflection k (1-based); false when step k made no
// reflection. w = -(e(k) A(k+1,k) conj(phi(k))) equals 1/h of that step.
inline bool reflection(const cplx* A, int N1, const double* e, int k, cplx& rw) {
    const cplx* a = A + at(0, k - 1, N1) - 1;
    const cplx sc = scale(e[k], mul(a[k + 1], std::conj(a[k])));
    const cplx w(-sc.real(), -sc.imag());
    if (w.real() == 0 && w.imag() == 0) return false;
    rw = recip(w);
    return true;
}

void reflect_one_scalar(const cplx* a, int k, int N, cplx rw, cplx* v) {
    cplx t(0.0, 0.0);
    for (int j = k + 1; j <= N; ++j) t = add(t, mulc(a[j], v[j]));
    t = mul(rw, t);
    for (int j = k + 1; j <= N; ++j) v[j] = sub(v[j], mul(a[j], t));
}

void reflect_back_scalar(const cplx* A, int N, int N1, const double* e, cplx* V, int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
        cplx* v = V + at(0, i, N1) - 1;
        for (int k = N - 2; k >= 1; --k) {
            cplx rw;
            if (reflection(A, N1, e, k, rw)) reflect_one_scalar(A + at(0, k - 1, N1) - 1, k, N, rw, v);
        }
    }
}

void hemv_lower_scalar(const cplx* A, int N1, int N, int k, const double* d, double h, double* pq) {
    const int m = k + 1;
    const cplx* u = A + at(0, k - 1, N1) - 1;
    double* P = pq - 2;  // P + 2 i is p(i)
    for (int i = m; i <= N; ++i) P[2 * i] = P[2 * i + 1] = 0;
    for (int j = m; j <= N; ++j) {
        const cplx* a = A + at(0, j - 1, N1) - 1;
        const cplx uj = u[j];
        cplx t = add(get(P + 2 * j), scale(d[j], uj));
        for (int l = j + 1; l <= N; ++l) {
            t = add(t, mulc(a[l], u[l]));
            put(P + 2 * l, add(get(P + 2 * l), mul(a[l], uj)));
        }
        put(P + 2 * j, scale(h, t));
    }
}

void her2_lower_scalar(cplx* A, int N1, int N, int k, const double* pq) {
    const int m = k + 1;
    const cplx* u = A + at(0, k - 1, N1) - 1;
    const double* Q = pq - 2;
    for (int j = m; j <= N - 1; ++j) {
        cplx* a = A + at(0, j - 1, N1) - 1;
        const cplx cqj = std::conj(get(Q + 2 * j));
        const cplx cuj = std::conj(u[j]);
        for (int l = j + 1; l <= N; ++l) a[l] = sub(sub(a[l], mul(u[l], cqj)), mul(get(Q + 2 * l), cuj));
    }
}

#if KRENO_X86
// --- AVX2 forms ----------------------------------------------------------------
// A 256-bit register holds two complex numbers (re, im, re, im). For x times
// a broadcast y, yb = (yr, yi, yr, yi) and ys = (yi, yr, yi, yr):
// addsub(dup(xr) yb, dup(xi) ys) = (xr yr - xi yi, xr yi + xi yr), the
// textbook product lane by lane. A conjugated factor enters through the sign
// of yi or xi, which changes no bit of the products.

using v4 = __m256d;

KRENO_AVX2 inline v4 load(const cplx* p) { return _mm256_loadu_pd(reinterpret_cast<const double*>(p)); }
KRENO_AVX2 inline v4 load(const double* p) { return _mm256_loadu_pd(p); }
KRENO_AVX2 inline void store(cplx* p, v4 x) { _mm256_storeu_pd(reinterpret_cast<double*>(p), x); }
KRENO_AVX2 inline void store(double* p, v4 x) { _mm256_storeu_pd(p, x); }
KRENO_AVX2 inline v4 bcast(const cplx* p) { return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p)); }
KRENO_AVX2 inline v4 bcast(cplx z) { return _mm256_setr_pd(z.real(), z.imag(), z.real(), z.imag()); }
// (p, q) from two separate places.
KRENO_AVX2 inline v4 pair(const cplx* p, const cplx* q) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(reinterpret_cast<const double*>(p))),
                                _mm_loadu_pd(reinterpret_cast<const double*>(q)), 1);
}
KRENO_AVX2 inline v4 swap_parts(v4 x) { return _mm256_permute_pd(x, 0x5); }
KRENO_AVX2 inline v4 dup_re(v4 x) { return _mm256_movedup_pd(x); }
KRENO_AVX2 inline v4 dup_im(v4 x) { return _mm256_permute_pd(x, 0xF); }
KRENO_AVX2 inline v4 neg(v4 x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }
KRENO_AVX2 inline v4 zero() { return _mm256_setzero_pd(); }
KRENO_AVX2 inline v4 vadd(v4 x, v4 y) { return _mm256_add_pd(x, y); }
KRENO_AVX2 inline v4 vsub(v4 x, v4 y) { return _mm256_sub_pd(x, y); }
// x times broadcast y given as (yb, ys); xr, xi already duplicated.
KRENO_AVX2 inline v4 mulb(v4 xr, v4 xi, v4 yb, v4 ys) {
    return _mm256_addsub_pd(_mm256_mul_pd(xr, yb), _mm256_mul_pd(xi, ys));
}
// Lane-wise textbook product x y.
KRENO_AVX2 inline v4 mulv(v4 x, v4 y) {
    return _mm256_addsub_pd(_mm256_mul_pd(dup_re(x), y), _mm256_mul_pd(dup_im(x), swap_parts(y)));
}
KRENO_AVX2 inline cplx lo(v4 x) {
    alignas(32) double t[4];
    _mm256_store_pd(t, x);
    return {t[0], t[1]};
}
KRENO_AVX2 inline cplx hi(v4 x) {
    alignas(32) double t[4];
    _mm256_store_pd(t, x);
    return {t[2], t[3]};
}

// Register block: rows r..r+3 of columns c..c+NC-1, terms l0..l1-1 added to
// the partial sums held in out (zero when l0 = 0).
template <int NC>
KRENO_AVX2 void times_block(const cplx* X, const cplx* Y, cplx* out, int ld, int l0, int l1, int r, int c) {
    v4 acc[2][NC];
    for (int b = 0; b < NC; ++b)
        for (int h = 0; h < 2; ++h) acc[h][b] = l0 == 0 ? zero() : load(out + at(r + 2 * h, c + b, ld));
    const cplx* x = X + at(r, l0, ld);
    const cplx* y = Y + at(0, c, ld);
    for (int l = l0; l < l1; ++l, x += ld) {
        const v4 x0 = load(x), x1 = load(x + 2);
        const v4 x0r = dup_re(x0), x0i = dup_im(x0), x1r = dup_re(x1), x1i = dup_im(x1);
        for (int b = 0; b < NC; ++b) {
            const v4 yb = bcast(y + l + static_cast<std::ptrdiff_t>(b) * ld), ys = swap_parts(yb);
            acc[0][b] = vadd(acc[0][b], mulb(x0r, x0i, yb, ys));
            acc[1][b] = vadd(acc[1][b], mulb(x1r, x1i, yb, ys));
        }
    }
    for (int b = 0; b < NC; ++b) {
        store(out + at(r, c + b, ld), acc[0][b]);
        store(out + at(r + 2, c + b, ld), acc[1][b]);
    }
}

// Four rows by four columns at a time, every term of a block in registers
// (eight accumulators: the adds of one column wait on no other's). The four
// rows of X, N values of l, stay in the first-level cache while the columns
// of Y stream past. Against four by two in slices of eight terms with the
// partial sums in out: 1.7 times as fast at N = 128, 1.4 at 200 (AMD EPYC).
// With upper, a block of rows starts at the first block of columns that
// reaches its diagonal.
KRENO_AVX2 void times_avx2(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, bool upper) {
    const int r4 = N - N % 4;
    for (int r = 0; r < r4; r += 4) {
        int c = c0;
        if (upper)
            while (c + 4 <= c1 && c + 3 < r) c += 4;
        for (; c + 4 <= c1; c += 4) times_block<4>(X, Y, out, ld, 0, N, r, c);
        for (; c < c1; ++c)
            if (!upper || c >= r) times_block<1>(X, Y, out, ld, 0, N, r, c);
    }
    // Rows left over: the same sums one by one.
    for (int cc = c0; cc < c1; ++cc)
        for (int r = r4; r < (upper ? std::min(cc + 1, N) : N); ++r) {
            cplx t(0.0, 0.0);
            for (int l = 0; l < N; ++l) t = add(t, mul(X[at(r, l, ld)], Y[at(l, cc, ld)]));
            out[at(r, cc, ld)] = t;
        }
}

// Register block: rows r..r+3 (as pairs r, r+1 and r+2, r+3) of columns
// c..c+NC-1; each row is a column of X, conjugated.
template <int NC>
KRENO_AVX2 void xh_block(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int r, int c) {
    v4 acc[2][NC];
    for (int b = 0; b < NC; ++b) acc[0][b] = acc[1][b] = zero();
    const cplx* x0 = X + at(0, r, ld);
    const cplx* x1 = x0 + ld;
    const cplx* x2 = x1 + ld;
    const cplx* x3 = x2 + ld;
    const cplx* y = Y + at(0, c, ld);
    for (int l = 0; l < N; ++l) {
        const v4 p01 = pair(x0 + l, x1 + l), p23 = pair(x2 + l, x3 + l);
        const v4 p01r = dup_re(p01), p01i = dup_im(p01), p23r = dup_re(p23), p23i = dup_im(p23);
        for (int b = 0; b < NC; ++b) {
            const v4 yb = bcast(y + l + static_cast<std::ptrdiff_t>(b) * ld), ysn = neg(swap_parts(yb));
            acc[0][b] = vadd(acc[0][b], mulb(p01r, p01i, yb, ysn));
            acc[1][b] = vadd(acc[1][b], mulb(p23r, p23i, yb, ysn));
        }
    }
    for (int b = 0; b < NC; ++b) {
        store(out + at(r, c + b, ld), acc[0][b]);
        store(out + at(r + 2, c + b, ld), acc[1][b]);
    }
}

// Four columns at a time (eight accumulators), as times_avx2: 1.7 times as
// fast as two at N = 128, 1.2 at 200.
KRENO_AVX2 void xh_times_avx2(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1) {
    const int r4 = N - N % 4;
    int c = c0;
    for (; c + 4 <= c1; c += 4)
        for (int r = 0; r < r4; r += 4) xh_block<4>(X, Y, out, ld, N, r, c);
    for (; c < c1; ++c)
        for (int r = 0; r < r4; r += 4) xh_block<1>(X, Y, out, ld, N, r, c);
    for (int cc = c0; cc < c1; ++cc)
        for (int r = r4; r < N; ++r) {
            const cplx* x = X + at(0, r, ld);
            const cplx* y = Y + at(0, cc, ld);
            cplx t(0.0, 0.0);
            for (int l = 0; l < N; ++l) t = add(t, mulc(x[l], y[l]));
            out[at(r, cc, ld)] = t;
        }
}

// Quadratic forms of NP column pairs (c, c+1), (c+2, c+3), ...
template <int NP>
KRENO_AVX2 void quad_block(const cplx* S, const cplx* C, int ld, int N, int c, cplx* t) {
    v4 acc[NP];
    const cplx* col[2 * NP];
    for (int p = 0; p < NP; ++p) acc[p] = zero();
    for (int q = 0; q < 2 * NP; ++q) col[q] = C + at(0, c + q, ld);
    for (int a = 0; a < N; ++a) {
        v4 car[NP], cai[NP];
        for (int p = 0; p < NP; ++p) {
            const v4 ca = pair(col[2 * p] + a, col[2 * p + 1] + a);
            car[p] = dup_re(ca);
            cai[p] = neg(dup_im(ca));  // conj(C(a, c))
        }
        const cplx* srow = S + at(0, a, ld);  // row a of S, a column of its transpose
        for (int b = 0; b < N; ++b) {
            const v4 s = bcast(srow + b), ss = swap_parts(s);
            for (int p = 0; p < NP; ++p) {
                const v4 prod = mulb(car[p], cai[p], s, ss);
                acc[p] = vadd(acc[p], mulv(prod, pair(col[2 * p] + b, col[2 * p + 1] + b)));
            }
        }
    }
    for (int p = 0; p < NP; ++p) {
        t[2 * p] = lo(acc[p]);
        t[2 * p + 1] = hi(acc[p]);
    }
}

// Quadratic forms of four columns from a split copy of them: real parts
// cr[4 b + q] and imaginary parts ci[4 b + q] of C(b, c + q). One register
// holds one part of four columns, so the complex products need no
// shuffles: conj(C(a, c)) S(a, b) and then that times C(b, c), each the
// textbook product (with -Im C(a, c) as the conjugate's imaginary part),
// give the same bits as the interleaved forms.
KRENO_AVX2 void quad_split(const cplx* S, const double* cr, const double* ci, int ld, int N, cplx* t) {
    v4 tr = zero(), ti = zero();
    for (int a = 0; a < N; ++a) {
        const v4 ar = load(cr + 4 * a), an = neg(load(ci + 4 * a));
        const cplx* srow = S + at(0, a, ld);  // row a of S, a column of its transpose
        for (int b = 0; b < N; ++b) {
            const v4 sr = _mm256_set1_pd(srow[b].real()), si = _mm256_set1_pd(srow[b].imag());
            const v4 pre = vsub(_mm256_mul_pd(ar, sr), _mm256_mul_pd(an, si));
            const v4 pim = vadd(_mm256_mul_pd(ar, si), _mm256_mul_pd(an, sr));
            const v4 br = load(cr + 4 * b), bi = load(ci + 4 * b);
            tr = vadd(tr, vsub(_mm256_mul_pd(pre, br), _mm256_mul_pd(pim, bi)));
            ti = vadd(ti, vadd(_mm256_mul_pd(pre, bi), _mm256_mul_pd(pim, br)));
        }
    }
    alignas(32) double re[4], im[4];
    _mm256_store_pd(re, tr);
    _mm256_store_pd(im, ti);
    for (int q = 0; q < 4; ++q) t[q] = cplx(re[q], im[q]);
}

// Four columns at a time from their split copy in scratch (the block's own
// columns: 4 ld complex places hold 2 x 4 N doubles): 2.7 times as fast as
// interleaved pairs at N = 128 and 200. Eight at a time was slower (too few
// registers).
KRENO_AVX2 void quad_forms_avx2(const cplx* S, const cplx* C, int ld, int N, int c0, int c1, cplx* t,
                                cplx* scratch) {
    int c = c0;
    for (; c + 4 <= c1; c += 4) {
        double* cr = reinterpret_cast<double*>(scratch + at(0, c, ld));
        double* ci = cr + 4 * N;
        split_columns(C, ld, N, c, 4, cr, ci);
        quad_split(S, cr, ci, ld, N, t + (c - c0));
    }
    for (; c + 2 <= c1; c += 2) quad_block<1>(S, C, ld, N, c, t + (c - c0));
    for (; c < c1; ++c) t[c - c0] = quad_form_scalar(S, C + at(0, c, ld), ld, N);
}

// Reflections applied to NP pairs of vectors side by side: the dot products
// run on (v_b(j), v_b+1(j)) pairs, the updates on (v(j), v(j+1)) pairs.
template <int NP>
KRENO_AVX2 void reflect_block(const cplx* A, int N, int N1, const double* e, cplx* const* v) {
    for (int k = N - 2; k >= 1; --k) {
        cplx rw;
        if (!reflection(A, N1, e, k, rw)) continue;
        const cplx* a = A + at(0, k - 1, N1) - 1;
        v4 acc[NP];
        for (int p = 0; p < NP; ++p) acc[p] = zero();
        const v4 conj_mask = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
        for (int j = k + 1; j <= N; ++j) {
            // v conj(a(j)): the textbook conj(a) v with its factors swapped.
            const v4 yb = _mm256_xor_pd(bcast(a + j), conj_mask), ys = swap_parts(yb);
            for (int p = 0; p < NP; ++p) {
                const v4 x = pair(v[2 * p] + j, v[2 * p + 1] + j);
                acc[p] = vadd(acc[p], mulb(dup_re(x), dup_im(x), yb, ys));
            }
        }
        cplx t[2 * NP];
        for (int p = 0; p < NP; ++p) {
            t[2 * p] = mul(rw, lo(acc[p]));
            t[2 * p + 1] = mul(rw, hi(acc[p]));
        }
        v4 tb[2 * NP], ts[2 * NP];
        for (int b = 0; b < 2 * NP; ++b) {
            tb[b] = bcast(t[b]);
            ts[b] = swap_parts(tb[b]);
        }
        int j = k + 1;
        for (; j + 1 <= N; j += 2) {
            const v4 x = load(a + j), xr = dup_re(x), xi = dup_im(x);
            for (int b = 0; b < 2 * NP; ++b)
                store(v[b] + j, vsub(load(v[b] + j), mulb(xr, xi, tb[b], ts[b])));
        }
        if (j == N)
            for (int b = 0; b < 2 * NP; ++b) v[b][N] = sub(v[b][N], mul(a[N], t[b]));
    }
}

// The reflections applied to four vectors held split, real parts vr and
// imaginary parts vi of row j (1-based) at 4 j .. 4 j + 3: no shuffles, as
// in quad_split. The dot products are v(j) conj(a(j)) and the updates
// a(j) t, the textbook products of reflect_block part by part, so each
// vector takes the same steps it takes alone.
KRENO_AVX2 void reflect_split(const cplx* A, int N, int N1, const double* e, double* vr, double* vi) {
    for (int k = N - 2; k >= 1; --k) {
        cplx rw;
        if (!reflection(A, N1, e, k, rw)) continue;
        const cplx* a = A + at(0, k - 1, N1) - 1;
        v4 sr = zero(), si = zero();
        for (int j = k + 1; j <= N; ++j) {
            const v4 ar = _mm256_set1_pd(a[j].real()), nai = _mm256_set1_pd(-a[j].imag());
            const v4 xr = load(vr + 4 * j), xi = load(vi + 4 * j);
            sr = vadd(sr, vsub(_mm256_mul_pd(xr, ar), _mm256_mul_pd(xi, nai)));
            si = vadd(si, vadd(_mm256_mul_pd(xr, nai), _mm256_mul_pd(xi, ar)));
        }
        const v4 rr = _mm256_set1_pd(rw.real()), ri = _mm256_set1_pd(rw.imag());
        const v4 tr = vsub(_mm256_mul_pd(rr, sr), _mm256_mul_pd(ri, si));  // rw times the sum
        const v4 ti = vadd(_mm256_mul_pd(rr, si), _mm256_mul_pd(ri, sr));
        for (int j = k + 1; j <= N; ++j) {
            const v4 ar = _mm256_set1_pd(a[j].real()), ai = _mm256_set1_pd(a[j].imag());
            store(vr + 4 * j, vsub(load(vr + 4 * j), vsub(_mm256_mul_pd(ar, tr), _mm256_mul_pd(ai, ti))));
            store(vi + 4 * j, vsub(load(vi + 4 * j), vadd(_mm256_mul_pd(ar, ti), _mm256_mul_pd(ai, tr))));
        }
    }
}

// Four vectors at a time through a split copy (1.55 times as fast as
// reflect_block<2> at N = 128 and 200, the copies included; eight at a time
// was slower), then pairs, then one.
KRENO_AVX2 void reflect_back_avx2(const cplx* A, int N, int N1, const double* e, cplx* V, int i0, int i1) {
    int i = i0;
    auto column = [&](int q) { return V + at(0, q, N1) - 1; };
    if (i + 4 <= i1) {
        std::vector<double> vr(4 * (static_cast<std::size_t>(N) + 1)), vi(vr.size());
        for (; i + 4 <= i1; i += 4) {  // row j (1-based) at 4 j: rows 0.. of the copy start at 4
            split_columns(V, N1, N, i, 4, vr.data() + 4, vi.data() + 4);
            reflect_split(A, N, N1, e, vr.data(), vi.data());
            join_columns(vr.data() + 4, vi.data() + 4, N1, N, i, 4, V);
        }
    }
    for (; i + 2 <= i1; i += 2) {
        cplx* v[2] = {column(i), column(i + 1)};
        reflect_block<1>(A, N, N1, e, v);
    }
    if (i < i1) reflect_back_scalar(A, N, N1, e, V, i, i1);
}

// Two columns j, j+1 of the trailing block per pass: their own dot products
// travel together in one register, their contributions to later rows go
// down the columns two rows at a time. Within the 2 x 2 corner the scalar
// order is followed exactly.
// Columns j..N, P (1-based, interleaved) holding the earlier columns' terms.
KRENO_AVX2 void hemv_columns_avx2(const cplx* A, int N1, int N, int j, const cplx* u, const double* d, double h,
                                  double* P) {
    for (; j + 1 <= N; j += 2) {
        const cplx* a0 = A + at(0, j - 1, N1) - 1;
        const cplx* a1 = a0 + N1;
        cplx t0 = add(get(P + 2 * j), scale(d[j], u[j]));
        t0 = add(t0, mulc(a0[j + 1], u[j + 1]));
        put(P + 2 * (j + 1), add(get(P + 2 * (j + 1)), mul(a0[j + 1], u[j])));
        const cplx t1 = add(get(P + 2 * (j + 1)), scale(d[j + 1], u[j + 1]));

        v4 T = _mm256_setr_pd(t0.real(), t0.imag(), t1.real(), t1.imag());
        const v4 yb0 = bcast(u + j), ys0 = swap_parts(yb0);
        const v4 yb1 = bcast(u + j + 1), ys1 = swap_parts(yb1);
        int l = j + 2;
        for (; l + 1 <= N; l += 2) {
            const v4 c0 = load(a0 + l), c1 = load(a1 + l);       // rows l, l+1 of each column
            const v4 r0 = _mm256_permute2f128_pd(c0, c1, 0x20);  // row l of both columns
            const v4 r1 = _mm256_permute2f128_pd(c0, c1, 0x31);  // row l+1
            const v4 ul0 = bcast(u + l), ul1 = bcast(u + l + 1);
            T = vadd(T, mulb(dup_re(r0), dup_im(r0), ul0, neg(swap_parts(ul0))));
            T = vadd(T, mulb(dup_re(r1), dup_im(r1), ul1, neg(swap_parts(ul1))));
            v4 acc = load(P + 2 * l);
            acc = vadd(acc, mulb(dup_re(c0), dup_im(c0), yb0, ys0));
            acc = vadd(acc, mulb(dup_re(c1), dup_im(c1), yb1, ys1));
            store(P + 2 * l, acc);
        }
        cplx s0 = lo(T), s1 = hi(T);
        if (l == N) {
            s0 = add(s0, mulc(a0[N], u[N]));
            s1 = add(s1, mulc(a1[N], u[N]));
            cplx pn = add(get(P + 2 * N), mul(a0[N], u[j]));
            put(P + 2 * N, add(pn, mul(a1[N], u[j + 1])));
        }
        put(P + 2 * j, scale(h, s0));
        put(P + 2 * (j + 1), scale(h, s1));
    }
    if (j == N) put(P + 2 * N, scale(h, add(get(P + 2 * N), scale(d[N], u[N]))));
}

KRENO_AVX2 void hemv_lower_avx2(const cplx* A, int N1, int N, int k, const double* d, double h, double* pq) {
    const int m = k + 1;
    double* P = pq - 2;
    for (int i = m; i <= N; ++i) P[2 * i] = P[2 * i + 1] = 0;
    hemv_columns_avx2(A, N1, N, m, A + at(0, k - 1, N1) - 1, d, h, P);
}

KRENO_AVX2 void her2_lower_avx2(cplx* A, int N1, int N, int k, const double* pq) {
    const int m = k + 1;
    const cplx* u = A + at(0, k - 1, N1) - 1;
    const double* Q = pq - 2;
    for (int j = m; j <= N - 1; ++j) {
        cplx* a = A + at(0, j - 1, N1) - 1;
        const cplx cqj = std::conj(get(Q + 2 * j));
        const cplx cuj = std::conj(u[j]);
        const v4 qb = bcast(cqj), qs = swap_parts(qb), ub = bcast(cuj), us = swap_parts(ub);
        int l = j + 1;
        for (; l + 1 <= N; l += 2) {
            const v4 ul = load(u + l), ql = load(Q + 2 * l);
            const v4 x = vsub(load(a + l), mulb(dup_re(ul), dup_im(ul), qb, qs));
            store(a + l, vsub(x, mulb(dup_re(ql), dup_im(ql), ub, us)));
        }
        if (l == N) a[N] = sub(sub(a[N], mul(u[N], cqj)), mul(get(Q + 2 * N), cuj));
    }
}

// GCC 12 flags the undefined upper lanes inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// --- AVX-512 forms -------------------------------------------------------------
// Four complex numbers per register. There is no addsub: the sign of the
// subtracted product is folded into one factor beforehand, x - y being
// x + (-y) to the bit.

using v8 = __m512d;

KRENO_AVX512 inline v8 neg_even(v8 x) {  // (-re, im, -re, im, ...)
    return _mm512_xor_pd(x, _mm512_setr_pd(-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0));
}

// Broadcast complex y as (yr, yi, ...) and (-yi, yr, ...): x y is then
// dup(xr) yb + dup(xi) ysn lane by lane, (xr yr + xi (-yi), xr yi + xi yr),
// the textbook product to the bit.
KRENO_AVX512 inline v8 bcast8(const cplx* p) {
    return _mm512_broadcast_f64x2(_mm_loadu_pd(reinterpret_cast<const double*>(p)));
}
KRENO_AVX512 inline v8 swap_neg8(v8 yb) { return neg_even(_mm512_permute_pd(yb, 0x55)); }
KRENO_AVX512 inline v8 load8(const cplx* p) { return _mm512_loadu_pd(reinterpret_cast<const double*>(p)); }
KRENO_AVX512 inline void store8(cplx* p, v8 x) { _mm512_storeu_pd(reinterpret_cast<double*>(p), x); }

// Register block of the product: rows r..r+7 (two registers) of columns
// c..c+NC-1, terms l0..l1-1 added to the partial sums held in out.
template <int NC>
KRENO_AVX512 void times_block512(const cplx* X, const cplx* Y, cplx* out, int ld, int l0, int l1, int r, int c) {
    v8 acc[2][NC];
    for (int b = 0; b < NC; ++b)
        for (int h = 0; h < 2; ++h)
            acc[h][b] = l0 == 0 ? _mm512_setzero_pd() : load8(out + at(r + 4 * h, c + b, ld));
    const cplx* x = X + at(r, l0, ld);
    const cplx* y = Y + at(0, c, ld);
    for (int l = l0; l < l1; ++l, x += ld) {
        const v8 x0 = load8(x), x1 = load8(x + 4);
        const v8 x0r = _mm512_movedup_pd(x0), x0i = _mm512_permute_pd(x0, 0xFF);
        const v8 x1r = _mm512_movedup_pd(x1), x1i = _mm512_permute_pd(x1, 0xFF);
        for (int b = 0; b < NC; ++b) {
            const v8 yb = bcast8(y + l + static_cast<std::ptrdiff_t>(b) * ld), ys = swap_neg8(yb);
            acc[0][b] = _mm512_add_pd(acc[0][b], _mm512_add_pd(_mm512_mul_pd(x0r, yb), _mm512_mul_pd(x0i, ys)));
            acc[1][b] = _mm512_add_pd(acc[1][b], _mm512_add_pd(_mm512_mul_pd(x1r, yb), _mm512_mul_pd(x1i, ys)));
        }
    }
    for (int b = 0; b < NC; ++b) {
        store8(out + at(r, c + b, ld), acc[0][b]);
        store8(out + at(r + 4, c + b, ld), acc[1][b]);
    }
}

// As times_avx2, eight rows to a block; the last rows take the AVX2 blocks.
// Longer slices: the eight-row blocks reload their partial sums less often,
// and a slice of X still fits the second-level cache.
constexpr int kSlice512 = 32;
KRENO_AVX512 void times_avx512(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, bool upper) {
    const int r8 = N - N % 8;
    const int r4 = N - N % 4;
    for (int l0 = 0; l0 < N; l0 += kSlice512) {
        const int l1 = l0 + kSlice512 < N ? l0 + kSlice512 : N;
        int c = c0;
        for (; c + 4 <= c1; c += 4) {
            const int rows = upper ? c + 4 : N;  // the blocks start below this row
            for (int r = 0; r < r8 && r < rows; r += 8) times_block512<4>(X, Y, out, ld, l0, l1, r, c);
            for (int r = r8; r < r4 && r < rows; r += 4) {
                times_block<2>(X, Y, out, ld, l0, l1, r, c);
                times_block<2>(X, Y, out, ld, l0, l1, r, c + 2);
            }
        }
        for (; c < c1; ++c) {
            const int rows = upper ? c + 1 : N;
            for (int r = 0; r < r8 && r < rows; r += 8) times_block512<1>(X, Y, out, ld, l0, l1, r, c);
            for (int r = r8; r < r4 && r < rows; r += 4) times_block<1>(X, Y, out, ld, l0, l1, r, c);
        }
    }
    for (int cc = c0; cc < c1; ++cc)
        for (int r = r4; r < (upper ? std::min(cc + 1, N) : N); ++r) {
            cplx t(0.0, 0.0);
            for (int l = 0; l < N; ++l) t = add(t, mul(X[at(r, l, ld)], Y[at(l, cc, ld)]));
            out[at(r, cc, ld)] = t;
        }
}

// Register block of X^H Y: rows r..r+R-1 (columns of X, each element
// broadcast) times eight columns of Y packed row by row (py: Y(l, c..c+7) at
// 8 l, ps: the same with parts swapped). conj(x) y lane by lane is
// xr (yr, yi) + (xi, -xi) (yi, yr) = (xr yr + xi yi, xr yi + (-xi) yr), the
// textbook product with -xi for Im x to the bit.
template <int R>
KRENO_AVX512 void xh_block512(const cplx* X, const cplx* py, const cplx* ps, cplx* out, int ld, int N, int r,
                              int c) {
    v8 acc[R][2];
    for (int q = 0; q < R; ++q) acc[q][0] = acc[q][1] = _mm512_setzero_pd();
    const v8 odd = _mm512_setr_pd(0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0);
    for (int l = 0; l < N; ++l) {
        const v8 y0 = load8(py + 8 * l), y1 = load8(py + 8 * l + 4);
        const v8 s0 = load8(ps + 8 * l), s1 = load8(ps + 8 * l + 4);
        for (int q = 0; q < R; ++q) {
            const cplx x = X[at(l, r + q, ld)];
            const v8 xr = _mm512_set1_pd(x.real()), xi = _mm512_xor_pd(_mm512_set1_pd(x.imag()), odd);
            acc[q][0] = _mm512_add_pd(acc[q][0], _mm512_add_pd(_mm512_mul_pd(xr, y0), _mm512_mul_pd(xi, s0)));
            acc[q][1] = _mm512_add_pd(acc[q][1], _mm512_add_pd(_mm512_mul_pd(xr, y1), _mm512_mul_pd(xi, s1)));
        }
    }
    for (int q = 0; q < R; ++q) {
        alignas(64) cplx v[8];
        _mm512_store_pd(reinterpret_cast<double*>(v), acc[q][0]);
        _mm512_store_pd(reinterpret_cast<double*>(v + 4), acc[q][1]);
        for (int b = 0; b < 8; ++b) out[at(r + q, c + b, ld)] = v[b];
    }
}

KRENO_AVX512 void xh_times_avx512(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1) {
    std::vector<cplx> py(static_cast<std::size_t>(N) * 8), ps(py.size());
    const int r4 = N - N % 4;
    int c = c0;
    for (; c + 8 <= c1; c += 8) {
        for (int l = 0; l < N; ++l)
            for (int b = 0; b < 8; ++b) {
                const cplx y = Y[at(l, c + b, ld)];
                py[static_cast<std::size_t>(8 * l + b)] = y;
                ps[static_cast<std::size_t>(8 * l + b)] = cplx(y.imag(), y.real());
            }
        for (int r = 0; r < r4; r += 4) xh_block512<4>(X, py.data(), ps.data(), out, ld, N, r, c);
        for (int r = r4; r < N; ++r) xh_block512<1>(X, py.data(), ps.data(), out, ld, N, r, c);
    }
    if (c < c1) xh_times_avx2(X, Y, out, ld, N, c, c1);
}

// As her2_lower_avx2, four rows to a register: u(l) conj(q(j)) and
// q(l) conj(u(j)) are formed lane by lane as in times_block512.
KRENO_AVX512 void her2_lower_avx512(cplx* A, int N1, int N, int k, const double* pq) {
    const int m = k + 1;
    const cplx* u = A + at(0, k - 1, N1) - 1;
    const double* Q = pq - 2;
    const cplx* q = reinterpret_cast<const cplx*>(Q);  // q[l] is q(l)
    for (int j = m; j <= N - 1; ++j) {
        cplx* a = A + at(0, j - 1, N1) - 1;
        const cplx cqj = std::conj(get(Q + 2 * j));
        const cplx cuj = std::conj(u[j]);
        const v8 qb = _mm512_setr_pd(cqj.real(), cqj.imag(), cqj.real(), cqj.imag(), cqj.real(), cqj.imag(),
                                     cqj.real(), cqj.imag());
        const v8 ub = _mm512_setr_pd(cuj.real(), cuj.imag(), cuj.real(), cuj.imag(), cuj.real(), cuj.imag(),
                                     cuj.real(), cuj.imag());
        const v8 qs = swap_neg8(qb), us = swap_neg8(ub);
        int l = j + 1;
        for (; l + 3 <= N; l += 4) {
            const v8 ul = load8(u + l), ql = load8(q + l);
            const v8 p1 = _mm512_add_pd(_mm512_mul_pd(_mm512_movedup_pd(ul), qb),
                                        _mm512_mul_pd(_mm512_permute_pd(ul, 0xFF), qs));
            const v8 p2 = _mm512_add_pd(_mm512_mul_pd(_mm512_movedup_pd(ql), ub),
                                        _mm512_mul_pd(_mm512_permute_pd(ql, 0xFF), us));
            store8(a + l, _mm512_sub_pd(_mm512_sub_pd(load8(a + l), p1), p2));
        }
        for (; l <= N; ++l) a[l] = sub(sub(a[l], mul(u[l], cqj)), mul(get(Q + 2 * l), cuj));
    }
}

// Rows l..l+3 (lanes, as loaded in x) of four columns c: pr[c] = a(l,c) u(c)
// with u(c) as (ub, us), and r[s] = conj(a(l+s,c)) u(l+s) lane c. The
// latter are formed column by column against U = u(l..l+3),
// (ar ur + ai ui, ar ui + ai (-ur)), the textbook conj(a) u to the bit, and
// then transposed. The loops over the four columns here and in
// hemv_lower_avx512 are unrolled so that the arrays of registers stay in
// registers (GCC 12 keeps them on the stack otherwise, at 2.7 times the
// time).
KRENO_AVX512 inline void hemv_rows512(const v8* x, const v8* ub, const v8* us, v8 U, v8* pr, v8* r) {
    const v8 odd = _mm512_setr_pd(0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0);
    const v8 Us = _mm512_xor_pd(_mm512_permute_pd(U, 0x55), odd);  // (ui, -ur)
    v8 p[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const v8 xr = _mm512_movedup_pd(x[c]), xi = _mm512_permute_pd(x[c], 0xFF);
        pr[c] = _mm512_add_pd(_mm512_mul_pd(xr, ub[c]), _mm512_mul_pd(xi, us[c]));
        p[c] = _mm512_add_pd(_mm512_mul_pd(xr, U), _mm512_mul_pd(xi, Us));
    }
    const v8 q0 = _mm512_shuffle_f64x2(p[0], p[1], 0x44), q1 = _mm512_shuffle_f64x2(p[0], p[1], 0xEE);
    const v8 q2 = _mm512_shuffle_f64x2(p[2], p[3], 0x44), q3 = _mm512_shuffle_f64x2(p[2], p[3], 0xEE);
    r[0] = _mm512_shuffle_f64x2(q0, q2, 0x88);
    r[1] = _mm512_shuffle_f64x2(q0, q2, 0xDD);
    r[2] = _mm512_shuffle_f64x2(q1, q3, 0x88);
    r[3] = _mm512_shuffle_f64x2(q1, q3, 0xDD);
}

// Four columns j..j+3 of the trailing block per pass, one register holding
// their four sums t. The 4 x 4 corner is a block of rows j..j+3 under masks:
// lane s of P takes the terms of the columns c < s in ascending c, so that
// t(j+s) starts from the P(j+s) the scalar loop sees, and row s adds its
// conj(a) u to the sums of those columns alone. The rows below go four at a
// time, the last one to three under a mask; the last one to three columns
// are the AVX2 passes.
KRENO_AVX512 void hemv_lower_avx512(const cplx* A, int N1, int N, int k, const double* d, double h, double* pq) {
    const int m = k + 1;
    const cplx* u = A + at(0, k - 1, N1) - 1;
    double* P = pq - 2;
    for (int i = m; i <= N; ++i) P[2 * i] = P[2 * i + 1] = 0;
    const v8 hb = _mm512_set1_pd(h);
    int j = m;
    for (; j + 3 <= N; j += 4) {
        const cplx* a[4];
        v8 ub[4], us[4], x[4], pr[4], r[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            a[c] = A + at(0, j + c - 1, N1) - 1;
            ub[c] = bcast8(u + j + c);
            us[c] = swap_neg8(ub[c]);
        }
        // Column c's rows below its diagonal: lanes c+1..3 (c = 3 has none).
        constexpr __mmask8 below[4] = {0xFC, 0xF0, 0xC0, 0x00};
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) x[c] = _mm512_maskz_loadu_pd(below[c], a[c] + j);
        const v8 Uj = load8(u + j);
        hemv_rows512(x, ub, us, Uj, pr, r);
        v8 acc = _mm512_loadu_pd(P + 2 * j);
#pragma GCC unroll 4
        for (int c = 0; c < 3; ++c) acc = _mm512_mask_add_pd(acc, below[c], acc, pr[c]);
        const v8 dj = _mm512_setr_pd(d[j], d[j], d[j + 1], d[j + 1], d[j + 2], d[j + 2], d[j + 3], d[j + 3]);
        v8 T = _mm512_add_pd(acc, _mm512_mul_pd(dj, Uj));  // P(j+c) + d(j+c) u(j+c)
#pragma GCC unroll 4
        for (int s = 1; s < 4; ++s) T = _mm512_mask_add_pd(T, static_cast<__mmask8>((1u << (2 * s)) - 1), T, r[s]);

        int l = j + 4;
        for (; l + 3 <= N; l += 4) {
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) x[c] = load8(a[c] + l);
            hemv_rows512(x, ub, us, load8(u + l), pr, r);
            acc = _mm512_loadu_pd(P + 2 * l);
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) acc = _mm512_add_pd(acc, pr[c]);
            _mm512_storeu_pd(P + 2 * l, acc);
#pragma GCC unroll 4
            for (int s = 0; s < 4; ++s) T = _mm512_add_pd(T, r[s]);
        }
        if (l <= N) {
            const int rows = N - l + 1;
            const __mmask8 mk = static_cast<__mmask8>((1u << (2 * rows)) - 1);
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) x[c] = _mm512_maskz_loadu_pd(mk, a[c] + l);
            hemv_rows512(x, ub, us, _mm512_maskz_loadu_pd(mk, u + l), pr, r);
            acc = _mm512_maskz_loadu_pd(mk, P + 2 * l);
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) acc = _mm512_add_pd(acc, pr[c]);
            _mm512_mask_storeu_pd(P + 2 * l, mk, acc);
#pragma GCC unroll 4
            for (int s = 0; s < rows; ++s) T = _mm512_add_pd(T, r[s]);
        }
        _mm512_storeu_pd(P + 2 * j, _mm512_mul_pd(hb, T));
    }
    if (j <= N) hemv_columns_avx2(A, N1, N, j, u, d, h, P);
}

// Reflections applied to 8 G vectors side by side, held split: the real
// parts of element j of all vectors in G registers, the imaginary parts in G
// more (pr, pi: 8 G values per element, element j at 8 G (j - 1)). The
// products are the textbook ones part by part, so no shuffles are needed.
template <int G>
KRENO_AVX512 void reflect_split512(const cplx* A, int N, int N1, const double* e, double* pr, double* pi) {
    constexpr int W = 8 * G;
    for (int k = N - 2; k >= 1; --k) {
        cplx rw;
        if (!reflection(A, N1, e, k, rw)) continue;
        const cplx* a = A + at(0, k - 1, N1) - 1;
        v8 sr[G], si[G];
        for (int g = 0; g < G; ++g) sr[g] = si[g] = _mm512_setzero_pd();
        // t = sum_j conj(a(j)) v(j): (ar vr - (-ai) vi) + i ((-ai) vr + ar vi).
        for (int j = k + 1; j <= N; ++j) {
            const v8 ar = _mm512_set1_pd(a[j].real()), nai = _mm512_set1_pd(-a[j].imag());
            const double* xr = pr + static_cast<std::ptrdiff_t>(j - 1) * W;
            const double* xi = pi + static_cast<std::ptrdiff_t>(j - 1) * W;
            for (int g = 0; g < G; ++g) {
                const v8 vr = _mm512_loadu_pd(xr + 8 * g), vi = _mm512_loadu_pd(xi + 8 * g);
                sr[g] = _mm512_add_pd(sr[g], _mm512_sub_pd(_mm512_mul_pd(vr, ar), _mm512_mul_pd(vi, nai)));
                si[g] = _mm512_add_pd(si[g], _mm512_add_pd(_mm512_mul_pd(vr, nai), _mm512_mul_pd(vi, ar)));
            }
        }
        // t := rw t, then v(j) := v(j) - a(j) t.
        const v8 wr = _mm512_set1_pd(rw.real()), wi = _mm512_set1_pd(rw.imag());
        v8 tr[G], ti[G];
        for (int g = 0; g < G; ++g) {
            tr[g] = _mm512_sub_pd(_mm512_mul_pd(wr, sr[g]), _mm512_mul_pd(wi, si[g]));
            ti[g] = _mm512_add_pd(_mm512_mul_pd(wr, si[g]), _mm512_mul_pd(wi, sr[g]));
        }
        for (int j = k + 1; j <= N; ++j) {
            const v8 ar = _mm512_set1_pd(a[j].real()), ai = _mm512_set1_pd(a[j].imag());
            double* xr = pr + static_cast<std::ptrdiff_t>(j - 1) * W;
            double* xi = pi + static_cast<std::ptrdiff_t>(j - 1) * W;
            for (int g = 0; g < G; ++g) {
                const v8 pre = _mm512_sub_pd(_mm512_mul_pd(ar, tr[g]), _mm512_mul_pd(ai, ti[g]));
                const v8 pim = _mm512_add_pd(_mm512_mul_pd(ar, ti[g]), _mm512_mul_pd(ai, tr[g]));
                _mm512_storeu_pd(xr + 8 * g, _mm512_sub_pd(_mm512_loadu_pd(xr + 8 * g), pre));
                _mm512_storeu_pd(xi + 8 * g, _mm512_sub_pd(_mm512_loadu_pd(xi + 8 * g), pim));
            }
        }
    }
}

KRENO_AVX512 void reflect_back_avx512(const cplx* A, int N, int N1, const double* e, cplx* V, int i0, int i1) {
    std::vector<double> pr(static_cast<std::size_t>(N) * 16), pi(pr.size());
    auto run = [&](int i, auto width) {
        constexpr int G = decltype(width)::value;
        constexpr int W = 8 * G;
        for (int j = 0; j < N; ++j)
            for (int q = 0; q < W; ++q) {
                const cplx z = V[at(j, i + q, N1)];
                pr[static_cast<std::size_t>(j * W + q)] = z.real();
                pi[static_cast<std::size_t>(j * W + q)] = z.imag();
            }
        reflect_split512<G>(A, N, N1, e, pr.data(), pi.data());
        for (int j = 0; j < N; ++j)
            for (int q = 0; q < W; ++q)
                V[at(j, i + q, N1)] =
                    cplx(pr[static_cast<std::size_t>(j * W + q)], pi[static_cast<std::size_t>(j * W + q)]);
    };
    int i = i0;
    for (; i + 16 <= i1; i += 16) run(i, std::integral_constant<int, 2>{});
    for (; i + 8 <= i1; i += 8) run(i, std::integral_constant<int, 1>{});
    if (i < i1) reflect_back_avx2(A, N, N1, e, V, i, i1);
}

// Quadratic forms of NQ groups of four columns. The groups' values are first
// packed row by row into scratch (four complex numbers per row, in the
// group's own columns) so that one load fetches row b of a group.
template <int NQ>
KRENO_AVX512 void quad_block512(const cplx* S, const cplx* C, int ld, int N, int c, cplx* t, cplx* scratch) {
    cplx* packed[NQ];
    for (int g = 0; g < NQ; ++g) {
        packed[g] = scratch + at(0, c + 4 * g, ld);  // 4 N <= 4 ld places
        for (int b = 0; b < N; ++b)
            for (int q = 0; q < 4; ++q) packed[g][4 * b + q] = C[at(b, c + 4 * g + q, ld)];
    }
    v8 acc[NQ];
    for (int g = 0; g < NQ; ++g) acc[g] = _mm512_setzero_pd();
    for (int a = 0; a < N; ++a) {
        v8 car[NQ], cai[NQ];
        for (int g = 0; g < NQ; ++g) {
            const v8 ca = _mm512_loadu_pd(reinterpret_cast<const double*>(packed[g] + 4 * a));
            car[g] = _mm512_movedup_pd(ca);
            cai[g] = _mm512_xor_pd(_mm512_permute_pd(ca, 0xFF), _mm512_set1_pd(-0.0));  // conj(C(a, c))
        }
        const cplx* srow = S + at(0, a, ld);  // row a of S, a column of its transpose
        for (int b = 0; b < N; ++b) {
            const v8 s = _mm512_broadcast_f64x2(_mm_loadu_pd(reinterpret_cast<const double*>(srow + b)));
            const v8 ssn = neg_even(_mm512_permute_pd(s, 0x55));  // (-si, sr)
            for (int g = 0; g < NQ; ++g) {
                // conj(C(a,c)) S(a,b) = (xr sr - (-xi) si, xr si + (-xi) sr).
                const v8 prod = _mm512_add_pd(_mm512_mul_pd(car[g], s), _mm512_mul_pd(cai[g], ssn));
                const v8 cb = _mm512_loadu_pd(reinterpret_cast<const double*>(packed[g] + 4 * b));
                const v8 cbn = neg_even(_mm512_permute_pd(cb, 0x55));  // (-cbi, cbr)
                const v8 term = _mm512_add_pd(_mm512_mul_pd(_mm512_movedup_pd(prod), cb),
                                              _mm512_mul_pd(_mm512_permute_pd(prod, 0xFF), cbn));
                acc[g] = _mm512_add_pd(acc[g], term);
            }
        }
    }
    for (int g = 0; g < NQ; ++g) {
        alignas(64) double v[8];
        _mm512_store_pd(v, acc[g]);
        for (int q = 0; q < 4; ++q) t[4 * g + q] = cplx(v[2 * q], v[2 * q + 1]);
    }
}

// Quadratic forms of 8 G columns held split by parts (G = 1: the split
// columns, 2 x 8 N doubles, stay in the first-level cache for every a): the real parts of
// row b of the columns at cr + 8 G b, the imaginary parts at ci + 8 G b.
// Lane by lane, conj(C(a)) S(a,b) = (Ca_r sr - (-Ca_i) si, Ca_r si + (-Ca_i) sr)
// and its product with C(b) are the textbook ones part by part.
template <int G>
KRENO_AVX512 void quad_split512(const cplx* S, const double* cr, const double* ci, int ld, int N, cplx* t) {
    constexpr int W = 8 * G;
    v8 tr[G], ti[G];
    for (int g = 0; g < G; ++g) tr[g] = ti[g] = _mm512_setzero_pd();
    for (int a = 0; a < N; ++a) {
        v8 ar[G], nai[G];
        for (int g = 0; g < G; ++g) {
            ar[g] = _mm512_loadu_pd(cr + W * a + 8 * g);
            nai[g] = _mm512_xor_pd(_mm512_loadu_pd(ci + W * a + 8 * g), _mm512_set1_pd(-0.0));
        }
        const cplx* srow = S + at(0, a, ld);  // row a of S, a column of its transpose
        for (int b = 0; b < N; ++b) {
            const cplx sab = srow[b];
            const v8 sr = _mm512_set1_pd(sab.real()), si = _mm512_set1_pd(sab.imag());
            for (int g = 0; g < G; ++g) {
                const v8 pr = _mm512_sub_pd(_mm512_mul_pd(ar[g], sr), _mm512_mul_pd(nai[g], si));
                const v8 pi = _mm512_add_pd(_mm512_mul_pd(ar[g], si), _mm512_mul_pd(nai[g], sr));
                const v8 br = _mm512_loadu_pd(cr + W * b + 8 * g), bi = _mm512_loadu_pd(ci + W * b + 8 * g);
                tr[g] = _mm512_add_pd(tr[g], _mm512_sub_pd(_mm512_mul_pd(pr, br), _mm512_mul_pd(pi, bi)));
                ti[g] = _mm512_add_pd(ti[g], _mm512_add_pd(_mm512_mul_pd(pr, bi), _mm512_mul_pd(pi, br)));
            }
        }
    }
    for (int g = 0; g < G; ++g) {
        alignas(64) double re[8], im[8];
        _mm512_store_pd(re, tr[g]);
        _mm512_store_pd(im, ti[g]);
        for (int q = 0; q < 8; ++q) t[8 * g + q] = cplx(re[q], im[q]);
    }
}

KRENO_AVX512 void quad_forms_avx512(const cplx* S, const cplx* C, int ld, int N, int c0, int c1, cplx* t,
                                    cplx* scratch) {
    int c = c0;
    for (; c + 8 <= c1; c += 8) {
        // The split copy goes to the block's own columns of scratch (8 ld
        // complex places hold 2 x 8 N doubles).
        double* cr = reinterpret_cast<double*>(scratch + at(0, c, ld));
        double* ci = cr + 8 * N;
        split_columns(C, ld, N, c, 8, cr, ci);
        quad_split512<1>(S, cr, ci, ld, N, t + (c - c0));
    }
    for (; c + 4 <= c1; c += 4) quad_block512<1>(S, C, ld, N, c, t + (c - c0), scratch);
    if (c < c1) quad_forms_avx2(S, C, ld, N, c, c1, t + (c - c0), scratch);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

Isa best_isa() {
#if KRENO_X86
    static const Isa isa = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                   __builtin_cpu_supports("avx2")
                               ? Isa::avx512
                           : __builtin_cpu_supports("avx2") ? Isa::avx2
                                                            : Isa::scalar;
    return isa;
#else
    return Isa::scalar;
#endif
}

int default_threads() { return available_cpus() >= 2 ? 2 : 1; }

#if KRENO_X86
#define KRENO_DISPATCH(name, ...) \
    if (isa != Isa::scalar) {     \
        name##_avx2(__VA_ARGS__); \
        return;                   \
    }                             \
    name##_scalar(__VA_ARGS__)
#else
#define KRENO_DISPATCH(name, ...) \
    (void)isa;                    \
    name##_scalar(__VA_ARGS__)
#endif

namespace {
void times_on(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, bool upper, Isa isa) {
#if KRENO_X86
    if (isa == Isa::avx512) {
        times_avx512(X, Y, out, ld, N, c0, c1, upper);
        return;
    }
#endif
    KRENO_DISPATCH(times, X, Y, out, ld, N, c0, c1, upper);
}
}  // namespace

void times(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, Isa isa) {
    times_on(X, Y, out, ld, N, c0, c1, false, isa);
}

void times_upper(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, Isa isa) {
    times_on(X, Y, out, ld, N, c0, c1, true, isa);
}

void xh_times(const cplx* X, const cplx* Y, cplx* out, int ld, int N, int c0, int c1, Isa isa) {
#if KRENO_X86
    if (isa == Isa::avx512) {
        xh_times_avx512(X, Y, out, ld, N, c0, c1);
        return;
    }
#endif
    KRENO_DISPATCH(xh_times, X, Y, out, ld, N, c0, c1);
}

namespace {
void quad_forms_scalar(const cplx* S, const cplx* C, int ld, int N, int c0, int c1, cplx* t) {
    for (int c = c0; c < c1; ++c) t[c - c0] = quad_form_scalar(S, C + at(0, c, ld), ld, N);
}
}  // namespace

void quad_forms(const cplx* S, const cplx* C, int ld, int N, int c0, int c1, cplx* t, cplx* scratch,
                Isa isa) {
#if KRENO_X86
    if (isa == Isa::avx512) return quad_forms_avx512(S, C, ld, N, c0, c1, t, scratch);
    if (isa == Isa::avx2) return quad_forms_avx2(S, C, ld, N, c0, c1, t, scratch);
#else
    (void)scratch;
    (void)isa;
#endif
    quad_forms_scalar(S, C, ld, N, c0, c1, t);
}

void reflect_back(const cplx* A, int N, int N1, const double* e, cplx* V, int i0, int i1, Isa isa) {
#if KRENO_X86
    if (isa == Isa::avx512) {
        reflect_back_avx512(A, N, N1, e, V, i0, i1);
        return;
    }
#endif
    KRENO_DISPATCH(reflect_back, A, N, N1, e, V, i0, i1);
}

void hemv_lower(const cplx* A, int N1, int N, int k, const double* d, double h, double* pq, Isa isa) {
#if KRENO_X86
    if (isa == Isa::avx512) {
        hemv_lower_avx512(A, N1, N, k, d, h, pq);
        return;
    }
#endif
    KRENO_DISPATCH(hemv_lower, A, N1, N, k, d, h, pq);
}

void her2_lower(cplx* A, int N1, int N, int k, const double* pq, Isa isa) {
#if KRENO_X86
    if (isa == Isa::avx512) {
        her2_lower_avx512(A, N1, N, k, pq);
        return;
    }
#endif
    KRENO_DISPATCH(her2_lower, A, N1, N, k, pq);
}

}  // namespace kreno::bands::kernels
