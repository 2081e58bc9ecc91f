// Crystal-frame overlaps against a direct quadrature of the two orbitals'
// product, plus the exact cases: one centre, exchange parity, f orbitals.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integrals/overlap.h"
#include "integrals/conditioning.h"
#include "integrals/quadrature.h"
#include "integrals/tables.h"

namespace kreno::integrals {
namespace {

using testref::Shell;

struct Fixture : testref::Tables {
    float S(int n1, int l1, int m1, float z1, int n2, int l2, int m2, float z2,
            std::array<float, 3> d, float R) {
        float s = -99.0f;
        dover(*ctx, n1, l1, m1, z1, n2, l2, m2, z2, d[0], d[1], d[2], R, s);
        return s;
    }
};

std::array<float, 3> unit(double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    return {float(x / n), float(y / n), float(z / n)};
}

const std::array<float, 3> kDirs[] = {
    {0, 0, 1},        {0, 0, -1},          unit(1, 1, 1),       unit(-0.3, 0.5, 0.81),
    unit(0.6, 0, -0.8), unit(1, 0, 0),     unit(-2, -1, 0.2),   {0.0032f, 0, 0.99999488f},
};

struct PairCase {
    Shell a, b;
    double R;
    int regime;  // 0 closed-form B, 1 series B, 2 equal exponents
};

// Every l pair, several n, all three B regimes (T = (ζa − ζb)R/2 against
// NT − 1), both signs of T, n up to 6 (NT = 13).
std::vector<PairCase> pair_table() {
    const int nsets[3][2] = {{1, 3}, {2, 4}, {3, 5}};
    std::vector<PairCase> t;
    for (int l1 = 0; l1 <= 2; ++l1)
        for (int l2 = 0; l2 <= 2; ++l2)
            for (int v = 0; v < 2; ++v) {
                const int n1 = nsets[l1][v], n2 = nsets[l2][1 - v];
                const int NT = n1 + n2 + 1;
                const double sg = v ? -1 : 1;
                // closed form: |T| = NT − 1 + 0.6
                const double za = v ? 1.1 : 3.3, zb = v ? 3.3 : 1.1;
                t.push_back({{n1, l1, za}, {n2, l2, zb}, 2 * (NT - 0.4) / (2.2), 0});
                // series: moderate difference
                t.push_back({{n1, l1, 1.45 + 0.3 * sg}, {n2, l2, 1.45 - 0.3 * sg}, 2.9, 1});
                // equal exponents
                t.push_back({{n1, l1, 1.6}, {n2, l2, 1.6}, 2.5 + 0.6 * v, 2});
            }
    t.push_back({{6, 0, 2.2}, {6, 2, 2.5}, 4.1, 1});
    t.push_back({{5, 2, 1.8}, {6, 1, 1.8}, 0.6, 2});
    t.push_back({{6, 2, 4.0}, {4, 2, 1.2}, 7.5, 0});
    return t;
}

TEST(Quadrature, ReproducesOneSOneSClosedForm) {
    for (double R : {0.7, 2.0, 5.0}) {
        const double want = std::exp(-R) * (1 + R + R * R / 3);
        const auto got = testref::overlap_block({1, 0, 1.0}, {1, 0, 1.0}, {0.3, -0.2, 0.9}, R);
        EXPECT_NEAR(got.s[0][0], want, 1e-13);
    }
}

TEST(Dover, AgreesWithQuadratureOverPairsDirectionsRegimes) {
    // The bond-frame sums cancel, more so for high n and for the closed-form
    // B regime; in single precision their error is about u·cond relative. The
    // tolerance is a few 1e-6 of the element plus u·cond of the block's size
    // (its Frobenius norm bounds every bond-frame overlap).
    Fixture f;
    double worst_rel = 0;   // well-conditioned cases (cond ≤ 100), sizeable elements
    double worst_cond = 0;  // all cases: error / (u · cond · block norm)
    int regimes[3] = {0, 0, 0};
    for (const auto& c : pair_table()) {
        const float za = float(c.a.zeta), zb = float(c.b.zeta), R = float(c.R);
        const double T = (double(za) - zb) * R / 2;
        const int NT = c.a.n + c.b.n + 1;
        ASSERT_EQ(c.regime == 0, std::fabs(T) >= NT - 1);
        ASSERT_EQ(c.regime == 2, T == 0.0);
        ++regimes[c.regime];
        const Shell& big = c.a.l >= c.b.l ? c.a : c.b;
        const Shell& small = c.a.l >= c.b.l ? c.b : c.a;
        const float zbig = c.a.l >= c.b.l ? za : zb, zsmall = c.a.l >= c.b.l ? zb : za;
        double cond = 1;
        for (int m = 0; m <= small.l; ++m)
            cond = std::max(cond, testref::sum_condition(*f.kk, big.n, big.l, zbig, small.n,
                                                         small.l, zsmall, R, m));
        for (const auto& d : kDirs) {
            const auto ref = testref::overlap_block({c.a.n, c.a.l, za}, {c.b.n, c.b.l, zb},
                                                    {d[0], d[1], d[2]}, R);
            double norm = 0;
            for (int i = 0; i < 2 * c.a.l + 1; ++i)
                for (int j = 0; j < 2 * c.b.l + 1; ++j) norm += ref.s[i][j] * ref.s[i][j];
            norm = std::sqrt(norm);
            for (int m1 = -c.a.l; m1 <= c.a.l; ++m1)
                for (int m2 = -c.b.l; m2 <= c.b.l; ++m2) {
                    const double want = ref.s[m1 + c.a.l][m2 + c.b.l];
                    const float s = f.S(c.a.n, c.a.l, m1, za, c.b.n, c.b.l, m2, zb, d, R);
                    const double err = std::fabs(s - want);
                    if (cond <= 100 && std::fabs(want) >= 0.1 * norm)
                        worst_rel = std::max(worst_rel, err / std::fabs(want));
                    worst_cond = std::max(worst_cond, err / (testref::kU * cond * norm));
                    EXPECT_LT(err, 3e-6 * std::fabs(want) + (2e-7 + 2 * testref::kU * cond) * norm)
                        << "n" << c.a.n << " l" << c.a.l << " m" << m1 << " z" << za << " | n"
                        << c.b.n << " l" << c.b.l << " m" << m2 << " z" << zb << " | R " << R
                        << " dir " << d[0] << ' ' << d[1] << ' ' << d[2] << " cond " << cond;
                }
        }
    }
    EXPECT_GT(regimes[0], 0);
    EXPECT_GT(regimes[1], 0);
    EXPECT_GT(regimes[2], 0);
    RecordProperty("max_rel_dev_well_conditioned", std::to_string(worst_rel));
    RecordProperty("max_dev_in_u_cond_norm", std::to_string(worst_cond));
    std::printf("dover vs quadrature: max relative deviation (cond <= 100) %.2e; "
                "max deviation / (u cond norm) %.2f\n", worst_rel, worst_cond);
}

TEST(Dover, ClosedFormsAndOneCentre) {
    Fixture f;
    // 1s–1s at ζ = 1: e^(−R)(1 + R + R²/3), any direction.
    for (float R : {0.5f, 2.0f, 4.5f})
        for (const auto& d : kDirs) {
            const double want = std::exp(-double(R)) * (1 + R + R * R / 3.0);
            EXPECT_NEAR(f.S(1, 0, 0, 1.0f, 1, 0, 0, 1.0f, d, R), want, 1e-6 * want);
        }

    // One centre: the same function is normalised, different m are orthogonal,
    // two exponents give (2√(ζ1ζ2)/(ζ1+ζ2))^(2n+1) for every l.
    const std::array<float, 3> z = {0, 0, 1};
    for (int l = 0; l <= 2; ++l)
        for (int m = -l; m <= l; ++m) {
            const int n = l + 1 + (m & 1);
            EXPECT_EQ(f.S(n, l, m, 1.3f, n, l, m, 1.3f, z, 0.0f), 1.0f);
            const double want = std::pow(2 * std::sqrt(1.3 * 0.8) / 2.1, 2 * n + 1);
            EXPECT_NEAR(f.S(n, l, m, 1.3f, n, l, m, 0.8f, z, 1e-6f), want, 1e-6);
            if (l > 0) {
                EXPECT_EQ(f.S(n, l, m, 1.3f, n, l, m == 0 ? 1 : -m, 1.3f, z, 0.0f), 0.0f);
            }
        }
    EXPECT_EQ(f.S(2, 0, 0, 1.3f, 3, 0, 0, 1.3f, z, 0.0f), 0.0f);
}

TEST(Dover, CombinesBondFrameOverlaps) {
    // Crystal-frame values as combinations of the bond-frame σ, π, δ overlaps
    // of the same radial pair (a = the orbital with the larger l).
    Fixture f;
    const double r3 = std::sqrt(3.0);
    const struct Row {
        int l1, m1, l2, m2;
        std::array<float, 3> d;
        double cs, cp, cd;
    } rows[] = {
        {1, 0, 0, 0, {0, 0, 1}, 1, 0, 0},      // p_z · s, lobe toward s
        {1, 0, 0, 0, {0, 0, -1}, -1, 0, 0},
        {0, 0, 1, 0, {0, 0, 1}, -1, 0, 0},     // s · p_z on the far centre
        {1, 0, 1, 0, {0, 0, 1}, -1, 0, 0},     // p_z · p_z
        {1, 1, 1, 1, {0, 0, 1}, 0, 1, 0},      // p_x · p_x
        {1, -1, 1, -1, {0, 0, 1}, 0, 1, 0},
        {1, 1, 1, -1, {0, 0, 1}, 0, 0, 0},
        {1, 1, 1, 1, unit(1, 1, 1), -1 / 3.0, 2 / 3.0, 0},
        {1, 1, 1, -1, unit(1, 1, 1), -1 / 3.0, -1 / 3.0, 0},
        {2, 0, 2, 0, {0, 0, 1}, 1, 0, 0},      // d_z² · d_z²
        {2, 1, 2, 1, {0, 0, 1}, 0, -1, 0},     // d_xz · d_xz
        {2, -2, 2, -2, {0, 0, 1}, 0, 0, 1},    // d_xy · d_xy
        {2, 0, 0, 0, {1, 0, 0}, -0.5, 0, 0},   // d_z² · s along x
        {2, 2, 0, 0, {1, 0, 0}, r3 / 2, 0, 0}, // d_(x²−y²) · s along x
    };
    const int nq[3] = {2, 2, 3};
    const float z1 = 1.45f, z2 = 1.15f, R = 2.7f;
    for (const auto& r : rows) {
        const bool keep = r.l1 >= r.l2;
        const int la = keep ? r.l1 : r.l2, lb = keep ? r.l2 : r.l1;
        const float za = keep ? z1 : z2, zb = keep ? z2 : z1;
        double Sm[3] = {0, 0, 0};
        for (int m = 0; m <= lb; ++m)
            Sm[m] = overs(*f.ctx, nq[la], la, m, za, nq[lb], lb, m, zb, R, 1);
        const double want = r.cs * Sm[0] + r.cp * Sm[1] + r.cd * Sm[2];
        const float got = f.S(nq[r.l1], r.l1, r.m1, z1, nq[r.l2], r.l2, r.m2, z2, r.d, R);
        EXPECT_NEAR(got, want, 1e-6 * (std::fabs(Sm[0]) + std::fabs(Sm[1]) + std::fabs(Sm[2])))
            << r.l1 << ' ' << r.m1 << ' ' << r.l2 << ' ' << r.m2;
    }
}

TEST(Dover, ExchangeFollowsParity) {
    // ∫χ2(r)χ1(r − Rn) = (−1)^(l1+l2) ∫χ1(r)χ2(r − Rn): exact sign flip when
    // the l differ (the same bond-frame numbers are used), rounding-level
    // agreement when they are equal (the exponents trade places).
    Fixture f;
    const auto d = unit(1, 1, 1);
    const struct { int n1, l1, n2, l2; } shells[] = {{3, 2, 2, 1}, {3, 2, 1, 0}, {2, 1, 2, 0},
                                                     {3, 2, 4, 2}, {2, 1, 3, 1}, {2, 0, 1, 0}};
    for (const auto& s : shells)
        for (int m1 = -s.l1; m1 <= s.l1; ++m1)
            for (int m2 = -s.l2; m2 <= s.l2; ++m2) {
                const float a = f.S(s.n1, s.l1, m1, 1.7f, s.n2, s.l2, m2, 1.2f, d, 2.8f);
                const float b = f.S(s.n2, s.l2, m2, 1.2f, s.n1, s.l1, m1, 1.7f, d, 2.8f);
                const float sign = ((s.l1 + s.l2) % 2) ? -1.0f : 1.0f;
                if (s.l1 != s.l2)
                    EXPECT_EQ(b, sign * a);
                else
                    EXPECT_NEAR(b, a, 2e-6 * std::max(std::fabs(a), 1e-2f));
            }
}

TEST(Dover, ThreadsWithOwnContextsAgreeBitwise) {
    // The one-centre table is shared read-only; each thread has its own
    // product blocks.
    Fixture serial;
    auto kk = serial.kk.get();
    auto sweep = [&](OverlapContext& ctx, std::vector<float>& out) {
        const auto d = unit(-0.3, 0.5, 0.81);
        for (int l1 = 0; l1 <= 2; ++l1)
            for (int l2 = 0; l2 <= 2; ++l2)
                for (int m1 = -l1; m1 <= l1; ++m1)
                    for (int m2 = -l2; m2 <= l2; ++m2)
                        for (float R : {1.5f, 3.0f, 6.0f}) {
                            float s = 0;
                            dover(ctx, l1 + 2, l1, m1, 1.7f, l2 + 1, l2, m2, 1.1f, d[0], d[1],
                                  d[2], R, s);
                            out.push_back(s);
                        }
    };
    std::vector<float> ref, a, b;
    sweep(*serial.ctx, ref);
    auto ca = std::make_unique<OverlapContext>(), cb = std::make_unique<OverlapContext>();
    ca->kkik = kk;
    cb->kkik = kk;
    std::thread ta([&] { sweep(*ca, a); }), tb([&] { sweep(*cb, b); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, ref);
    EXPECT_EQ(b, ref);
}

TEST(Dover, ReusedBondOverlapsGiveTheBitsOfAFreshContext) {
    // A context keeps the bond-frame overlaps of recent shell pairs in 256
    // slots. Thousands of pairs that differ in one argument (n, l, exponent,
    // distance by one ulp) share slots; every value of the warm context must
    // equal a cold evaluation, and orders m and directions reuse.
    Fixture warm, cold;
    int reused = 0;
    for (int i = 0; i < 300; ++i) {
        const float R = 2.0f + 0.01f * static_cast<float>(i);
        for (float r : {R, std::nextafter(R, 9.0f)})
            for (float z2 : {1.1f, std::nextafter(1.1f, 2.0f)})
                for (int l2 = 0; l2 <= 2; ++l2)
                    for (int n2 : {l2 + 1, l2 + 2})
                        for (int m2 : {0, l2})
                            for (const auto& d : {unit(-0.3, 0.5, 0.81), unit(0, 0, -1)}) {
                                const float got = warm.S(4, 2, 1, 1.7f, n2, l2, m2, z2, d, r);
                                cold.ctx->recent.fill({});
                                const float want = cold.S(4, 2, 1, 1.7f, n2, l2, m2, z2, d, r);
                                ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                                    << "n2=" << n2 << " l2=" << l2 << " m2=" << m2 << " z2=" << z2 << " R=" << r;
                                ++reused;
                            }
    }
    EXPECT_EQ(reused, 300 * 2 * 2 * 3 * 2 * 2 * 2);
}

TEST(Dover, FOrbitalIsRejectedWithZero) {
    Fixture f;
    recordio::Units io;
    io.capture(6);
    f.ctx->report = &io;
    const auto d = unit(1, 1, 1);
    EXPECT_EQ(f.S(4, 3, 0, 1.5f, 2, 1, 1, 1.2f, d, 2.0f), 0.0f);
    EXPECT_EQ(f.S(2, 0, 0, 1.5f, 5, 3, -2, 1.2f, d, 2.0f), 0.0f);
    const std::string msg = " ***** ERROR ******\n TOO LARGE AGIMUTHAL QUANTUM NUMBER\n";
    EXPECT_EQ(io.captured(6), msg + msg);
}

}  // namespace
}  // namespace kreno::integrals
