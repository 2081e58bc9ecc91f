// The zigzag carbon chain written two ways, and band energies from the
// real-space matrices with LAPACK as the oracle.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/geometry_fixture.h"
#include "integrals/quadrature.h"

namespace kreno::geometry::fixture {

// Carbon with s and p, optionally a double-zeta d shell.
inline Group carbon(bool with_d) {
    Group g{"C", {{2, 0, 1.625, -21.4 / 13.6058}, {2, 1, 1.625, -11.4 / 13.6058}}};
    if (with_d) g.shells.push_back({3, 2, 0, -4.0 / 13.6058, {{2.8, 0.45}, {1.2, 0.70}}});
    return g;
}

// Zigzag chain along c: C–C 1.42 Å, period c = 2.5 Å, 0.68 Å across.
inline constexpr double kX = 0.034;  // fraction of a = 10 Å
inline Job two_atom_chain(bool with_d) {
    Job j;
    j.atoms = {{1, kX, 0, 0}, {1, -kX, 0, 0.5}};
    j.groups = {carbon(with_d)};
    j.cell = {10, 10, 2.5, 0, 0, 0};
    // Pairs reach 2.5 periods within 12 bohr.
    j.units = {translation(0, 0, 0), translation(0, 0, 1), translation(0, 0, 2),
               translation(0, 0, 3)};
    return j;
}
inline Job screw_chain(bool with_d) {
    Job j = two_atom_chain(with_d);
    j.atoms = {{1, kX, 0, 0}};
    const Unit screw{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0.5}};
    j.units.clear();
    for (int h = 0; h <= 5; ++h) {  // 2₁ screw and its powers, up to 2.5 periods
        Unit u = h % 2 ? screw : translation(0, 0, 0);
        u.T[2] = 0.5 * h;
        j.units.push_back(u);
    }
    return j;
}

#ifdef KRENO_HAVE_LAPACK
extern "C" void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n,
                       std::complex<double>* a, const int* lda, std::complex<double>* b,
                       const int* ldb, double* w, std::complex<double>* work, const int* lwork,
                       double* rwork, int* info, std::size_t, std::size_t);

// Band energies (eV) at k from the real-space matrices:
// M(k) = M_1 + Σ_{u≥2} (z_u M_u + conj(z_u) M_uᵀ), z_u = exp(iπ k·T_u).
inline std::vector<double> bands(const Model& m, std::array<double, 3> k) {
    const int n = m.symorb.NORB;
    std::vector<std::complex<double>> S(static_cast<std::size_t>(n) * n), H(S.size());
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            std::complex<double> s = m.snf.SMAT(i, j, 1), h = m.snf.HMAT(i, j, 1);
            for (int u = 2; u <= m.trans.NUNIT; ++u) {
                const double phase = integrals::testref::kPi *
                                     (k[0] * m.trans.UNT(10, u) + k[1] * m.trans.UNT(11, u) +
                                      k[2] * m.trans.UNT(12, u));
                const std::complex<double> z(std::cos(phase), std::sin(phase));
                s += z * double(m.snf.SMAT(i, j, u)) + std::conj(z) * double(m.snf.SMAT(j, i, u));
                h += z * double(m.snf.HMAT(i, j, u)) + std::conj(z) * double(m.snf.HMAT(j, i, u));
            }
            S[static_cast<std::size_t>(i - 1 + (j - 1) * n)] = s;
            H[static_cast<std::size_t>(i - 1 + (j - 1) * n)] = h;
        }
    std::vector<double> w(static_cast<std::size_t>(n)), rwork(static_cast<std::size_t>(3 * n));
    std::vector<std::complex<double>> work(static_cast<std::size_t>(4 * n));
    const int itype = 1, lwork = 4 * n;
    int info = 0;
    zhegv_(&itype, "N", "U", &n, H.data(), &n, S.data(), &n, w.data(), work.data(), &lwork,
           rwork.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    for (double& e : w) e *= 13.6058;
    return w;
}

// Largest difference between the two-atom bands at k and the screw bands
// at k and k + 2 taken together.
inline double screw_mismatch(const Model& two, const Model& screw) {
    double worst = 0;
    for (double kz : {0.0, 0.3, 0.7, 1.0}) {
        const auto want = bands(two, {0, 0, kz});
        auto got = bands(screw, {0, 0, kz});
        const auto folded = bands(screw, {0, 0, kz + 2});
        got.insert(got.end(), folded.begin(), folded.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got.size(), want.size());
        for (std::size_t b = 0; b < want.size(); ++b) worst = std::max(worst, std::fabs(got[b] - want[b]));
    }
    return worst;
}
#endif

}  // namespace kreno::geometry::fixture
