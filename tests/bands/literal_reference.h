// Straight transcriptions of the eigensolver's and the generalised solver's
// loops in their textbook order (row sweeps, the diagonal places as scratch,
// one Sturm count per halving, dot products for every matrix element). The
// library reorganises these loops for speed while keeping the order of every
// sum; these versions exist to prove that the results agree to the bit.
#pragma once

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "bands/complex_ops.h"
#include "bands/tridiag.h"
#include "model/model.h"

namespace kreno::bands::reference {

using namespace cx;

struct A2 {
    cplx* p;
    int n1;
    cplx& operator()(int i, int j) const { return p[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * n1]; }
};

inline TridiagBounds values(double* WK, int N1, int N, int NE, double EPS, double* E) {
    double* d = WK - 1;
    double* e = WK + N1 - 1;
    double* c = WK + 2 * N1 - 1;
    if (N == 2) return tridiag_values(WK, N1, N, NE, EPS, E);  // closed form, no loops
    double B = std::max(std::fabs(e[1]) + std::fabs(d[1]), std::fabs(d[N]) + std::fabs(e[N - 1]));
    for (int i = 2; i <= N - 1; ++i)
        if ((std::fabs(e[i - 1]) + std::fabs(d[i])) + std::fabs(e[i]) > B)
            B = (std::fabs(e[i - 1]) + std::fabs(d[i])) + std::fabs(e[i]);
    TridiagBounds bounds{B, 1e-16 * B, 1e-10 * B};
    const double tol2 = EPS * B;
    for (int i = 1; i <= N - 1; ++i) c[i] = e[i] * e[i];
    const int ne = std::abs(NE);
    if (NE < 0) B = -B;
    double P = B;
    for (int i = 1; i <= ne; ++i) E[i - 1] = -B;
    for (int k = 1; k <= ne; ++k) {
        double R = E[k - 1];
        for (int halvings = 0;; ++halvings) {
            const double x = 0.5 * (R + P);
            if (tol2 >= std::fabs(R - x) || tol2 >= std::fabs(P - x) || halvings == 5000) {
                E[k - 1] = x;
                break;
            }
            int n = count(d, c, N, x);
            if (NE < 0) n = N - n;
            if (n < k) {
                P = x;
            } else {
                R = x;
                for (int i = k; i <= std::min(n, ne); ++i) E[i - 1] = x;
            }
        }
    }
    return bounds;
}

inline void deigch(cplx* Ap, int N, int N1, int NE, int NV, double EPS, double* WK, int* IWK, double* E,
                   cplx* Vp) {
    A2 A{Ap, N1}, V{Vp, N1};
    double* d = WK - 1;
    double* e = WK + N1 - 1;
    const int nv = std::abs(NV);
    if (N == 1) {
        E[0] = A(1, 1).real();
        if (NV != 0) V(1, 1) = 1.0;
        return;
    }
    auto phase = [](cplx z, double m) { return m == 0 ? cplx(1.0, 0.0) : divr(z, m); };
    if (N == 2) {
        d[1] = A(1, 1).real();
        d[2] = A(2, 2).real();
        e[1] = modulus(A(2, 1));
        A(1, 1) = phase(A(2, 1), e[1]);
    } else {
        for (int i = 1; i <= N; ++i) d[i] = A(i, i).real();
        for (int k = 1; k <= N - 2; ++k) {
            const int m = k + 1;
            double s = 0;
            for (int i = m; i <= N; ++i)
                s = (s + A(i, k).real() * A(i, k).real()) + A(i, k).imag() * A(i, k).imag();
            const double sigma = std::sqrt(s), alpha = modulus(A(m, k));
            e[k] = -sigma;
            const cplx phi = phase(A(m, k), alpha);
            A(k, k) = phi;
            if (s == 0) continue;
            const double h = 1.0 / (alpha * sigma + s);
            A(m, k) = add(A(m, k), scale(sigma, phi));
            for (int i = m; i <= N; ++i) {
                cplx t(0.0, 0.0);
                for (int j = m; j <= i - 1; ++j) t = add(t, mul(A(i, j), A(j, k)));
                t = add(t, scale(d[i], A(i, k)));
                for (int j = i + 1; j <= N; ++j) t = add(t, mulc(A(j, i), A(j, k)));
                A(i, i) = scale(h, t);
            }
            cplx uhp(0.0, 0.0);
            for (int i = m; i <= N; ++i) uhp = add(uhp, mulc(A(i, k), A(i, i)));
            const cplx K = scale(0.5 * h, uhp);
            for (int i = m; i <= N; ++i) A(i, i) = sub(A(i, i), mul(A(i, k), K));
            for (int i = m; i <= N; ++i) {
                const double r = mul(A(i, k), std::conj(A(i, i))).real();
                d[i] = d[i] - (r + r);
            }
            for (int i = k + 2; i <= N; ++i)
                for (int j = m; j <= i - 1; ++j)
                    A(i, j) =
                        sub(sub(A(i, j), mul(A(i, k), std::conj(A(j, j)))), mul(A(i, i), std::conj(A(j, k))));
        }
        e[N - 1] = modulus(A(N, N - 1));
        A(N - 1, N - 1) = phase(A(N, N - 1), e[N - 1]);
    }
    const TridiagBounds bounds = values(WK, N1, N, NE, EPS, E);
    if (NV == 0) return;
    tridiag_vectors(WK, N1, IWK, N, NV, E, bounds, Vp);
    cplx ph(1.0, 0.0);
    for (int j = 2; j <= N; ++j) {
        ph = mul(A(j - 1, j - 1), ph);
        for (int i = 1; i <= nv; ++i) V(j, i) = mul(V(j, i), ph);
    }
    for (int i = 1; i <= nv; ++i)
        for (int k = N - 2; k >= 1; --k) {
            const cplx c = mul(A(k + 1, k), std::conj(A(k, k)));
            const cplx w = -scale(e[k], c);
            if (w.real() == 0 && w.imag() == 0) continue;
            cplx t(0.0, 0.0);
            for (int j = k + 1; j <= N; ++j) t = add(t, mulc(A(j, k), V(j, i)));
            t = mul(recip(w), t);
            for (int j = k + 1; j <= N; ++j) V(j, i) = sub(V(j, i), mul(A(j, k), t));
        }
    for (int i = 1; i <= nv; ++i) {
        int big = 1;
        for (int j = 2; j <= N; ++j)
            if (std::fabs(V(j, i).real()) + std::fabs(V(j, i).imag()) >
                std::fabs(V(big, i).real()) + std::fabs(V(big, i).imag()))
                big = j;
        const cplx r = recip(V(big, i));
        for (int j = 1; j <= N; ++j) V(j, i) = mul(V(j, i), r);
    }
    if (NV < 0) return;
    int g = 1;
    for (int i = 1; i <= nv; ++i) {
        if (i == 1 ||
            (std::fabs(E[i - 1] - E[i - 2]) > EPS && std::fabs(E[i - 1] - E[i - 2]) > bounds.tolc)) {
            g = i;
        } else {
            for (int j = g; j <= i - 1; ++j) {
                cplx t(0.0, 0.0);
                for (int l = 1; l <= N; ++l) t = add(t, mulc(V(l, j), V(l, i)));
                for (int l = 1; l <= N; ++l) V(l, i) = sub(V(l, i), mul(V(l, j), t));
            }
        }
        double s = 0;
        for (int l = 1; l <= N; ++l)
            s = (s + V(l, i).real() * V(l, i).real()) + V(l, i).imag() * V(l, i).imag();
        for (int l = 1; l <= N; ++l) V(l, i) = scale(std::sqrt(1.0 / s), V(l, i));
    }
}

// The generalised solver with every product as a dot product in the stated
// loop order. Assumes S(k) positive definite.
inline void solut(On& on, int N) {
    auto WK = std::make_unique<std::array<double, MXDIM * 7>>();
    std::array<int, MXDIM> IWK{};
    std::array<float, MXDIM> SCL{};
    auto& rf = on.rf;
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) rf(i, j) = on.SK(i, j);
    deigch(rf.data(), N, MXDIM, -N, N, 0.0, WK->data(), IWK.data(), on.EIGVL.data(), on.CMO.data());
    for (int c = 1; c <= N; ++c) SCL[c - 1] = static_cast<float>(1.0 / std::sqrt(on.EIGVL(c)));
    for (int c = 1; c <= N; ++c)
        for (int r = 1; r <= N; ++r) rf(r, c) = scale(SCL[c - 1], on.CMO(r, c));
    for (int c = 1; c <= N; ++c)
        for (int r = 1; r <= N; ++r) {
            cplx t(0.0, 0.0);
            for (int l = 1; l <= N; ++l) t = add(t, mulc(rf(l, r), on.HK(l, c)));
            on.CMO(r, c) = t;
        }
    for (int c = 1; c <= N; ++c)
        for (int r = 1; r <= N; ++r) {
            cplx t(0.0, 0.0);
            for (int l = 1; l <= N; ++l) t = add(t, mul(on.CMO(r, l), rf(l, c)));
            on.HK(r, c) = t;
        }
    for (int i = 1; i <= N; ++i)
        for (int j = i + 1; j <= N; ++j) on.HK(j, i) = std::conj(on.HK(i, j));
    deigch(on.HK.data(), N, MXDIM, -N, N, 0.0, WK->data(), IWK.data(), on.EIGVL.data(), on.CMO.data());
    for (int c = 1; c <= N; ++c)
        for (int r = 1; r <= N; ++r) {
            cplx t(0.0, 0.0);
            for (int l = 1; l <= N; ++l) t = add(t, mul(rf(r, l), on.CMO(l, c)));
            on.HK(r, c) = t;
        }
    for (int c = 1; c <= N; ++c) {
        cplx t(0.0, 0.0);
        for (int a = 1; a <= N; ++a)
            for (int b = 1; b <= N; ++b) t = add(t, mul(mulc(on.HK(a, c), on.SK(a, b)), on.HK(b, c)));
        const float f = 1.0f / std::sqrt(static_cast<float>(modulus(t)));
        for (int r = 1; r <= N; ++r) on.CMO(r, c) = scale(f, on.HK(r, c));
    }
}

}  // namespace kreno::bands::reference
