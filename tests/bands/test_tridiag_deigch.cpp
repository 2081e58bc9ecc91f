// Tridiagonal stages and the complex Hermitian eigensolver, checked against
// closed forms and LAPACK's zheev.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bands/deigch.h"
#include "bands/tridiag.h"
#include "bands/eigen_oracle.h"
#include "bands/literal_reference.h"

namespace kreno::bands {
namespace {

using testing::CM;

// Runs deigch on a copy of a; returns E and V (V has leading dimension a.ld).
struct Solution {
    std::vector<double> E;
    CM V;
};
Solution solve(const CM& a, int NE, int NV, double EPS = 0.0) {
    CM work = a;
    const int N1 = a.ld;
    std::vector<double> WK(static_cast<std::size_t>(N1) * 7);
    std::vector<int> IWK(N1);
    Solution s{std::vector<double>(std::max(1, std::abs(NE)), NAN), CM(a.n, a.ld)};
    s.V.a.resize(static_cast<std::size_t>(N1) * std::max(1, std::abs(NV)));
    recordio::Units io;
    io.capture(6);
    deigch(work.data(), a.n, N1, NE, NV, EPS, WK.data(), IWK.data(), s.E.data(), s.V.data(), io);
    EXPECT_EQ(io.captured(6), "");
    return s;
}

// Tridiagonal d, e into a work array of leading dimension n.
std::vector<double> tridiag_work(const std::vector<double>& d, const std::vector<double>& e) {
    const std::size_t n = d.size();
    std::vector<double> wk(n * 7);
    for (std::size_t i = 0; i < n; ++i) wk[i] = d[i];
    for (std::size_t i = 0; i + 1 < n; ++i) wk[n + i] = e[i];
    return wk;
}

TEST(Generator, DrawsFollowTheCongruenceModulo2To32) {
    std::int32_t state = kSeed;
    std::int64_t s = 584287;
    for (int k = 0; k < 4; ++k) {
        s = (s * 48828125) % 4294967296LL;
        if (s < 0) s += 4294967296LL;
        const std::int64_t signed_s = s >= 2147483648LL ? s - 4294967296LL : s;
        const double expected = static_cast<double>(static_cast<float>(signed_s)) / 2147483648.0;
        EXPECT_EQ(draw(state), expected) << "draw " << k;
        EXPECT_EQ(state, signed_s);
        s = signed_s;
        if (k == 0) {
            EXPECT_NEAR(expected, -0.85, 0.01);
        }
    }
}

TEST(TridiagValues, OrderTwoClosedForm) {
    const double h = std::sqrt(1.5);
    struct Case {
        double d1, d2, e1;
        int NE;
        double E1, E2;
    } cases[] = {
        {1, 3, 0, -2, 1, 3},
        {1, 3, 0, 2, 3, 1},
        {1, 3, 0, -1, 1, NAN},
        {1, 3, 0, 1, 3, NAN},
        {1, -1, std::sqrt(0.5), -2, -h, h},
        {1, -1, std::sqrt(0.5), 2, h, -h},
        {0, 0, 0, -2, 0, 0},  // zero matrix: no 0/0
        {0, 0, 0, 2, 0, 0},
        {-2, -2, 1, -2, -3, -1},
    };
    for (const Case& c : cases) {
        auto wk = tridiag_work({c.d1, c.d2}, {c.e1});
        double E[2] = {NAN, NAN};
        tridiag_values(wk.data(), 2, 2, c.NE, 0.0, E);
        EXPECT_NEAR(E[0], c.E1, 1e-15) << c.d1 << " " << c.d2 << " " << c.e1 << " NE=" << c.NE;
        if (std::abs(c.NE) == 2) {
            EXPECT_NEAR(E[1], c.E2, 1e-15);
        }
    }
}

TEST(TridiagValues, OrderTwoNegativeRadicandGivesTheMean) {
    // Equal-looking diagonals with e = 0 whose radicand m*m - det rounds
    // below zero: both eigenvalues are the mean, never NaN.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.1, 10.0);
    int found = 0;
    for (int trial = 0; trial < 100000 && found < 3; ++trial) {
        const double d1 = u(rng), d2 = std::nextafter(d1, 100.0);
        const double m = 0.5 * (d2 + d1);
        if (m * m - d2 * d1 >= 0) continue;
        ++found;
        auto wk = tridiag_work({d1, d2}, {0.0});
        for (int NE : {-2, 2}) {
            double E[2] = {NAN, NAN};
            tridiag_values(wk.data(), 2, 2, NE, 0.0, E);
            EXPECT_EQ(E[0], m);
            EXPECT_EQ(E[1], m);
        }
    }
    EXPECT_GT(found, 0);
}

TEST(TridiagValues, ZeroPivotCountsAndSkipsTheNextIndex) {
    // T = [[0,1,0],[1,5,1],[0,1,0]] has eigenvalues 0 and (5 +- sqrt 33)/2:
    // two are >= 0. At x = 0 the first pivot is exactly zero.
    const double d[] = {0, 0, 5, 0}, c[] = {0, 1, 1};
    EXPECT_EQ(count(d, c, 3, 0.0), 2);
    EXPECT_EQ(count(d, c, 3, 1e-300), 1);
    EXPECT_EQ(count(d, c, 3, -0.4), 3);
}

TEST(TridiagValues, ZeroPivotMidpointsAgreeOnEveryInstructionSet) {
    // T = (0) + [[0,1,0],[1,1,1],[0,1,2]] (e(1) = 0): the first midpoint is
    // exactly 0, a zero pivot followed by 0/0 in plain IEEE arithmetic. The
    // multi-point sweeps must fall back to the skip rule there and reproduce
    // one-halving-at-a-time bisection to the bit.
    const std::vector<double> d{0, 0, 1, 2}, e{0, 1, 1};
    const double s3 = std::sqrt(3.0);
    const double exact[4] = {1 - s3, 0, 1, 1 + s3};
    for (int NE : {-4, 4}) {
        auto wref = tridiag_work(d, e);
        double Eref[4];
        reference::values(wref.data(), 4, 4, NE, 0.0, Eref);
        for (kernels::Isa isa : {kernels::Isa::scalar, kernels::Isa::avx2, kernels::Isa::avx512}) {
            if (isa > kernels::best_isa()) continue;
            auto wk = tridiag_work(d, e);
            double E[4];
            tridiag_values(wk.data(), 4, 4, NE, 0.0, E, isa);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(E[i], Eref[i]) << "NE=" << NE << " isa=" << static_cast<int>(isa);
                EXPECT_NEAR(E[i], NE < 0 ? exact[i] : exact[3 - i], 1e-15);
            }
        }
    }
}

TEST(TridiagValues, FullPrecisionEndsOnTheSameDoublesFromAnyBracket) {
    // With EPS = 0 the values start from brackets around QL estimates; the
    // Sturm count is monotone, so they must end on the very doubles that
    // halving the Gershgorin bracket one midpoint at a time reaches.
    // Families that stress the brackets: random, graded over 30 decades,
    // exact multiplicities from decoupled blocks, integer matrices whose
    // midpoints hit zero pivots, Wilkinson's close pairs, extreme scales.
    std::uint64_t seed = 12345;
    auto uniform = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) * 0x1p-53 * 2 - 1;
    };
    struct Family {
        const char* name;
        std::function<void(int, std::vector<double>&, std::vector<double>&)> make;
    };
    const std::vector<Family> families = {
        {"random", [&](int n, auto& d, auto& e) { for (int i = 0; i < n; ++i) d[i] = uniform(), e[i] = uniform(); }},
        {"graded", [&](int n, auto& d, auto& e) {
             for (int i = 0; i < n; ++i) d[i] = std::pow(10.0, -30.0 * i / n) * (1 + uniform() / 4), e[i] = 0.1 * d[i];
         }},
        {"blocks", [&](int n, auto& d, auto& e) {
             for (int i = 0; i < n; ++i) d[i] = static_cast<double>(i % 3), e[i] = i % 3 == 2 ? 0.0 : 1.0;
         }},
        {"integers", [&](int n, auto& d, auto& e) {
             for (int i = 0; i < n; ++i) d[i] = static_cast<double>((i * 7) % 5) - 2, e[i] = 1.0;
         }},
        {"wilkinson", [&](int n, auto& d, auto& e) {
             for (int i = 0; i < n; ++i) d[i] = std::fabs((n - 1) / 2.0 - i), e[i] = 1.0;
         }},
        {"huge", [&](int n, auto& d, auto& e) { for (int i = 0; i < n; ++i) d[i] = 1e150 * uniform(), e[i] = 1e150 * uniform(); }},
        {"tiny", [&](int n, auto& d, auto& e) { for (int i = 0; i < n; ++i) d[i] = 1e-150 * uniform(), e[i] = 1e-150 * uniform(); }},
        {"zero diagonal", [&](int n, auto& d, auto& e) { for (int i = 0; i < n; ++i) d[i] = 0, e[i] = uniform(); }},
    };
    for (const Family& f : families)
        for (int N : {3, 4, 5, 8, 13, 21, 40, 128})
            for (int NE : {-N, N, -3, 3}) {
                std::vector<double> d(N), e(N);
                f.make(N, d, e);
                e.resize(N - 1);
                std::vector<double> Eref(N);
                auto wref = tridiag_work(d, e);
                reference::values(wref.data(), N, N, NE, 0.0, Eref.data());
                for (kernels::Isa isa : {kernels::Isa::scalar, kernels::Isa::avx2, kernels::Isa::avx512}) {
                    if (isa > kernels::best_isa()) continue;
                    auto wk = tridiag_work(d, e);
                    std::vector<double> E(N, NAN);
                    tridiag_values(wk.data(), N, N, NE, 0.0, E.data(), isa);
                    for (int i = 0; i < std::abs(NE); ++i)
                        ASSERT_EQ(E[i], Eref[i]) << f.name << " N=" << N << " NE=" << NE << " i=" << i
                                                 << " isa=" << static_cast<int>(isa);
                }
            }
}

TEST(TridiagValues, ZeroMatrixAndNonFiniteInputEnd) {
    auto wk = tridiag_work({0, 0, 0, 0}, {0, 0, 0});
    double E[4];
    tridiag_values(wk.data(), 4, 4, -4, 0.0, E);
    for (double x : E) EXPECT_EQ(x, 0.0);

    // A NaN element would keep a full-precision bisection going for ever.
    // Both calls must return (a hang fails the test by its time-out). A NaN
    // leaves values that mean nothing, which is why calc refuses a
    // non-finite S(k) or H(k) before it solves; an infinity comes back as
    // NaN, which the check after the solver catches.
    auto bad = tridiag_work({1, NAN, 2, 3}, {0.5, 0.5, 0.5});
    tridiag_values(bad.data(), 4, 4, -4, 0.0, E);
    auto inf = tridiag_work({1, INFINITY, 2, 3}, {0.5, 0.5, 0.5});
    tridiag_values(inf.data(), 4, 4, 4, 0.0, E);
    for (double x : E) EXPECT_TRUE(std::isnan(x)) << x;
}

TEST(TridiagValues, BisectionGivesTheFreeChainSpectrum) {
    // Eigenvalues of the free chain d = 0, e = 1: 2 cos(j pi/(N+1)).
    const int N = 12;
    auto wk = tridiag_work(std::vector<double>(N, 0.0), std::vector<double>(N - 1, 1.0));
    std::vector<double> E(N);
    tridiag_values(wk.data(), N, N, -N, 0.0, E.data());
    for (int j = 1; j <= N; ++j) EXPECT_NEAR(E[j - 1], -2 * std::cos(j * M_PI / (N + 1)), 1e-15);
    // Only the three largest, descending.
    std::vector<double> top(3);
    tridiag_values(wk.data(), N, N, 3, 0.0, top.data());
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(top[j - 1], 2 * std::cos(j * M_PI / (N + 1)), 1e-15);
}

// Inverse iteration takes several vectors side by side. Each vector must be
// what it is when fewer are asked for (lanes left over, lanes in part
// used), bit for bit, and an eigenvector: residual |T v - E v| small against
// |T| |v|. A cluster of equal diagonal entries with vanishing couplings
// takes the pseudo-random start vectors.
TEST(TridiagVectors, EachVectorIsTheSameHoweverManyAreAsked) {
    struct Case {
        const char* name;
        std::vector<double> d, e;
    };
    const std::vector<Case> cases = {
        {"free chain of 9", std::vector<double>(9, 0.0), std::vector<double>(8, 1.0)},
        {"clusters of 3, 2, 4", {1, 1, 1, 2, 2, 3, 4, 4, 4}, std::vector<double>(8, 1e-300)},
        {"graded order 6", {-3.5, 0.25, 1e-3, 7, -2, 0.5}, {0.75, -1.5, 2e-8, 0.125, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int N = static_cast<int>(c.d.size());
        std::vector<double> E(static_cast<std::size_t>(N));
        auto wk = tridiag_work(c.d, c.e);
        const TridiagBounds b = tridiag_values(wk.data(), N, N, -N, 0.0, E.data());
        std::vector<int> iwk(static_cast<std::size_t>(N));
        auto vectors = [&](int nv) {
            auto w = wk;
            std::vector<cplx> V(static_cast<std::size_t>(N) * N, cplx(NAN, NAN));
            tridiag_vectors(w.data(), N, iwk.data(), N, nv, E.data(), b, V.data());
            return V;
        };
        const std::vector<cplx> all = vectors(N);
        for (int nv = 1; nv < N; ++nv) {
            const std::vector<cplx> some = vectors(nv);
            for (std::size_t k = 0; k < static_cast<std::size_t>(nv) * N; ++k) {
                ASSERT_EQ(std::memcmp(&some[k], &all[k], sizeof(cplx)), 0) << "nv " << nv << " element " << k;
            }
            EXPECT_TRUE(std::isnan(some[static_cast<std::size_t>(nv) * N].real())) << "nv " << nv;
        }
        double norm_t = 0;
        for (int i = 0; i < N; ++i)
            norm_t = std::max(norm_t, std::fabs(c.d[static_cast<std::size_t>(i)]) +
                                          (i > 0 ? std::fabs(c.e[static_cast<std::size_t>(i - 1)]) : 0) +
                                          (i + 1 < N ? std::fabs(c.e[static_cast<std::size_t>(i)]) : 0));
        for (int j = 0; j < N; ++j) {
            const cplx* v = all.data() + static_cast<std::size_t>(j) * N;
            double r = 0, nv = 0;
            for (int i = 0; i < N; ++i) {
                double t = (c.d[static_cast<std::size_t>(i)] - E[static_cast<std::size_t>(j)]) * v[i].real();
                if (i > 0) t += c.e[static_cast<std::size_t>(i - 1)] * v[i - 1].real();
                if (i + 1 < N) t += c.e[static_cast<std::size_t>(i)] * v[i + 1].real();
                r = std::max(r, std::fabs(t));
                nv = std::max(nv, std::fabs(v[i].real()));
            }
            EXPECT_LE(r, 1e-13 * norm_t * nv) << "vector " << j;
        }
    }
}

// --- deigch ---------------------------------------------------------------

TEST(Deigch, ArgumentChecksWriteTheirMessagesAndChangeNothing) {
    const std::string first_tail =
        "  N SHOULD BE GREATER THAN ZERO AND NE SHOULD BE NON-ZERO. RETURN WITH NO CALCULATION.  \n";
    const std::string second_tail =
        " NV,NE,N,N1 SHOULD SATISFY THE FOLLOWING INEQUALITIES, !NV! <= !NE! <= N <= N1 .\n"
        " RETURN WITH NO CALCULATION.\n";
    struct Case {
        int N, N1, NE, NV;
        std::string text;
    } cases[] = {
        {0, 4, -3, 3, "0(SUBR. DEIGCH) N=    0,NE=   -3" + first_tail},
        {3, 4, 0, 0, "0(SUBR. DEIGCH) N=    3,NE=    0" + first_tail},
        {-2, 4, 1, 0, "0(SUBR. DEIGCH) N=   -2,NE=    1" + first_tail},
        {5, 4, -5, 5, "0(SUBR. DEIGCH) NV=    5,NE=   -5,N=    5,N1=    4" + second_tail},
        {3, 4, -4, 1, "0(SUBR. DEIGCH) NV=    1,NE=   -4,N=    3,N1=    4" + second_tail},
        {3, 4, 2, -3, "0(SUBR. DEIGCH) NV=   -3,NE=    2,N=    3,N1=    4" + second_tail},
    };
    for (const Case& c : cases) {
        std::vector<cplx> A(4 * 6, cplx(1.0, 2.0)), V(4 * 6, cplx(7.0, 7.0));
        std::vector<double> WK(4 * 7), E(6, 9.0);
        std::vector<int> IWK(6);
        double EPS = -1;
        recordio::Units io;
        io.capture(6);
        deigch(A.data(), c.N, c.N1, c.NE, c.NV, EPS, WK.data(), IWK.data(), E.data(), V.data(), io);
        EXPECT_EQ(io.captured(6), c.text);
        EXPECT_EQ(EPS, -1.0);
        for (double x : E) EXPECT_EQ(x, 9.0);
        for (cplx z : V) EXPECT_EQ(z, cplx(7.0, 7.0));
        for (cplx z : A) EXPECT_EQ(z, cplx(1.0, 2.0));
    }
}

TEST(Deigch, NegativeEpsBecomesDefaultAndZeroStays) {
    CM a(1, 1);
    a(1, 1) = cplx(2.5, 99.0);  // the imaginary part of the diagonal is not read
    for (auto [in, out] : {std::pair{-1.0, 1e-16}, std::pair{0.0, 0.0}, std::pair{0.3, 0.3}}) {
        CM work = a, V(1, 1);
        double E = 0, WK[7], EPS = in;
        int IWK[1];
        recordio::Units io;
        io.capture(6);
        deigch(work.data(), 1, 1, -1, 1, EPS, WK, IWK, &E, V.data(), io);
        EXPECT_EQ(EPS, out);
        EXPECT_EQ(E, 2.5);
        EXPECT_EQ(V(1, 1), cplx(1.0, 0.0));
    }
}

#if KRENO_HAVE_LAPACK
TEST(Deigch, MatchesLapackOnRandomHermitianMatrices) {
    std::mt19937_64 rng(2024);
    for (int n : {1, 2, 3, 10, 200}) {
        const CM a = testing::random_hermitian(n, n + 3, rng);
        const std::vector<double> w = testing::lapack_eigen(a);
        const double rho = std::max(std::fabs(w.front()), std::fabs(w.back()));
        for (int NE : {-n, n}) {
            Solution s = solve(a, NE, n);
            for (int i = 1; i <= n; ++i) {
                const double ref = NE < 0 ? w[i - 1] : w[n - i];
                EXPECT_NEAR(s.E[i - 1], ref, 1e-12 * rho) << "n=" << n << " NE=" << NE << " i=" << i;
            }
            EXPECT_LT(testing::residual(a, nullptr, s.V, s.E.data(), n), 1e-14) << "n=" << n;
            EXPECT_LT(testing::orthonormality_error(s.V, n, nullptr), 1e-13) << "n=" << n;
        }
    }
}

TEST(Deigch, PartialSetsAndLargestComponentScaling) {
    std::mt19937_64 rng(11);
    const int n = 10;
    const CM a = testing::random_hermitian(n, 12, rng, 3.0);
    const std::vector<double> w = testing::lapack_eigen(a);
    // The three largest, descending, with unit orthogonal vectors.
    Solution top = solve(a, 3, 3);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(top.E[i - 1], w[n - i], 1e-12 * 3 * n);
    EXPECT_LT(testing::residual(a, nullptr, top.V, top.E.data(), 3), 1e-14);
    EXPECT_LT(testing::orthonormality_error(top.V, 3, nullptr), 1e-13);
    // The four smallest, two vectors scaled to a largest component of one.
    Solution low = solve(a, -4, -2);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(low.E[i - 1], w[i - 1], 1e-12 * 3 * n);
    EXPECT_LT(testing::residual(a, nullptr, low.V, low.E.data(), 2), 1e-14);
    // Scaling by the reciprocal of the component of largest |Re| + |Im| makes
    // that component one (the rotation may lift another one's |Re| + |Im|).
    for (int i = 1; i <= 2; ++i) {
        double closest = 1;
        for (int j = 1; j <= n; ++j) closest = std::min(closest, std::abs(low.V(j, i) - 1.0));
        EXPECT_LT(closest, 4 * DBL_EPSILON) << "vector " << i;
    }
}

// Hermitian matrices with degenerate spectra: two copies of one block with
// their rows and columns interleaved (an exact degeneracy of the matrix), and
// Q diag(w) Q^H with repeated w (degenerate up to the rounding of the
// product). The second copy is shifted by delta to split the pairs.
TEST(Deigch, DegenerateAndNearlyDegenerateSpectra) {
    std::mt19937_64 rng(5);
    const int half = 6, n = 2 * half;
    for (int structure = 0; structure < 2; ++structure) {
        for (double rel : {0.0, DBL_EPSILON, 1e-13}) {
            CM a(n, n + 1);
            if (structure == 0) {
                CM b = testing::random_hermitian(half, half, rng);
                for (int j = 1; j <= half; ++j) b(j, j) = cplx(1.5 + 0.4 * b(j, j).real(), 0.0);  // in [1,2)
                for (int j = 1; j <= half; ++j)
                    for (int i = 1; i <= half; ++i) {
                        a(2 * i - 1, 2 * j - 1) = b(i, j);
                        a(2 * i, 2 * j) = b(i, j) + (i == j ? rel * 4.0 : 0.0);
                    }
            } else {
                CM q = testing::random_hermitian(n, n, rng);
                int info = 0, nn = n, lwork = 4 * n;
                std::vector<double> w(n), rwork(3 * n);
                std::vector<cplx> work(lwork);
                zheev_("V", "L", &nn, q.data(), &nn, w.data(), work.data(), &lwork, rwork.data(), &info, 1,
                       1);
                ASSERT_EQ(info, 0);
                const double lam[n] = {-2,          -2,          -2, -0.5, -0.5 + rel * 4, 0.3, 0.3, 1,
                                       1 + rel * 4, 1 + rel * 8, 2,  2};
                for (int j = 1; j <= n; ++j)
                    for (int i = 1; i <= n; ++i) {
                        cplx s = 0;
                        for (int l = 1; l <= n; ++l) s += q(i, l) * lam[l - 1] * std::conj(q(j, l));
                        a(i, j) = s;
                    }
                for (int j = 1; j <= n; ++j) {
                    a(j, j) = cplx(a(j, j).real(), 0.0);
                    for (int i = j + 1; i <= n; ++i) a(j, i) = std::conj(a(i, j));
                }
            }
            const std::vector<double> w = testing::lapack_eigen(a);
            const double rho = std::max(std::fabs(w.front()), std::fabs(w.back()));
            Solution s = solve(a, -n, n);
            for (int i = 1; i <= n; ++i) EXPECT_NEAR(s.E[i - 1], w[i - 1], 1e-12 * rho);
            EXPECT_LT(testing::residual(a, nullptr, s.V, s.E.data(), n), 1e-14)
                << "structure " << structure << " split " << rel;
            EXPECT_LT(testing::orthonormality_error(s.V, n, nullptr), 1e-12)
                << "structure " << structure << " split " << rel;
        }
    }
}
#endif

// Order 2 takes its eigenvalues from the closed formula, which leaves a close
// pair only half its digits; its vectors must still be orthonormal. (An
// equal-spaced two-atom chain at the zone boundary has such an S(k): its
// degenerate bands came out 1 meV apart.)
TEST(Deigch, OrderTwoClosePairsGiveOrthonormalVectors) {
    for (double split : {0.0, 1e-16, 1e-12, 1e-9, 7.5e-8, 1e-6, 1e-5, 1e-3}) {
        for (double c : {0.799411118, -2.5}) {
            CM a(2, 3);
            const cplx off(0.2 * split, 0.45 * split);
            a(1, 1) = c;
            a(2, 2) = c + 0.3 * split;
            a(2, 1) = off;
            a(1, 2) = std::conj(off);
            const CM keep = a;
            Solution s = solve(a, -2, 2);
            EXPECT_LT(testing::orthonormality_error(s.V, 2, nullptr), 1e-12) << "split " << split << " at " << c;
            // the closed formula keeps half the digits of a close pair
            EXPECT_LT(testing::residual(keep, nullptr, s.V, s.E.data(), 2), 1e-8) << "split " << split << " at " << c;
        }
    }
}

TEST(Deigch, IdentityOfOrderThreeUsesRandomStartVectors) {
    CM a(3, 3);
    for (int i = 1; i <= 3; ++i) a(i, i) = 1;
    Solution s = solve(a, -3, 3);
    for (double e : s.E) EXPECT_NEAR(e, 1.0, DBL_EPSILON);
    EXPECT_LT(testing::orthonormality_error(s.V, 3, nullptr), 1e-15);
    // The first vector comes from the all-ones start.
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(s.V(j, 1).real(), 1 / std::sqrt(3.0), 1e-15);

    // Without orthogonalisation the later vectors are the generator's draws,
    // scaled to a largest component of one: not parallel to the first.
    Solution raw = solve(a, -3, -3);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(raw.V(j, 1).real(), 1.0, 1e-15);
    for (int i = 2; i <= 3; ++i) {
        double spread = 0;
        for (int j = 1; j <= 3; ++j) spread = std::max(spread, std::fabs(raw.V(j, i).real() - 1.0));
        EXPECT_GT(spread, 0.01) << "vector " << i;
    }
}

TEST(Deigch, DiagonalAndZeroMatrices) {
    for (int n : {2, 4}) {
        CM a(n, n);
        const double diag[] = {3.0, -1.0, 0.25, 2.0};
        for (int i = 1; i <= n; ++i) a(i, i) = diag[i - 1];
        for (int NE : {-n, n}) {
            Solution s = solve(a, NE, n);
            std::vector<double> sorted(diag, diag + n);
            std::sort(sorted.begin(), sorted.end());
            if (NE > 0) std::reverse(sorted.begin(), sorted.end());
            for (int i = 1; i <= n; ++i) {
                EXPECT_NEAR(s.E[i - 1], sorted[i - 1], 2 * DBL_EPSILON * 3) << "n=" << n << " NE=" << NE;
                // A coordinate vector up to entries of rounding size.
                int big = 0;
                for (int j = 1; j <= n; ++j)
                    if (std::abs(s.V(j, i)) > 0.5) big = j;
                ASSERT_GT(big, 0);
                EXPECT_EQ(diag[big - 1], sorted[i - 1]);
                for (int j = 1; j <= n; ++j)
                    if (j != big) {
                        EXPECT_LT(std::abs(s.V(j, i)), 1e-14);
                    }
            }
        }
    }
    // The zero matrix: every eigenvalue 0 and still an orthonormal set.
    CM z(5, 5);
    Solution s = solve(z, -5, 5);
    for (double e : s.E) EXPECT_EQ(e, 0.0);
    EXPECT_LT(testing::orthonormality_error(s.V, 5, nullptr), 1e-14);
}

TEST(Deigch, RealSymmetricInputGivesRealVectors) {
    std::mt19937_64 rng(3);
    CM a = testing::random_hermitian(7, 7, rng);
    for (auto& z : a.a) z = cplx(z.real(), 0.0);
    for (int j = 1; j <= 7; ++j)
        for (int i = j + 1; i <= 7; ++i) a(j, i) = a(i, j);
    Solution s = solve(a, -7, 7);
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 7; ++j) EXPECT_EQ(s.V(j, i).imag(), 0.0);
    EXPECT_LT(testing::residual(a, nullptr, s.V, s.E.data(), 7), 1e-14);
}

}  // namespace
}  // namespace kreno::bands
