// The band loop the program runs (k-point cards read by calc, the packed
// Bloch sums, points in flight, the eigensolver, the band gradient) against
// an independent dense solution of the same real-space matrices: energies,
// the residual ‖H(k)c − E S(k)c‖ and the S-normalisation of the
// coefficients, and the gradients against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "bands/calc.h"
#include "geometry/calcsh.h"
#include "geometry/zigzag.h"

namespace kreno::geometry {
namespace {

using namespace fixture;
using cd = std::complex<double>;

#ifdef KRENO_HAVE_LAPACK
// S(k) and H(k) in double precision from the real-space matrices.
void dense(const Model& m, std::array<double, 3> k, std::vector<cd>& S, std::vector<cd>& H) {
    const int n = m.symorb.NORB;
    S.assign(static_cast<std::size_t>(n) * n, 0.0);
    H.assign(S.size(), 0.0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            cd s = m.snf.SMAT(i, j, 1), h = m.snf.HMAT(i, j, 1);
            for (int u = 2; u <= m.trans.NUNIT; ++u) {
                const double phase = integrals::testref::kPi * (k[0] * m.trans.UNT(10, u) +
                                                                k[1] * m.trans.UNT(11, u) + k[2] * m.trans.UNT(12, u));
                const cd z(std::cos(phase), std::sin(phase));
                s += z * double(m.snf.SMAT(i, j, u)) + std::conj(z) * double(m.snf.SMAT(j, i, u));
                h += z * double(m.snf.HMAT(i, j, u)) + std::conj(z) * double(m.snf.HMAT(j, i, u));
            }
            S[static_cast<std::size_t>(i - 1 + (j - 1) * n)] = s;
            H[static_cast<std::size_t>(i - 1 + (j - 1) * n)] = h;
        }
}

// The program's k-point loop on one card, as the driver runs it.
void run_point(Model& m, std::array<double, 3> k, int cpus) {
    char card[64];
    std::snprintf(card, sizeof card, "%10.5f%10.5f%10.5f\n       2.0\n", k[0], k[1], k[2]);
    m.io.attach_text(5, card);
    m.machine.cpus = cpus;
    bands::calc(m);
}

TEST(BandLoop, TheProgramsPathAgainstADenseSolution) {
    // One carbon atom with s, p and a double-zeta d shell (9 orbitals) and a
    // 2₁ screw: four of the six units are rotated.
    auto m = load(screw_chain(true));
    ASSERT_EQ(m->symorb.NORB, 9);
    calcsh(*m, m->trans.NUNIT, 1);
    m->par.CON = 1.0f;
    const int n = m->symorb.NORB;
    int gradients = 0;
    // |k·T| < 1/2 for every unit: there the gradient's cosine is the
    // non-negative root it takes.
    for (const double kz : {0.0, 0.07, 0.13, 0.19, 1.0}) {
        SCOPED_TRACE("kz " + std::to_string(kz));
        const std::array<double, 3> k{0, 0, kz};
        run_point(*m, k, 1);
        std::vector<cd> S, H;
        dense(*m, k, S, H);
        const std::vector<double> want = bands(*m, k);  // LAPACK, eV
        double hnorm = 0;
        for (const cd& x : H) hnorm = std::max(hnorm, std::abs(x));
        for (int b = 1; b <= n; ++b) {
            EXPECT_NEAR(m->on.EIGVL(b) * 13.6058, want[static_cast<std::size_t>(b - 1)], 2e-5) << "band " << b;
            // Residual and normalisation of the program's coefficients.
            const double E = m->on.EIGVL(b);
            double res = 0, cn = 0;
            cd norm = 0;
            for (int i = 0; i < n; ++i) {
                cd r = 0;
                for (int j = 0; j < n; ++j) {
                    const cd c = m->on.CMO(j + 1, b);
                    r += (H[static_cast<std::size_t>(i + j * n)] - E * S[static_cast<std::size_t>(i + j * n)]) * c;
                    norm += std::conj(m->on.CMO(i + 1, b)) * S[static_cast<std::size_t>(i + j * n)] * c;
                }
                res = std::max(res, std::abs(r));
                cn = std::max(cn, std::abs(m->on.CMO(i + 1, b)));
            }
            EXPECT_LT(res, 2e-5 * hnorm * cn) << "band " << b;
            EXPECT_NEAR(norm.real(), 1.0, 2e-6) << "band " << b;
            EXPECT_NEAR(norm.imag(), 0.0, 2e-6) << "band " << b;
        }
        // Gradients along the chain against central differences, where
        // the bands are apart (a degenerate pair has no derivative).
        if (kz > 0 && kz < 0.5) {
            const double h = 1e-4;
            const auto ep = bands(*m, {0, 0, kz + h}), em = bands(*m, {0, 0, kz - h});
            for (int b = 1; b <= n; ++b) {
                const std::size_t i = static_cast<std::size_t>(b - 1);
                const bool apart = (b == 1 || want[i] - want[i - 1] > 1e-3) && (b == n || want[i + 1] - want[i] > 1e-3);
                if (!apart) continue;
                const double fd = (ep[i] - em[i]) / (2 * h) / 13.6058;
                EXPECT_NEAR(m->on.DEDK(b, 3), fd, 1e-5 + 5e-5 * std::fabs(fd)) << "band " << b;
                EXPECT_EQ(m->on.DEDK(b, 1), 0.0f) << "band " << b;  // no unit translates along a or b
                ++gradients;
            }
        }
        // Two processors: the same bits.
        const auto one = m->on.EIGVL;
        const auto grad = m->on.DEDK;
        run_point(*m, k, 2);
        EXPECT_EQ(m->on.EIGVL.a, one.a);
        EXPECT_EQ(m->on.DEDK.a, grad.a);
    }
    EXPECT_GE(gradients, 15);
}
#endif

}  // namespace
}  // namespace kreno::geometry
