// Real-space overlap and Hamiltonian against closed forms and an independent
// quadrature of the two-centre overlap.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <cstring>
#include <string>

#include "geometry/calcsh.h"
#include "geometry/geometry_fixture.h"
#include "integrals/quadrature.h"

namespace kreno::geometry {
namespace {

using namespace fixture;
namespace ref = integrals::testref;

constexpr double kBohr = 1.88973;

// 1s–1s overlap of equal exponents ζ at R bohr.
double s1s(double zeta, double R) {
    const double p = zeta * R;
    return std::exp(-p) * (1 + p + p * p / 3);
}

// Wolfsberg–Helmholz element, weighted or plain, in expanded form.
double wolfsberg(double Hi, double Hj, double K, double S, bool weighted) {
    if (!weighted) return 0.5 * K * (Hi + Hj) * S;
    const double d = (Hi - Hj) / (Hi + Hj);
    return 0.5 * S * (Hi + Hj) * (K + d * d + d * d * d * d * (1 - K));
}

// Two 1s atoms (different diagonal energies) 1.6 Å apart in a chain of
// period 3.2 Å, units 0, 1 and 2 periods along a.
Job hydrogen_chain(int ires) {
    Job j;
    j.atoms = {{1, 0, 0, 0}, {2, 0.5, 0, 0}};
    j.groups = {{"H", {{1, 0, 1.3, -1.0}}}, {"X", {{1, 0, 1.3, -0.6}}}};
    j.IRES = ires;
    j.cell = {3.2, 0, 0, 0, 0, 0};
    j.units = {translation(0, 0, 0), translation(1, 0, 0), translation(2, 0, 0)};
    return j;
}

TEST(Calcsh, HydrogenChainAgainstClosedFormAndWolfsbergHelmholz) {
    for (int ires : {0, 1}) {
        auto m = load(hydrogen_chain(ires));
        ASSERT_EQ(m->symorb.NORB, 2);
        calcsh(*m, m->trans.NUNIT, 1);
        const double x[2] = {0.0, 0.5};
        const double H[2] = {-1.0, -0.6};
        int beyond = 0;
        for (int u = 1; u <= 3; ++u)
            for (int i = 1; i <= 2; ++i)
                for (int j = 1; j <= 2; ++j) {
                    const float S = m->snf.SMAT(i, j, u), Hm = m->snf.HMAT(i, j, u);
                    if (u == 1 && i == j) {
                        EXPECT_EQ(S, 1.0f);
                        EXPECT_EQ(Hm, float(H[i - 1]));
                        continue;
                    }
                    const double R = std::fabs(x[j - 1] + (u - 1) - x[i - 1]) * 3.2 * kBohr;
                    if (R > 12.0) {
                        ++beyond;
                        EXPECT_EQ(S, 0.0f) << u << " " << i << " " << j;
                        EXPECT_EQ(Hm, 0.0f);
                        continue;
                    }
                    const double s = s1s(1.3, R);
                    EXPECT_NEAR(S, s, 2e-6 + 2e-6 * s) << "u=" << u << " i=" << i << " j=" << j;
                    const double h = wolfsberg(H[i - 1], H[j - 1], 1.75, s, ires == 0);
                    EXPECT_NEAR(Hm, h, 4e-6 + 4e-6 * std::fabs(h)) << "IRES=" << ires;
                }
        EXPECT_EQ(beyond, 3);  // two periods on: H–H, X–X and H–X (8 Å)
    }
}

// One 1s function per cell of period d Å along x.
std::unique_ptr<Model> pair_at(float d) {
    auto m = std::make_unique<Model>();
    integrals::makedn(m->kkik, TABLE_L, MAX_N);
    m->trans.TRM(1) = d;
    m->trans.TRM(4) = m->trans.TRM(6) = 1.0f;
    m->atom.NAT = 1;
    m->atom.NSP(1) = 1;
    for (int u = 1; u <= 2; ++u) {
        m->trans.UNT(1, u) = m->trans.UNT(5, u) = m->trans.UNT(9, u) = 1.0f;
        m->trans.UNT(10, u) = float(u - 1);
    }
    m->trans.NUNIT = 2;
    auto& o = m->symorb;
    o.NORB = 1;
    o.NQN(1) = 1; o.IAT(1) = 1; o.ZETA(1) = 1.0f; o.HII(1) = -1.0f;
    m->par.CONSK = 1.75f;
    return m;
}

TEST(Calcsh, CutOffIncludesTwelveBohrExactly) {
    // The period whose conversion to bohr gives exactly 12.
    float d = 12.0f / BOHR;
    for (float t = std::nextafter(d, 0.0f) , k = 0; k < 40; ++k, t = std::nextafter(t, 100.0f))
        if (t * BOHR == 12.0f) { d = t; break; }
    ASSERT_EQ(d * BOHR, 12.0f);
    auto at = pair_at(d);
    calcsh(*at, 2, 1);
    EXPECT_NEAR(at->snf.SMAT(1, 1, 2), s1s(1.0, 12.0), 1e-7);
    EXPECT_GT(at->snf.SMAT(1, 1, 2), 0.0f);
    auto beyond = pair_at(std::nextafter(d, 100.0f));
    calcsh(*beyond, 2, 1);
    EXPECT_EQ(beyond->snf.SMAT(1, 1, 2), 0.0f);
}

// A transition-metal atom with s, p and a double-zeta d shell and an oxygen
// atom with s and p, in a triclinic cell.
Job spd_pair() {
    Job j;
    j.atoms = {{1, 0, 0, 0}, {2, 0.45, 0.1, 0.05}};
    j.groups = {{"TM", {{4, 0, 1.9, -0.65}, {4, 1, 1.5, -0.40}, {3, 2, 0, -0.85, {{5.0, 0.55}, {1.9, 0.62}}}}},
                {"O", {{2, 0, 2.275, -2.37}, {2, 1, 2.275, -1.09}}}};
    j.cell = {3.9, 4.2, 5.0, 80, 95, 105};
    j.units = {translation(0, 0, 0), translation(1, 0, 0), translation(0, 1, -1)};
    return j;
}

TEST(Calcsh, MixedSpdAgainstQuadrature) {
    auto m = load(spd_pair());
    const auto& o = m->symorb;
    ASSERT_EQ(o.NORB, 13);
    calcsh(*m, m->trans.NUNIT, 1);
    // Radial terms of each function, as the deck gives them.
    auto terms = [&](int i) { return radial_terms(*m, i); };
    int checked = 0;
    // One quadrature block per pair of shells (first function of each).
    for (int u = 2; u <= 3; ++u)
        for (int i0 = 1; i0 <= o.NORB; i0 += 2 * o.LQN(i0) + 1)
            for (int j0 = 1; j0 <= o.NORB; j0 += 2 * o.LQN(j0) + 1) {
                const auto a = position(*m, o.IAT(i0), 1), b = position(*m, o.IAT(j0), u);
                const std::array<double, 3> d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * kBohr;
                ref::Block want{};
                if (R <= 12.0)
                    for (auto [zi, ci] : terms(i0))
                        for (auto [zj, cj] : terms(j0)) {
                            const auto blk = ref::overlap_block({o.NQN(i0), o.LQN(i0), zi},
                                                                {o.NQN(j0), o.LQN(j0), zj}, d, R);
                            for (int p = 0; p < 5; ++p)
                                for (int q = 0; q < 5; ++q) want.s[p][q] += ci * cj * blk.s[p][q];
                        }
                for (int i = i0; i <= i0 + 2 * o.LQN(i0); ++i)
                    for (int j = j0; j <= j0 + 2 * o.LQN(j0); ++j) {
                        const double w = want.s[i - i0][j - j0];
                        const float got = m->snf.SMAT(i, j, u);
                        EXPECT_NEAR(got, w, 2e-5 + 2e-5 * std::fabs(w))
                            << "u=" << u << " i=" << i << " j=" << j;
                        EXPECT_NEAR(m->snf.HMAT(i, j, u),
                                    wolfsberg(o.HII(i), o.HII(j), 1.75, got, true),
                                    1e-6 + 1e-5 * std::fabs(got));
                        checked += w != 0;
                    }
            }
    EXPECT_GT(checked, 200);
}

TEST(Calcsh, HomeUnitDiagonalAndCoincidentImages) {
    Job j = spd_pair();
    j.units = {translation(0, 0, 0), translation(0, 0, 0)};  // unit 2 coincides with home
    auto m = load(j);
    calcsh(*m, 2, 1);
    const auto& o = m->symorb;
    for (int i = 1; i <= o.NORB; ++i) {
        EXPECT_EQ(m->snf.SMAT(i, i, 1), 1.0f);
        EXPECT_EQ(m->snf.HMAT(i, i, 1), o.HII(i));
        for (int k = 1; k <= o.NORB; ++k) {
            if (o.IAT(k) != o.IAT(i) || k == i) continue;
            // One centre: different (n, l, m) are orthogonal.
            EXPECT_EQ(m->snf.SMAT(i, k, 2), 0.0f) << i << " " << k;
        }
        if (o.ZETA(i) != 0) {
            EXPECT_EQ(m->snf.SMAT(i, i, 2), 1.0f);
        }
    }
}

// Without units nothing is integrated, but the home diagonal is still set,
// so a k-point of such a job sees the unit overlap and the diagonal energies.
TEST(Calcsh, NoUnitsStillSetsTheHomeDiagonal) {
    Job j = spd_pair();
    j.units = {};
    auto m = load(j);
    ASSERT_EQ(m->trans.NUNIT, 0);
    calcsh(*m, 0, 1);
    for (int i = 1; i <= m->symorb.NORB; ++i) {
        EXPECT_EQ(m->snf.SMAT(i, i, 1), 1.0f);
        EXPECT_EQ(m->snf.HMAT(i, i, 1), m->symorb.HII(i));
    }
}

TEST(Calcsh, OppositeDiagonalEnergiesGiveAFiniteElement) {
    Job j = hydrogen_chain(0);
    j.groups[0].shells[0].h = 0.6;  // H_i + H_j = 0
    auto m = load(j);
    calcsh(*m, m->trans.NUNIT, 1);
    EXPECT_GT(m->snf.SMAT(1, 2, 1), 0.1f);
    EXPECT_EQ(m->snf.HMAT(1, 2, 1), 0.0f);
    EXPECT_EQ(m->snf.HMAT(2, 1, 2), 0.0f);
    EXPECT_TRUE(std::isfinite(m->snf.HMAT(1, 2, 1)));
}

TEST(Calcsh, ZeroCoefficientAndBlankTermsAreNotIntegrated) {
    // Card NZD = 3 with (3.0, 0.8), (1.5, 0) and a blank third pair: the
    // reader keeps three terms, of which only the first contributes.
    auto with_set = [](std::vector<std::pair<double, double>> terms, int nzd) {
        Job j = hydrogen_chain(0);
        j.groups[1].shells[0] = {2, 1, 0, -0.6, terms, nzd};
        auto m = load(j);
        calcsh(*m, m->trans.NUNIT, 1);
        return m;
    };
    auto three = with_set({{3.0, 0.8}, {1.5, 0.0}}, 3);
    auto one = with_set({{3.0, 0.8}}, 1);
    ASSERT_EQ(three->orbl.NZD(1), 3);
    ASSERT_EQ(three->symorb.NORB, one->symorb.NORB);
    for (int u = 1; u <= 3; ++u)
        for (int i = 1; i <= one->symorb.NORB; ++i)
            for (int k = 1; k <= one->symorb.NORB; ++k) {
                EXPECT_TRUE(std::isfinite(three->snf.SMAT(i, k, u)));
                EXPECT_EQ(three->snf.SMAT(i, k, u), one->snf.SMAT(i, k, u));
                EXPECT_EQ(three->snf.HMAT(i, k, u), one->snf.HMAT(i, k, u));
            }
}

// Four atoms, s/p/d and s/p, four units, the coordinate listing on; one
// function turned into an f function so that the integrals write messages.
std::unique_ptr<Model> busy_job() {
    Job j = spd_pair();
    j.atoms = {{1, 0, 0, 0}, {2, 0.45, 0.1, 0.05}, {2, 0.1, 0.5, 0.3}, {1, 0.6, 0.55, 0.5}};
    j.units = {translation(0, 0, 0), translation(1, 0, 0), translation(0, 1, 0),
               Unit{{0, -1, 0, 1, 0, 0, 0, 0, -1}, {0, 0, 1}}};
    auto m = load(j);
    m->inout.LCOD = 9;
    m->io.capture(9);
    m->symorb.LQN(12) = 3;  // f function on atom 2 (was a p)
    m->symorb.MQN(12) = 0;
    return m;
}

TEST(Calcsh, SameMatricesListingAndMessagesOnAnyNumberOfThreads) {
    auto serial = busy_job();
    calcsh(*serial, serial->trans.NUNIT, 1);
    const std::string report = serial->io.captured(6);
    ASSERT_NE(report.find("TOO LARGE AGIMUTHAL"), std::string::npos);
    const std::string listing = serial->io.captured(9);
    ASSERT_NE(listing.find("  4TH UNIT"), std::string::npos);
    for (int threads : {2, 3, 0}) {
        auto m = busy_job();
        calcsh(*m, m->trans.NUNIT, threads);
        ASSERT_EQ(m->snf.SMAT.bytes(), serial->snf.SMAT.bytes());
        EXPECT_EQ(std::memcmp(m->snf.SMAT.data(), serial->snf.SMAT.data(), m->snf.SMAT.bytes()), 0)
            << threads;
        ASSERT_EQ(m->snf.HMAT.bytes(), serial->snf.HMAT.bytes());
        EXPECT_EQ(std::memcmp(m->snf.HMAT.data(), serial->snf.HMAT.data(), m->snf.HMAT.bytes()), 0)
            << threads;
        EXPECT_EQ(m->io.captured(6), report) << threads;
        EXPECT_EQ(m->io.captured(9), listing) << threads;
    }
}

// The processors this process may run on follow its affinity mask, as
// taskset sets it: held to one, it counts one.
TEST(Calcsh, AvailableCpusFollowTheAffinityMask) {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(available_cpus(), CPU_COUNT(&all));
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int held = available_cpus();
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(held, 1);
}

}  // namespace
}  // namespace kreno::geometry
