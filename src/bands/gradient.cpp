#include "bands/gradient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "bands/kernels.h"
#include "model/cpus.h"

namespace kreno::bands {

namespace {

constexpr double PI = 3.14159265358979323846;

// The band index runs across the lanes of a vector, so each lane is an
// independent sum and the results are those of the scalar loop (no
// reassociation, no fused multiply-add) whatever the width: two doubles
// (SSE2, always there), four (AVX2) or eight (AVX-512). Rows of the
// transposed coefficients are padded to a multiple of eight bands.
constexpr int PAD = 8;
constexpr int kColumnBlock = 16;

template <int W>
struct Lanes {
    typedef double type __attribute__((vector_size(8 * W), aligned(8), may_alias));
};

std::size_t packed(int N) { return static_cast<std::size_t>(N) * static_cast<std::size_t>(N + 1) / 2; }

void size_work(GradientWork& w, int N) {
    if (w.N == N) return;
    w.N = N;
    w.ld = (N + PAD - 1) / PAD * PAD;
    const std::size_t ld = static_cast<std::size_t>(w.ld);
    for (int K = 0; K < 3; ++K)
        for (int p = 0; p < 2; ++p) {
            w.dH[K][p].assign(packed(N), 0.0);
            w.dS[K][p].assign(packed(N), 0.0);
        }
    w.Cr.assign(static_cast<std::size_t>(N) * ld, 0.0);
    w.Ci.assign(static_cast<std::size_t>(N) * ld, 0.0);
    for (int K = 0; K < 3; ++K) {
        w.acc[K].assign(4 * ld, 0.0);
        w.tH[K].assign(ld, 0.0);
        w.tS[K].assign(ld, 0.0);
    }
}

// tH(m) = Re c_m^H A c_m for the Hermitian A = dH held by its upper triangle
// (Hr, Hi), and tS(m) likewise for dS, for all bands at once:
// c^H A c = sum_j A(j,j) |c_j|^2 + 2 Re sum_j c_j sum_{i<j} conj(c_i) A(i,j).
// Inlined into one function per instruction set, which sets the width.
template <int W>
[[gnu::always_inline]] inline void quadratic_forms_body(int N, int ld, const double* Hr, const double* Hi,
                                                        const double* Sr, const double* Si, const double* Cr,
                                                        const double* Ci, double* acc, double* tH, double* tS) {
    typedef typename Lanes<W>::type v;
    // Rows of ld doubles, ld a multiple of W: as vectors, index m / W.
    auto vec = [](double* p) { return reinterpret_cast<v*>(p); };
    auto cvec = [](const double* p) { return reinterpret_cast<const v*>(p); };
    const int nv = ld / W;
    v* aHr = vec(acc);
    v* aHi = vec(acc + ld);
    v* aSr = vec(acc + 2 * ld);
    v* aSi = vec(acc + 3 * ld);
    v* vH = vec(tH);
    v* vS = vec(tS);
    for (int m = 0; m < ld; ++m) tH[m] = tS[m] = 0.0;
    for (int j = 0; j < N; ++j) {
        const std::size_t col = static_cast<std::size_t>(j) * static_cast<std::size_t>(j + 1) / 2;
        for (int m = 0; m < 4 * ld; ++m) acc[m] = 0.0;
        for (int i = 0; i < j; ++i) {
            const double hr = Hr[col + i], hi = Hi[col + i], sr = Sr[col + i], si = Si[col + i];
            // Pairs out of range of every unit add nothing.
            if (hr == 0.0 && hi == 0.0 && sr == 0.0 && si == 0.0) continue;
            const v* cr = cvec(Cr + static_cast<std::size_t>(i) * ld);
            const v* ci = cvec(Ci + static_cast<std::size_t>(i) * ld);
            for (int m = 0; m < nv; ++m) {
                const v r = cr[m], c = ci[m];
                // conj(c_i) A(i,j) = (r hr + c hi) + i (r hi - c hr)
                aHr[m] = aHr[m] + (r * hr + c * hi);
                aHi[m] = aHi[m] + (r * hi - c * hr);
                aSr[m] = aSr[m] + (r * sr + c * si);
                aSi[m] = aSi[m] + (r * si - c * sr);
            }
        }
        const double hd = Hr[col + j], sd = Sr[col + j];
        const v* cr = cvec(Cr + static_cast<std::size_t>(j) * ld);
        const v* ci = cvec(Ci + static_cast<std::size_t>(j) * ld);
        for (int m = 0; m < nv; ++m) {
            const v r = cr[m], c = ci[m];
            const v nrm = r * r + c * c;
            const v offH = aHr[m] * r - aHi[m] * c;
            const v offS = aSr[m] * r - aSi[m] * c;
            vH[m] = vH[m] + ((offH + offH) + hd * nrm);
            vS[m] = vS[m] + ((offS + offS) + sd * nrm);
        }
    }
}

#define KRENO_QUADRATIC_FORMS(NAME, W, ATTR)                                                                 \
    ATTR void NAME(int N, int ld, const double* Hr, const double* Hi, const double* Sr, const double* Si,      \
                   const double* Cr, const double* Ci, double* acc, double* tH, double* tS) {                 \
        quadratic_forms_body<W>(N, ld, Hr, Hi, Sr, Si, Cr, Ci, acc, tH, tS);                                 \
    }
KRENO_QUADRATIC_FORMS(quadratic_forms_sse2, 2, )
#if defined(__x86_64__) || defined(__i386__)
KRENO_QUADRATIC_FORMS(quadratic_forms_avx2, 4, __attribute__((target("avx2"))))
KRENO_QUADRATIC_FORMS(quadratic_forms_avx512, 8, __attribute__((target("avx2,avx512f,avx512dq"))))
#endif
#undef KRENO_QUADRATIC_FORMS

using QuadraticForms = void (*)(int, int, const double*, const double*, const double*, const double*,
                                const double*, const double*, double*, double*, double*);

QuadraticForms quadratic_forms(kernels::Isa isa) {
#if defined(__x86_64__) || defined(__i386__)
    if (isa == kernels::Isa::avx512) return quadratic_forms_avx512;
    if (isa == kernels::Isa::avx2) return quadratic_forms_avx2;
#endif
    (void)isa;
    return quadratic_forms_sse2;
}

// The sums over units of the derivative matrices for the active
// directions, a slice of elements at a time so that the slice's sums stay
// cached; each element's sum runs over the units in ascending order.
// Inlined into one function per instruction set: the elements are
// independent sums, so the width changes no bit.
[[gnu::always_inline]] inline void derivative_sums_body(const UnitPairs& pairs, int NUNIT,
                                                        const std::vector<std::array<double, 3>>& re,
                                                        const std::vector<std::array<double, 3>>& im,
                                                        const std::array<bool, 3>& active, GradientWork& w) {
    const std::size_t P = pairs.P;
    constexpr std::size_t kSliceLength = 256;
    for (std::size_t e0 = 0; e0 < P; e0 += kSliceLength) {
        const std::size_t n = std::min(kSliceLength, P - e0);
        for (int K = 0; K < 3; ++K)
            if (active[K])
                for (int p = 0; p < 2; ++p) {
                    std::fill_n(w.dS[K][p].data() + e0, n, 0.0);
                    std::fill_n(w.dH[K][p].data() + e0, n, 0.0);
                }
        for (int u = 2; u <= NUNIT; ++u) {
            const float* sij = pairs.unit(u) + e0;
            for (int K = 0; K < 3; ++K)
                if (active[K])
                    add_unit_terms(n, sij, sij + P, sij + 2 * P, sij + 3 * P, re[static_cast<std::size_t>(u)][K],
                                   im[static_cast<std::size_t>(u)][K], w.dS[K][0].data() + e0, w.dS[K][1].data() + e0,
                                   w.dH[K][0].data() + e0, w.dH[K][1].data() + e0);
        }
    }
}

void derivative_sums(const UnitPairs& pairs, int NUNIT, const std::vector<std::array<double, 3>>& re,
                     const std::vector<std::array<double, 3>>& im, const std::array<bool, 3>& active,
                     GradientWork& w, kernels::Isa isa) {
    kernels::on_isa(isa,
                    [&]() __attribute__((always_inline)) { derivative_sums_body(pairs, NUNIT, re, im, active, w); });
}

}  // namespace

void pack_unit_pairs(const Snf& snf, int N, int NUNIT, UnitPairs& pairs) {
    pairs.N = N;
    pairs.NUNIT = NUNIT;
    pairs.P = packed(N);
    const std::size_t P = pairs.P;
    // Unit 1 is always there: a job without units still reads its matrices.
    const int units = std::max(NUNIT, 1);
    pairs.v.assign(static_cast<std::size_t>(units) * 4 * P, 0.0f);
    for (int u = 1; u <= units; ++u) {
        float* q = pairs.v.data() + static_cast<std::size_t>(u - 1) * 4 * P;
        // Column blocks with the rows outside, so that A(j, i, u) of a block
        // is one cache line.
        for (int j0 = 1; j0 <= N; j0 += kColumnBlock) {
            const int j1 = std::min(j0 + kColumnBlock - 1, N);
            for (int i = 1; i <= j1; ++i)
                for (int j = std::max(i, j0); j <= j1; ++j) {
                    const std::size_t e = static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(j) / 2 +
                                          static_cast<std::size_t>(i - 1);
                    q[e] = snf.SMAT(i, j, u);
                    q[P + e] = snf.SMAT(j, i, u);
                    q[2 * P + e] = snf.HMAT(i, j, u);
                    q[3 * P + e] = snf.HMAT(j, i, u);
                }
        }
    }
}

void band_gradient(Model& m, GradientWork& w) {
    UnitPairs pairs;
    pack_unit_pairs(m.snf, m.symorb.NORB, m.trans.NUNIT, pairs);
    band_gradient(m, pairs, m.inout.XK, m.inout.YK, m.inout.ZK, m.on, w, available_cpus() >= 2 ? 2 : 1,
                  kernels::best_isa());
}

void band_gradient(const Model& m, const UnitPairs& pairs, float XK, float YK, float ZK, On& on,
                   GradientWork& w, int threads, kernels::Isa isa) {
    const int N = m.symorb.NORB;
    const int NUNIT = m.trans.NUNIT;
    const auto& UNT = m.trans.UNT;
    auto& DEDK = on.DEDK;

    // d/dk_K of z_u A(i,j,u) + conj(z_u) A(j,i,u), z_u = exp(i theta_u),
    // theta_u = pi k.T_u:
    //   i pi T_uK (z_u A(i,j,u) - conj(z_u) A(j,i,u))
    //   = -pi T_uK sin theta_u (A(i,j,u) + A(j,i,u))
    //     + i pi T_uK cos theta_u (A(i,j,u) - A(j,i,u)).
    // re(u, K) and im(u, K) are the two weights; unit 1 has no phase.
    std::vector<std::array<double, 3>> re(NUNIT > 0 ? NUNIT + 1 : 1), im(re.size());
    std::array<bool, 3> active{};
    for (int u = 2; u <= NUNIT; ++u) {
        const double T[3] = {UNT(10, u), UNT(11, u), UNT(12, u)};
        const double theta = PI * ((T[0] * XK + T[1] * YK) + T[2] * ZK);
        const double c = std::cos(theta), s = std::sin(theta);
        for (int K = 0; K < 3; ++K) {
            re[u][K] = -PI * T[K] * s;
            im[u][K] = PI * T[K] * c;
            if (T[K] != 0.0) active[K] = true;
        }
    }
    for (int K = 0; K < 3; ++K)
        if (!active[K])
            for (int b = 1; b <= N; ++b) DEDK(b, K + 1) = 0.0f;
    if (!active[0] && !active[1] && !active[2]) return;

    size_work(w, N);
    const int ld = w.ld;

    // Derivative matrices, upper triangle, every direction: each element is
    // its own sum over units in ascending order, taken for a slice of the
    // packed elements at a time so that the slice's sums stay cached.
    derivative_sums(pairs, NUNIT, re, im, active, w, isa);

    // Coefficients transposed, so that the bands of one basis function are
    // adjacent; the padding columns stay zero.
    for (int b = 1; b <= N; ++b)
        for (int i = 1; i <= N; ++i) {
            const cplx c = on.CMO(i, b);
            const std::size_t at = static_cast<std::size_t>(i - 1) * ld + static_cast<std::size_t>(b - 1);
            w.Cr[at] = c.real();
            w.Ci[at] = c.imag();
        }

    // Each direction is computed whole by one thread, so the split changes
    // no result; with two processors the first active direction runs beside
    // the others.
    const QuadraticForms forms = quadratic_forms(isa);
    auto direction = [&w, N, ld, forms](int K) {
        forms(N, ld, w.dH[K][0].data(), w.dH[K][1].data(), w.dS[K][0].data(), w.dS[K][1].data(),
                        w.Cr.data(), w.Ci.data(), w.acc[K].data(), w.tH[K].data(), w.tS[K].data());
    };
    int first = 0;
    while (!active[first]) ++first;
    const bool others = (active[1] && first < 1) || (active[2] && first < 2);
    std::thread helper;
    if (others && threads >= 2) {
        try {
            helper = std::thread(direction, first);
        } catch (const std::system_error&) {
        }
    }
    if (!helper.joinable()) direction(first);
    for (int K = first + 1; K < 3; ++K)
        if (active[K]) direction(K);
    if (helper.joinable()) helper.join();

    const double CON = m.par.CON;
    for (int K = 0; K < 3; ++K) {
        if (!active[K]) continue;
        for (int b = 1; b <= N; ++b) {
            const double E = on.EIGVL(b);
            const double g = w.tH[K][b - 1] - E * w.tS[K][b - 1];
            DEDK(b, K + 1) = static_cast<float>(CON * g);
        }
    }
}

}  // namespace kreno::bands
