// Test helpers for the Hermitian eigensolvers: random matrices, norms, and
// LAPACK's zheev/zhegv as an independent oracle (linked into tests only).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace kreno::bands::testing {

using cplx = std::complex<double>;

// Column-major complex matrix with leading dimension ld, 1-based access.
struct CM {
    int n = 0, ld = 0;
    std::vector<cplx> a;
    CM(int n_, int ld_) : n(n_), ld(ld_), a(static_cast<std::size_t>(ld_) * std::max(n_, 1)) {}
    cplx& operator()(int i, int j) {
        return a[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld];
    }
    cplx operator()(int i, int j) const {
        return a[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld];
    }
    cplx* data() { return a.data(); }
};

inline CM random_hermitian(int n, int ld, std::mt19937_64& rng, double scale = 1.0) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    CM m(n, ld);
    for (int j = 1; j <= n; ++j) {
        m(j, j) = cplx(scale * u(rng), 0.0);
        for (int i = j + 1; i <= n; ++i) {
            m(i, j) = cplx(scale * u(rng), scale * u(rng));
            m(j, i) = std::conj(m(i, j));
        }
    }
    return m;
}

// An overlap-like positive definite matrix: unit diagonal plus couplings,
// shifted so that its smallest eigenvalue is about 'floor'.
inline CM random_hpd(int n, int ld, std::mt19937_64& rng, double floor = 0.05) {
    CM g(n, n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& z : g.a) z = cplx(u(rng), u(rng));
    CM m(n, ld);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            cplx s = 0;
            for (int l = 1; l <= n; ++l) s += std::conj(g(l, i)) * g(l, j);
            m(i, j) = s / static_cast<double>(n);
        }
    for (int j = 1; j <= n; ++j) {
        m(j, j) = cplx(m(j, j).real() + floor, 0.0);
        for (int i = j + 1; i <= n; ++i) m(j, i) = std::conj(m(i, j));
    }
    return m;
}

// y = M x for the leading n x n block.
inline std::vector<cplx> mat_vec(const CM& m, const cplx* x) {
    std::vector<cplx> y(m.n);
    for (int j = 1; j <= m.n; ++j)
        for (int i = 1; i <= m.n; ++i) y[i - 1] += m(i, j) * x[j - 1];
    return y;
}

inline double norm2(const std::vector<cplx>& v) {
    double s = 0;
    for (auto z : v) s += std::norm(z);
    return std::sqrt(s);
}

// Largest |x^H M y - delta| over all pairs of the first k columns of V
// (M = identity when m is null).
inline double orthonormality_error(const CM& V, int k, const CM* m) {
    double worst = 0;
    for (int i = 1; i <= k; ++i) {
        std::vector<cplx> mi(&V.a[static_cast<std::size_t>(i - 1) * V.ld],
                             &V.a[static_cast<std::size_t>(i - 1) * V.ld] + V.n);
        if (m) mi = mat_vec(*m, mi.data());
        for (int j = 1; j <= k; ++j) {
            cplx s = 0;
            for (int l = 1; l <= V.n; ++l) s += std::conj(V(l, j)) * mi[l - 1];
            const double err = std::abs(s - (i == j ? 1.0 : 0.0));
            if (!(err <= worst)) worst = err;  // NaN sticks
        }
    }
    return worst;
}

// Largest relative residual |A v - e B v| / ((|A| + |e||B|) |v|) over the
// first k columns (B = identity when b is null); |.| of a matrix is its
// Frobenius norm.
inline double residual(const CM& a, const CM* b, const CM& V, const double* e, int k) {
    auto fro = [](const CM& m) {
        double s = 0;
        for (int j = 1; j <= m.n; ++j)
            for (int i = 1; i <= m.n; ++i) s += std::norm(m(i, j));
        return std::sqrt(s);
    };
    const double na = fro(a), nb = b ? fro(*b) : std::sqrt(static_cast<double>(a.n));
    double worst = 0;
    for (int i = 1; i <= k; ++i) {
        const cplx* v = &V.a[static_cast<std::size_t>(i - 1) * V.ld];
        std::vector<cplx> av = mat_vec(a, v);
        std::vector<cplx> bv = b ? mat_vec(*b, v) : std::vector<cplx>(v, v + a.n);
        std::vector<cplx> vv(v, v + a.n);
        for (int l = 0; l < a.n; ++l) av[l] -= e[i - 1] * bv[l];
        const double err = norm2(av) / ((na + std::fabs(e[i - 1]) * nb) * norm2(vv));
        if (!(err <= worst)) worst = err;  // NaN sticks
    }
    return worst;
}

}  // namespace kreno::bands::testing

#if KRENO_HAVE_LAPACK
extern "C" {
void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a, const int* lda,
            double* w, std::complex<double>* work, const int* lwork, double* rwork, int* info, std::size_t,
            std::size_t);
void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
            const int* lda, std::complex<double>* b, const int* ldb, double* w, std::complex<double>* work,
            const int* lwork, double* rwork, int* info, std::size_t, std::size_t);
}

namespace kreno::bands::testing {

// Eigenvalues (ascending) of Hermitian a; a is overwritten by the vectors.
inline std::vector<double> lapack_eigen(CM a) {
    int n = a.n, lda = a.ld, info = 0, lwork = std::max(1, 4 * n);
    std::vector<double> w(n), rwork(std::max(1, 3 * n));
    std::vector<cplx> work(lwork);
    zheev_("N", "L", &n, a.data(), &lda, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    if (info != 0) w.assign(n, NAN);
    return w;
}

// Generalised eigenvalues (ascending) of a c = e b c.
inline std::vector<double> lapack_generalised(CM a, CM b) {
    int itype = 1, n = a.n, lda = a.ld, ldb = b.ld, info = 0, lwork = std::max(1, 4 * n);
    std::vector<double> w(n), rwork(std::max(1, 3 * n));
    std::vector<cplx> work(lwork);
    zhegv_(&itype, "N", "L", &n, a.data(), &lda, b.data(), &ldb, w.data(), work.data(), &lwork, rwork.data(),
           &info, 1, 1);
    if (info != 0) w.assign(n, NAN);
    return w;
}

}  // namespace kreno::bands::testing
#endif
