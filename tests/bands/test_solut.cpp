// The generalised eigenproblem H C = S C E, checked against closed forms and
// LAPACK's zhegv. X = U L^(-1/2) carries single-precision factors, so energies,
// residuals and S-orthonormality hold to single precision (about 1e-7
// relative), not to double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bands/deigch.h"
#include "bands/eigen_oracle.h"
#include "bands/literal_reference.h"
#include "bands/solut.h"

namespace kreno::bands {
namespace {

using testing::CM;

struct Result {
    std::vector<double> E;
    CM C;
};

// Loads S and H (order n) into a fresh record and solves.
Result run(On& on, const CM& S, const CM& H, recordio::Units& io) {
    const int n = S.n;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            on.SK(i, j) = S(i, j);
            on.HK(i, j) = H(i, j);
        }
    solut(on, n, io);
    Result r{std::vector<double>(on.EIGVL.data(), on.EIGVL.data() + n), CM(n, n)};
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) r.C(i, j) = on.CMO(i, j);
    return r;
}

TEST(Solut, OrderOne) {
    auto on = std::make_unique<On>();
    recordio::Units io;
    CM S(1, 1), H(1, 1);
    S(1, 1) = cplx(2.0, 0.0);
    H(1, 1) = cplx(-1.0, 0.0);
    Result r = run(*on, S, H, io);
    EXPECT_NEAR(r.E[0], -0.5, 0.5 * 2.4e-7);
    EXPECT_GT(r.C(1, 1).real(), 0.0);
    EXPECT_EQ(r.C(1, 1).imag(), 0.0);
    EXPECT_NEAR(2.0 * std::norm(r.C(1, 1)), 1.0, 2.4e-7);
}

// Two copies of one pair with rows and columns interleaved, like a px/py pair
// on a chain along z: every level is exactly twofold degenerate, in S as well
// as in H. The second copy's H can be shifted to split the pairs.
void interleaved_pair(std::mt19937_64& rng, int half, double split, CM& S, CM& H) {
    const CM s0 = testing::random_hpd(half, half, rng, 0.1);
    const CM h0 = testing::random_hermitian(half, half, rng);
    S = CM(2 * half, 2 * half);
    H = CM(2 * half, 2 * half);
    for (int j = 1; j <= half; ++j)
        for (int i = 1; i <= half; ++i) {
            S(2 * i - 1, 2 * j - 1) = S(2 * i, 2 * j) = s0(i, j);
            H(2 * i - 1, 2 * j - 1) = h0(i, j);
            H(2 * i, 2 * j) = h0(i, j) + (i == j ? split : 0.0);
        }
}

#if KRENO_HAVE_LAPACK
void expect_matches_lapack(const CM& S, const CM& H, const Result& r, const std::string& what) {
    const int n = S.n;
    const std::vector<double> w = testing::lapack_generalised(H, S);
    const double rho = std::max(std::fabs(w.front()), std::fabs(w.back()));
    for (int i = 1; i <= n; ++i) {
        // Congruence by the single-precision factors moves each energy by at
        // most about two single-precision units of itself.
        EXPECT_NEAR(r.E[i - 1], w[i - 1], 2.5e-7 * std::fabs(w[i - 1]) + 1e-12 * rho) << what << " i=" << i;
        if (i > 1) {
            EXPECT_LE(r.E[i - 2], r.E[i - 1]) << what;
        }
    }
    EXPECT_LT(testing::residual(H, &S, r.C, r.E.data(), n), 1e-6) << what;
    EXPECT_LT(testing::orthonormality_error(r.C, n, &S), 1e-6) << what;
}

TEST(Solut, MatchesLapackOnRandomPairs) {
    auto on = std::make_unique<On>();
    recordio::Units io;
    std::mt19937_64 rng(99);
    for (int n : {1, 2, 3, 10, 200}) {
        const CM S = testing::random_hpd(n, n, rng);
        const CM H = testing::random_hermitian(n, n, rng);
        const Result r = run(*on, S, H, io);
        expect_matches_lapack(S, H, r, "n=" + std::to_string(n));
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) ASSERT_EQ(on->SK(i, j), S(i, j));  // S left intact
    }
}

TEST(Solut, DegenerateAndNearlyDegenerateLevels) {
    auto on = std::make_unique<On>();
    recordio::Units io;
    std::mt19937_64 rng(17);
    for (int half : {3, 40}) {
        for (double split : {0.0, DBL_EPSILON, 1e-13}) {
            CM S(1, 1), H(1, 1);
            interleaved_pair(rng, half, split, S, H);
            const Result r = run(*on, S, H, io);
            expect_matches_lapack(S, H, r,
                                  "half=" + std::to_string(half) + " split=" + std::to_string(split));
        }
    }
}
#endif

// The solvers reorganise their loops (column sweeps, blocked products,
// speculative Sturm counts) without changing the order of any sum: results
// must equal the textbook loop order bit for bit.
TEST(Solut, BitIdenticalToTheTextbookLoopOrder) {
    auto on = std::make_unique<On>();
    auto ref = std::make_unique<On>();
    recordio::Units io;
    // Every instruction set this processor has, on one and on two threads.
    std::vector<kernels::Exec> execs;
    for (kernels::Isa isa : {kernels::Isa::scalar, kernels::Isa::avx2, kernels::Isa::avx512})
        if (isa <= kernels::best_isa())
            for (int threads : {1, 2}) execs.push_back({isa, threads});
    std::mt19937_64 rng(23);
    for (int n : {2, 3, 4, 5, 6, 9, 37, 45, 64}) {
        CM S(1, 1), H(1, 1);
        if (n == 64) {
            interleaved_pair(rng, n / 2, 0.0, S, H);
        } else {
            S = testing::random_hpd(n, n, rng);
            H = testing::random_hermitian(n, n, rng);
        }
        if (n == 9) {
            // Blocks of orders 1, 3, 1 and 4 with nothing between them: the
            // reductions meet columns that are zero below the diagonal (no
            // reflection) first, after a reflection and before the last step.
            const auto block = [](int i) { return i <= 1 ? 0 : i <= 4 ? 1 : i <= 5 ? 2 : 3; };
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i)
                    if (block(i) != block(j)) S(i, j) = H(i, j) = cplx(0.0, 0.0);
        }
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                ref->SK(i, j) = S(i, j);
                ref->HK(i, j) = H(i, j);
            }
        reference::solut(*ref, n);
        for (const kernels::Exec& exec : execs) {
            const std::string what = "n=" + std::to_string(n) +
                                     " isa=" + std::to_string(static_cast<int>(exec.isa)) +
                                     " threads=" + std::to_string(exec.threads);
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) {
                    on->SK(i, j) = S(i, j);
                    on->HK(i, j) = H(i, j);
                }
            // Energies alone (no vectors) are the same bits.
            solut(*on, n, io, exec, false);
            EXPECT_EQ(std::memcmp(on->EIGVL.data(), ref->EIGVL.data(), sizeof(double) * n), 0) << what << " energies only";
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) {
                    on->SK(i, j) = S(i, j);
                    on->HK(i, j) = H(i, j);
                }
            solut(*on, n, io, exec);
            EXPECT_EQ(std::memcmp(on->EIGVL.data(), ref->EIGVL.data(), sizeof(double) * n), 0) << what;
            for (int j = 1; j <= n; ++j)
                EXPECT_EQ(std::memcmp(on->CMO.col(j) + 1, ref->CMO.col(j) + 1, sizeof(cplx) * n), 0)
                    << what << " column " << j;

            // The solver alone, for the largest eigenvalues too.
            for (int NE : {-n, n / 2 + 1}) {
                std::vector<cplx> a(H.a), b(H.a), va(H.a.size()), vb(H.a.size());
                std::vector<double> wa(7 * n), wb(7 * n), ea(n), eb(n);
                std::vector<int> ia(n), ib(n);
                double eps = 0;
                deigch(a.data(), n, n, NE, NE, eps, wa.data(), ia.data(), ea.data(), va.data(), io, exec);
                reference::deigch(b.data(), n, n, NE, NE, 0.0, wb.data(), ib.data(), eb.data(), vb.data());
                const int k = std::abs(NE);
                EXPECT_EQ(std::memcmp(ea.data(), eb.data(), sizeof(double) * k), 0) << what << " NE=" << NE;
                EXPECT_EQ(std::memcmp(va.data(), vb.data(), sizeof(cplx) * n * k), 0) << what << " NE=" << NE;
                EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(cplx) * n * n), 0) << what << " NE=" << NE;
            }
        }
    }
}

// Each vector path on its own, so that the run says which ones this
// processor exercised: a path it lacks is a skip with its reason, not a
// silent pass.
class SolutPath : public ::testing::TestWithParam<kernels::Isa> {};
TEST_P(SolutPath, SameBitsAsTheScalarPath) {
    const kernels::Isa isa = GetParam();
    if (isa > kernels::best_isa()) GTEST_SKIP() << "this processor lacks the instruction set";
    auto on = std::make_unique<On>(), ref = std::make_unique<On>();
    recordio::Units io;
    std::mt19937_64 rng(31);
    for (int n : {7, 45}) {
        const CM S = testing::random_hpd(n, n, rng), H = testing::random_hermitian(n, n, rng);
        for (On* r : {on.get(), ref.get()})
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) {
                    r->SK(i, j) = S(i, j);
                    r->HK(i, j) = H(i, j);
                }
        solut(*ref, n, io, kernels::Exec{kernels::Isa::scalar, 1});
        solut(*on, n, io, kernels::Exec{isa, 2});
        EXPECT_EQ(std::memcmp(on->EIGVL.data(), ref->EIGVL.data(), sizeof(double) * n), 0) << n;
        for (int j = 1; j <= n; ++j)
            EXPECT_EQ(std::memcmp(on->CMO.col(j) + 1, ref->CMO.col(j) + 1, sizeof(cplx) * n), 0) << n << " column " << j;
    }
}
INSTANTIATE_TEST_SUITE_P(Isa, SolutPath, ::testing::Values(kernels::Isa::avx2, kernels::Isa::avx512),
                         [](const auto& info) { return info.param == kernels::Isa::avx2 ? "avx2" : "avx512"; });

TEST(Solut, RealPairGivesRealCoefficients) {
    auto on = std::make_unique<On>();
    recordio::Units io;
    std::mt19937_64 rng(4);
    CM S = testing::random_hpd(6, 6, rng), H = testing::random_hermitian(6, 6, rng);
    for (CM* m : {&S, &H})
        for (auto& z : m->a) z = cplx(z.real(), 0.0);
    const Result r = run(*on, S, H, io);
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(r.C(i, j).imag(), 0.0);
    EXPECT_LT(testing::residual(H, &S, r.C, r.E.data(), 6), 1e-6);
}

TEST(Solut, OverlapNotPositiveDefiniteEndsTheRunWithStatus3) {
    auto on = std::make_unique<On>();
    recordio::Units io;
    io.capture(6);
    CM S(3, 3), H(3, 3);
    // Eigenvalues 1 +- 1.2 and 1: one negative.
    for (int i = 1; i <= 3; ++i) S(i, i) = 1.0;
    S(3, 1) = cplx(0.0, 1.2);
    S(1, 3) = cplx(0.0, -1.2);
    try {
        run(*on, S, H, io);
        FAIL() << "no stop";
    } catch (const StopRun& stop) {
        EXPECT_EQ(stop.status, 3);
    }
    EXPECT_EQ(io.captured(6), "\n ***** ERROR *****\n EIGVL OF S.LE.0 IN DIM=  3\n");
}

TEST(Solut, OrderZeroOnlyReportsTheSolverDiagnosticTwice) {
    auto on = std::make_unique<On>();
    recordio::Units io;
    io.capture(6);
    solut(*on, 0, io);
    const std::string line =
        "0(SUBR. DEIGCH) N=    0,NE=    0  N SHOULD BE GREATER THAN ZERO AND NE SHOULD BE NON-ZERO. "
        "RETURN WITH NO CALCULATION.  \n";
    EXPECT_EQ(io.captured(6), line + line);
}

}  // namespace
}  // namespace kreno::bands
