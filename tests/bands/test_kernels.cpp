#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bands/kernels.h"

namespace kreno::bands {
namespace {

using kernels::cplx;
using kernels::Isa;

std::vector<cplx> random_matrix(int ld, int cols, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<cplx> m(static_cast<std::size_t>(ld) * cols);
    for (cplx& z : m) z = {u(rng), u(rng)};
    return m;
}

// Rows 0..N-1 of columns c0..c1-1 bit for bit.
::testing::AssertionResult same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b, int ld, int N, int c0,
                                     int c1) {
    for (int c = c0; c < c1; ++c)
        for (int r = 0; r < N; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * ld;
            if (std::memcmp(&a[at], &b[at], sizeof(cplx)) != 0)
                return ::testing::AssertionFailure() << "element (" << r << ", " << c << "): " << a[at] << " against "
                                                     << b[at];
        }
    return ::testing::AssertionSuccess();
}

// The vector kernels against their scalar forms. Every element is its own
// sum in the order the scalar form takes, so the bits must agree on every
// instruction set the machine has, at every order: the sizes leave every
// remainder of the register blocks (rows and columns in fours and eights),
// and a column range not starting at 0 is what a second thread gets.
TEST(Kernels, EveryVectorPathGivesTheScalarBits) {
    std::mt19937_64 rng(7);
    for (const Isa isa : {Isa::avx2, Isa::avx512}) {
        if (isa > kernels::best_isa()) continue;
        for (const int N : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 37, 45, 128, 130, 200}) {
            const int ld = N + 3;
            SCOPED_TRACE("isa " + std::to_string(static_cast<int>(isa)) + ", N = " + std::to_string(N));
            const std::vector<cplx> X = random_matrix(ld, N, rng), Y = random_matrix(ld, N, rng);
            for (const auto& [c0, c1] : {std::pair{0, N}, std::pair{N / 3, N}}) {
                std::vector<cplx> want(X.size()), got(X.size());
                kernels::times(X.data(), Y.data(), want.data(), ld, N, c0, c1, Isa::scalar);
                kernels::times(X.data(), Y.data(), got.data(), ld, N, c0, c1, isa);
                EXPECT_TRUE(same_bits(got, want, ld, N, c0, c1)) << "X Y, columns from " << c0;
                // The upper triangle alone: each column's rows up to its
                // diagonal, on this set and the scalar one.
                for (const Isa upper_isa : {Isa::scalar, isa}) {
                    std::vector<cplx> tri(X.size());
                    kernels::times_upper(X.data(), Y.data(), tri.data(), ld, N, c0, c1, upper_isa);
                    for (int c = c0; c < c1; ++c)
                        EXPECT_TRUE(same_bits(tri, want, ld, c + 1, c, c + 1))
                            << "upper X Y, column " << c << ", isa " << static_cast<int>(upper_isa);
                }
                kernels::xh_times(X.data(), Y.data(), want.data(), ld, N, c0, c1, Isa::scalar);
                kernels::xh_times(X.data(), Y.data(), got.data(), ld, N, c0, c1, isa);
                EXPECT_TRUE(same_bits(got, want, ld, N, c0, c1)) << "X^H Y, columns from " << c0;

                std::vector<cplx> tw(static_cast<std::size_t>(N)), tg(tw.size()), scratch(X.size());
                kernels::quad_forms(X.data(), Y.data(), ld, N, c0, c1, tw.data(), scratch.data(), Isa::scalar);
                kernels::quad_forms(X.data(), Y.data(), ld, N, c0, c1, tg.data(), scratch.data(), isa);
                EXPECT_TRUE(same_bits(tg, tw, N, c1 - c0, 0, 1)) << "quadratic forms, columns from " << c0;
            }
            // One step of the reduction at every k: the trailing block's
            // order N - k takes every remainder of the column passes and of
            // the rows below their corners.
            std::vector<double> d(static_cast<std::size_t>(N) + 1);
            std::uniform_real_distribution<double> ud(-2, 2);
            for (double& x : d) x = ud(rng);
            for (int k = 1; k < N; ++k) {
                std::vector<cplx> want(static_cast<std::size_t>(N), cplx(9, 9)), got = want;
                kernels::hemv_lower(X.data(), ld, N, k, d.data(), 0.7, reinterpret_cast<double*>(want.data()),
                                    Isa::scalar);
                kernels::hemv_lower(X.data(), ld, N, k, d.data(), 0.7, reinterpret_cast<double*>(got.data()), isa);
                EXPECT_TRUE(same_bits(got, want, N, N, 0, 1)) << "p = h B u, k = " << k;
            }
            if (N >= 3) {  // reflections stored below the diagonal, 1/h from e and the phases
                std::vector<double> e(static_cast<std::size_t>(N) + 1);
                std::uniform_real_distribution<double> u(-1.5, -0.5);
                for (double& x : e) x = u(rng);
                std::vector<cplx> want = Y, got = Y;
                kernels::reflect_back(X.data(), N, ld, e.data(), want.data(), 0, N, Isa::scalar);
                kernels::reflect_back(X.data(), N, ld, e.data(), got.data(), 0, N, isa);
                EXPECT_TRUE(same_bits(got, want, ld, N, 0, N)) << "reflections";
            }
        }
    }
}

}  // namespace
}  // namespace kreno::bands
