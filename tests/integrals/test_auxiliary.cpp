// Factorials, binomials, integer powers and the A/B auxiliary integrals,
// against closed forms and double-precision quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "integrals/auxiliary.h"
#include "integrals/quadrature.h"

namespace kreno::integrals {
namespace {

TEST(Combinatorics, FactorialsAndBinomials) {
    double f = 1;
    for (int n = 0; n <= 12; ++n) {
        if (n > 0) f *= n;
        EXPECT_EQ(fact(n), static_cast<float>(f)) << n;  // exact through 12!
    }
    const struct { int n; float v; } dfact[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 15},
                                                {7, 105}, {8, 384}, {13, 135135}};
    for (auto c : dfact) EXPECT_EQ(ffact(c.n), c.v) << c.n;
    // Past 2^24 the double factorial is the step-by-step rounded float product.
    for (int n = 2; n <= 30; ++n) {
        volatile float acc = 1.0f;
        for (int i = (n % 2) ? 1 : 2; i <= n; i += 2) acc = acc * static_cast<float>(i);
        EXPECT_EQ(ffact(n), acc) << n;
    }

    // kc(N, K) = C(N−1, K−1): the table for N ≤ 10, the product beyond.
    for (int N = 1; N <= 13; ++N) {
        double c = 1;
        for (int K = 1; K <= N; ++K) {
            if (K > 1) c = c * (N - K + 1) / (K - 1);
            EXPECT_EQ(kc(N, K), static_cast<int>(std::lround(c))) << N << ' ' << K;
        }
    }
    EXPECT_EQ(kc(11, 6), 252);
}

TEST(IntegerPower, BinaryPoweringAndReciprocal) {
    EXPECT_EQ(ipow(0.0f, 0), 1.0f);
    EXPECT_EQ(ipow(-1.0f, 3), -1.0f);
    EXPECT_EQ(ipow(2.0f, 10), 1024.0f);
    EXPECT_EQ(ipow(2.0f, -3), 0.125f);
    // The rounding follows the squaring chain x, x², x⁴, x⁸ with products taken
    // as the bits of n come up, not a left-to-right product.
    for (float x : {1.1f, 0.7310585f, 3.3333333f, 1.0000001f}) {
        const float x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
        EXPECT_EQ(ipow(x, 5), x * x4);
        EXPECT_EQ(ipow(x, 6), x2 * x4);
        EXPECT_EQ(ipow(x, 13), (x * x4) * x8);
        EXPECT_EQ(ipow(x, -13), 1.0f / ((x * x4) * x8));  // reciprocal taken last
        for (int n = -12; n <= 13; ++n)
            EXPECT_NEAR(ipow(x, n), std::pow(double(x), n), 8e-7 * std::pow(double(x), n));
    }
}

using testref::a_integral;
using testref::b_integral;

TEST(Famake, ScaledAIntegrals) {
    AuxVec AK;
    famake(2.0f, 3, 3, AK, nullptr);
    const double e2 = std::exp(-2.0);
    EXPECT_NEAR(AK(1), 4 * e2, 2e-7 * 4 * e2);
    EXPECT_NEAR(AK(2), 6 * e2, 2e-7 * 6 * e2);
    EXPECT_NEAR(AK(3), 10 * e2, 2e-7 * 10 * e2);

    double worst = 0;
    for (float P : {0.05f, 0.4f, 1.0f, 2.7f, 6.0f, 11.0f, 25.0f})
        for (int N = 2; N <= MXAUX; ++N) {
            famake(P, N, N, AK, nullptr);
            for (int k = 0; k < N; ++k) {
                const double ref = std::pow(double(P), N) * a_integral(k, P);
                worst = std::max(worst, std::fabs(AK(k + 1) - ref) / ref);
            }
        }
    EXPECT_LT(worst, 3e-6);
}

TEST(Famake, ZeroArgumentLimitAndGuard) {
    AuxVec AK;
    famake(0.0f, 5, 5, AK, nullptr);
    const float want[5] = {0, 0, 0, 0, 24};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(AK(i), want[i - 1]);
    // P^N·A_k(P) → (N−1)! continuously: just above the threshold it is close.
    famake(1e-5f, 5, 5, AK, nullptr);
    EXPECT_NEAR(AK(5), 24.0f, 1e-3);

    // K − 1 > N has an infinite limit: a message, and AK left alone.
    recordio::Units io;
    io.capture(6);
    for (int i = 1; i <= MXAUX; ++i) AK(i) = -7.0f;
    famake(0.0f, 3, 6, AK, &io);
    EXPECT_EQ(io.captured(6), "  PROGRAMM OR DATA MISSED AT FAMAKE\n");
    for (int i = 1; i <= MXAUX; ++i) EXPECT_EQ(AK(i), -7.0f);
}

// Scale of B_k(t) for a relative error that stays meaningful where odd
// orders vanish at t = 0: |B_k| ≤ B_0-like magnitudes of the even neighbour.
double b_scale(int k, double t) { return std::max(std::fabs(b_integral(k, t)), std::fabs(b_integral(k + (k % 2), t))); }

struct BCase {
    float T;
    int N;
    int IFLAG;
};

TEST(Fbmake, ThreeRegimesAgainstQuadrature) {
    std::vector<BCase> cases;
    for (int N : {2, 3, 5, 7, 9, 13}) {
        // closed form where the caller uses it: |T| ≥ N − 1
        for (float T : {float(N - 1), float(N - 1) + 0.37f, float(N + 4)}) {
            cases.push_back({T, N, 0});
            cases.push_back({-T, N, 0});
        }
        // Bessel expansion below it, down to the zero-argument threshold
        for (float T : {1e-5f, 3e-4f, 0.02f, 0.6f, 1.4f, float(N - 1) - 0.01f}) {
            if (std::fabs(T) >= N - 1) continue;
            cases.push_back({T, N, 1});
            cases.push_back({-T, N, 1});
        }
        cases.push_back({0.0f, N, 1});
    }
    double worst[2] = {0, 0};
    for (const auto& c : cases) {
        AuxVec BK;
        fbmake(c.T, c.N, BK, c.IFLAG);
        for (int k = 0; k < c.N; ++k) {
            const double dev = std::fabs(BK(k + 1) - b_integral(k, c.T)) / b_scale(k, c.T);
            worst[c.IFLAG] = std::max(worst[c.IFLAG], dev);
            EXPECT_LT(dev, 1e-6) << "T=" << c.T << " N=" << c.N << " k=" << k;
        }
    }
    RecordProperty("closed_form_max_dev", std::to_string(worst[0]));
    RecordProperty("series_max_dev", std::to_string(worst[1]));
}

TEST(Fbmake, BranchesMeetAtTheSwitch) {
    // The caller switches to the closed form at |T| = N − 1.
    for (int N = 3; N <= MXAUX; ++N) {
        const float T = float(N - 1);
        AuxVec closed, series;
        fbmake(T, N, closed, 0);
        fbmake(T, N, series, 1);
        for (int k = 0; k < N; ++k)
            EXPECT_NEAR(closed(k + 1), series(k + 1), 1e-6 * b_scale(k, T)) << N << ' ' << k;
    }
}

TEST(Fbmake, ZeroArgumentValuesAndSymmetry) {
    AuxVec BK;
    fbmake(0.0f, 6, BK, 1);
    const float want[6] = {2.0f, 0.0f, 2.0f / 3.0f, 0.0f, 2.0f / 5.0f, 0.0f};
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(BK(i), want[i - 1]);

    // B_0 = 2 sinh(T)/T in every branch; B_k(−T) = (−1)^k B_k(T) exactly, as
    // every branch is odd in T step by step.
    for (const BCase c : {BCase{7.5f, 6, 0}, BCase{0.3f, 6, 1}, BCase{4.9f, 13, 1},
                          BCase{2e-5f, 4, 1}, BCase{3e-6f, 5, 1}}) {
        AuxVec plus, minus;
        fbmake(c.T, c.N, plus, c.IFLAG);
        fbmake(-c.T, c.N, minus, c.IFLAG);
        const double b0 = std::fabs(c.T) < 1e-5f ? 2.0 : 2 * std::sinh(double(c.T)) / c.T;
        EXPECT_NEAR(plus(1), b0, 1e-6 * b0);
        for (int k = 0; k < c.N; ++k)
            EXPECT_EQ(minus(k + 1), (k % 2) ? -plus(k + 1) : plus(k + 1)) << c.T << ' ' << k;
    }
}

}  // namespace
}  // namespace kreno::integrals
