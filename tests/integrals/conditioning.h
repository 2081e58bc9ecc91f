// Condition number of the bond-frame sum S = Σ c(x, y)·p^NT·A_x(p)·B_y(t):
// Σ|terms| / |Σ terms|, with exact (double) auxiliary integrals. The sum is
// evaluated in single precision, so its relative error is a small multiple of
// the float unit roundoff times this number; tolerances scale with it.
//
// The coefficients are taken from the product block, which the Amaker test
// checks independently against the one-centre polynomials.
#pragma once

#include <cmath>
#include <memory>

#include "integrals/bondframe.h"
#include "integrals/quadrature.h"

namespace kreno::integrals::testref {

// Float unit roundoff.
inline constexpr double kU = 5.96e-8;

inline double sum_condition(const Kkik& kk, int na, int la, float za, int nb, int lb, float zb,
                            float R, int m) {
    static thread_local auto pb = std::make_unique<ProductBlocks>();
    amaker(kk, *pb, na, nb, la, lb, m, 1);
    const int NT = na + nb + 1;
    const double P = 0.5 * R * (double(za) + zb);
    const double T = (double(za) - zb) * R * 0.5;
    double s = 0, sabs = 0;
    for (int i = 1; i <= NT; ++i)
        for (int j = 1; j <= NT; ++j) {
            const int c = pb->IPROD(j + (i - 1) * NT);
            if (c == 0) continue;
            const double t = c * std::pow(P, NT) * a_integral(j - 1, P) * b_integral(i - 1, T);
            s += t;
            sabs += std::fabs(t);
        }
    return sabs / std::fabs(s);
}

}  // namespace kreno::integrals::testref
