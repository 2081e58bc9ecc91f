// One-centre table, product blocks and bond-frame overlaps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "integrals/bondframe.h"
#include "integrals/conditioning.h"
#include "integrals/quadrature.h"
#include "integrals/tables.h"

namespace kreno::integrals {
namespace {

using Fixture = testref::Tables;

// The run of (l, M, n) holds, for k = 0 .. (l − M)/2, the expansion of
// (−1)^k C(2l−2k, l+M) C(l, k) (ξ+η)^p (1+ξη)^q with p = n − l + 2k and
// q = l − M − 2k: (p + 1)(q + 1) binomial products. Runs follow one another
// l by l, M from l down to −l, n from l to 6. The offsets below are those
// run lengths added up by hand:
//   l = 0 (M = 0, q = 0): n + 1 for n = 0..6, 28 entries, 1..28;
//   l = 1, M = 1 (q = 0): n for n = 1..6, 21 entries, 29..49;
//   l = 1, M = 0 (q = 1): 2n for n = 1..6; n = 1 at 50, so n = 2 at 52,
//     its run 2·C(1,a)C(1,b) = 2, 2, 2, 2;
//   then n = 3..6 take 6 + 8 + 10 + 12 = 36 (56..91);
//   l = 1, M = −1, n = 1: k = 0 (p = 0, q = 2) and k = 1 (p = 2, q = 0),
//     3 + 3 entries, 92..97, so n = 2 starts at 98: k = 0 gives
//     C(1,a)C(2,b) = 1 2 1 1 2 1, k = 1 gives −C(3,a) = −1 −3 −3 −1.
TEST(Makedn, IndexAndRuns) {
    Fixture f;
    const Kkik& k = *f.kk;
    EXPECT_EQ(k.INDX(1, 1, 1), 1);
    EXPECT_EQ(k.ICOEF(1), 1);
    EXPECT_EQ(k.INDX(1, 1, 2), 2);
    EXPECT_EQ(k.ICOEF(2), 1);
    EXPECT_EQ(k.ICOEF(3), 1);
    EXPECT_EQ(k.INDX(2, 1, 2), 29);  // l = 1, M = 1, n = 1: after l = 0's 28
    // l = 1, M = 0, n = 2
    EXPECT_EQ(k.INDX(2, 2, 3), 52);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(k.ICOEF(52 + i), 2);
    // l = 1, M = −1, n = 2
    ASSERT_EQ(k.INDX(2, 3, 3), 98);
    const int run[10] = {1, 2, 1, 1, 2, 1, -1, -3, -3, -1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(k.ICOEF(98 + i), run[i]) << i;
    // The last run (l = 3, M = −3, n = 6) ends well inside ICOEF.
    int last = k.INDX(4, 7, 7);
    EXPECT_GT(last, 1);
    EXPECT_LT(last + 100, 1500);
}

// Σ_k (−1)^k C(l,k) C(2l−2k, l+M) (ξ+η)^(n−l+2k) (1+ξη)^(l−M−2k)
double one_centre(int n, int l, int M, double xi, double eta) {
    auto C = [](int a, int b) {
        if (b < 0 || b > a) return 0.0;
        double c = 1;
        for (int i = 1; i <= b; ++i) c = c * (a - b + i) / i;
        return c;
    };
    double s = 0;
    for (int k = 0; 2 * k <= l - M; ++k)
        s += ((k % 2) ? -1 : 1) * C(l, k) * C(2 * l - 2 * k, l + M) *
             std::pow(xi + eta, n - l + 2 * k) * std::pow(1 + xi * eta, l - M - 2 * k);
    return s;
}

TEST(Amaker, BlockIsProductOfOneCentrePolynomials) {
    Fixture f;
    auto& B = f.ctx->blocks;
    // 1s–1s: +ξ² − η² and nothing else.
    amaker(*f.kk, B, 1, 1, 0, 0, 0, 1);
    int nonzero = 0;
    for (int i = 1; i <= 9; ++i) nonzero += B.IPROD(i) != 0;
    EXPECT_EQ(nonzero, 2);
    EXPECT_EQ(B.IPROD(3), 1);   // ξ²
    EXPECT_EQ(B.IPROD(7), -1);  // η²

    // Every pair up to l = 3, n = 6: the block evaluated at a few points equals
    // P_a(ξ, η)·P_b(ξ, −η), b with order −M reflected to the other centre.
    const double pts[3][2] = {{1.3, 0.4}, {2.7, -0.8}, {1.05, 0.93}};
    for (int la = 0; la <= 3; ++la)
        for (int lb = 0; lb <= 3; ++lb)
            for (int M = 0; M <= std::min(la, lb); ++M)
                for (int na : {la + 1, 6})
                    for (int nb : {lb + 1, 5}) {
                        amaker(*f.kk, B, na, nb, la, lb, M, 1);
                        const int NT = na + nb + 1;
                        for (const auto& p : pts) {
                            double s = 0;
                            for (int y = 0; y < NT; ++y)
                                for (int x = 0; x < NT; ++x)
                                    s += B.IPROD(x + 1 + y * NT) * std::pow(p[0], x) *
                                         std::pow(p[1], y);
                            const double want = one_centre(na, la, M, p[0], p[1]) *
                                                one_centre(nb, lb, -M, p[0], -p[1]);
                            EXPECT_NEAR(s, want, 1e-12 * std::max(1.0, std::fabs(want)))
                                << na << la << nb << lb << M;
                        }
                    }
}

struct BondCase {
    int na, la, nb, lb;
    float za, zb, R;
};

// Bond-frame overlaps against quadrature: b's polar axis points back to a, so
// its order-m function is the crystal one reflected in z, a factor (−1)^(lb+m)
// against the crystal-frame overlap along +z. The single-precision sum loses
// about u·cond relative where its terms cancel (high n, closed-form B).
TEST(Overs, AgainstQuadratureAllRegimes) {
    Fixture f;
    const BondCase cases[] = {
        {1, 0, 1, 0, 1.0f, 1.0f, 2.0f},    {2, 1, 1, 0, 1.6f, 1.2f, 2.4f},
        {2, 1, 2, 1, 1.6f, 1.6f, 2.8f},    {3, 1, 2, 0, 5.0f, 0.7f, 3.0f},   // |T| > NT−1
        {3, 1, 2, 0, 5.0f, 4.0f, 3.0f},    {3, 2, 3, 2, 2.1f, 1.7f, 3.3f},
        {4, 2, 2, 1, 1.2f, 2.9f, 2.5f},    {3, 2, 4, 2, 6.0f, 1.1f, 4.7f},   // closed form
        {6, 0, 5, 2, 1.9f, 2.0f, 4.0f},    {4, 1, 3, 2, 1.3f, 1.3f, 0.4f},
    };
    double worst = 0;
    for (const auto& c : cases) {
        const auto ref = testref::overlap_block({c.na, c.la, c.za}, {c.nb, c.lb, c.zb},
                                                {0, 0, 1}, c.R);
        for (int m = 0; m <= std::min(c.la, c.lb); ++m) {
            const float s = overs(*f.ctx, c.na, c.la, m, c.za, c.nb, c.lb, m, c.zb, c.R, 1);
            const double want = (((c.lb + m) % 2) ? -1 : 1) * ref.s[c.la + m][c.lb + m];
            const double dev = std::fabs(s - want) / std::fabs(want);
            const double cond = testref::sum_condition(*f.kk, c.na, c.la, c.za, c.nb, c.lb,
                                                       c.zb, c.R, m);
            worst = std::max(worst, dev / (testref::kU * cond));
            EXPECT_LT(dev, 2e-6 + 2 * testref::kU * cond)
                << c.na << c.la << c.nb << c.lb << " m=" << m << " cond " << cond;
        }
    }
    RecordProperty("overs_max_dev_in_u_cond", std::to_string(worst));
}

// Where single precision runs out: e^(−P) leaves the normal range at P = 87
// (and is 0 beyond 103.9), e^|T| overflows beyond |T| = 88.7, and ζ^n of a
// tiny exponent underflows. Each limit is approached from both sides; the
// result stays finite and matches the quadrature, and a true value below the
// normal single-precision range comes out as 0.
TEST(Overs, ExtremeExponentsOnBothSidesOfTheLimits) {
    Fixture f;
    struct Case {
        int na, la, nb, lb;
        float za, zb, R;
        const char* side;
    };
    const Case cases[] = {
        {2, 0, 2, 0, 14.0f, 1.0f, 11.5f, "P = 86.3, below the A limit"},
        {2, 0, 2, 0, 14.0f, 1.0f, 11.7f, "P = 87.8, above it"},
        {2, 1, 2, 1, 14.0f, 1.0f, 11.7f, "p-p above it"},
        {2, 0, 2, 0, 60.0f, 1.625f, 2.8f, "|T| = 81.7, below the B overflow"},
        {2, 0, 2, 0, 60.0f, 1.625f, 3.2f, "|T| = 93.4, above it"},
        {3, 2, 2, 1, 60.0f, 1.625f, 3.2f, "d-p above it"},
        {2, 0, 2, 0, 60.0f, 1.625f, 12.0f, "P = 370, e^(-P) is 0"},
        {2, 0, 2, 0, 1e-10f, 1.625f, 3.0f, "tiny exponent, n = 2: in range"},
        {4, 0, 2, 0, 1e-10f, 1.625f, 3.0f, "tiny exponent, n = 4: zeta^n underflows"},
        {2, 0, 2, 0, 1e-10f, 1e-10f, 3.0f, "two tiny exponents: 0/0 in single precision"},
        {2, 1, 2, 1, 1e-10f, 1e-10f, 3.0f, "two tiny p exponents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        const auto ref = testref::overlap_block({c.na, c.la, c.za}, {c.nb, c.lb, c.zb}, {0, 0, 1}, c.R);
        for (int m = 0; m <= std::min(c.la, c.lb); ++m) {
            const float s = overs(*f.ctx, c.na, c.la, m, c.za, c.nb, c.lb, m, c.zb, c.R, 1);
            const double want = (((c.lb + m) % 2) ? -1 : 1) * ref.s[c.la + m][c.lb + m];
            ASSERT_TRUE(std::isfinite(s)) << "m=" << m;
            if (std::fabs(want) < 1.2e-38) {
                EXPECT_EQ(s, 0.0f) << "m=" << m << " want " << want;
            } else {
                EXPECT_NEAR(s, want, 2e-5 * std::fabs(want)) << "m=" << m;
            }
        }
    }
}

TEST(Overs, OrderMismatchOneCentreAndSlots) {
    Fixture f;
    OverlapContext& ctx = *f.ctx;
    EXPECT_EQ(overs(ctx, 2, 1, 1, 1.5f, 2, 1, 0, 1.2f, 2.0f, 1), 0.0f);

    // R → 0 with equal n, l: (−1)^l (2√(ζaζb)/(ζa+ζb))^(2n+1).
    for (int l = 0; l <= 2; ++l) {
        const float za = 1.7f, zb = 0.9f;
        const double want = (l % 2 ? -1 : 1) *
                            std::pow(2 * std::sqrt(double(za) * zb) / (za + zb), 2 * (l + 2) + 1);
        EXPECT_NEAR(overs(ctx, l + 2, l, 0, za, l + 2, l, 0, zb, 0.0f, 1), want, 1e-6);
    }

    // A block built in slot 2 sits after slot 1; negative slots reuse them.
    const float a = overs(ctx, 3, 2, 1, 1.9f, 2, 1, 1, 1.3f, 2.6f, 1);
    const float b = overs(ctx, 1, 0, 0, 1.2f, 2, 1, 0, 1.6f, 2.6f, 2);
    EXPECT_EQ(ctx.blocks.ISTRT(2), 36);
    EXPECT_EQ(overs(ctx, 3, 2, 1, 1.9f, 2, 1, 1, 1.3f, 2.6f, -1), a);
    EXPECT_EQ(overs(ctx, 1, 0, 0, 1.2f, 2, 1, 0, 1.6f, 2.6f, -2), b);
}

}  // namespace
}  // namespace kreno::integrals
