// Simplex weights against exact geometry: the part of a segment, triangle or
// tetrahedron where the interpolated energy lies below E is cut into
// simplices by hand, and the integral of each barycentric coordinate over a
// simplex is its size times the mean of the coordinate at its corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "zone/zone.h"

namespace kreno::tools {
namespace {

using Point = std::array<double, 4>;  // barycentric coordinates
using Piece = std::vector<Point>;     // d + 1 corners

Point vertex(int v) {
    Point p{};
    p[static_cast<std::size_t>(v)] = 1;
    return p;
}
// Where the energy reaches E on the edge from vertex a to vertex b.
Point cut(const double* e, int a, int b, double E) {
    const double t = (E - e[a]) / (e[b] - e[a]);
    Point p{};
    p[static_cast<std::size_t>(a)] = 1 - t;
    p[static_cast<std::size_t>(b)] = t;
    return p;
}

// Size of a piece relative to the whole simplex: |det| of its edge vectors
// in the coordinates λ1..λd.
double size(int d, const Piece& s) {
    double m[3][3]{};
    for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) m[r][c] = s[static_cast<std::size_t>(r + 1)][static_cast<std::size_t>(c + 1)] - s[0][static_cast<std::size_t>(c + 1)];
    if (d == 1) return std::fabs(m[0][0]);
    if (d == 2) return std::fabs(m[0][0] * m[1][1] - m[0][1] * m[1][0]);
    return std::fabs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]));
}

// The pieces below E (corners sorted by energy, all distinct), sign +1, or
// the whole simplex less the pieces above E, sign −1.
struct Cut {
    std::vector<Piece> pieces;
    bool complement = false;
};
Cut below(int d, const double* e, double E) {
    Cut c;
    if (E <= e[0]) return c;
    if (E >= e[d]) {
        Piece all;
        for (int v = 0; v <= d; ++v) all.push_back(vertex(v));
        c.pieces.push_back(all);
        return c;
    }
    if (E < e[1]) {  // the corner at vertex 0
        Piece p{vertex(0)};
        for (int v = 1; v <= d; ++v) p.push_back(cut(e, 0, v, E));
        c.pieces.push_back(p);
        return c;
    }
    if (E >= e[d - 1]) {  // everything but the corner at vertex d
        Piece p{vertex(d)};
        for (int v = 0; v < d; ++v) p.push_back(cut(e, v, d, E));
        c.pieces.push_back(p);
        c.complement = true;
        return c;
    }
    // A tetrahedron with two corners on each side: a prism with ends
    // (0, c02, c03) and (1, c12, c13), in three tetrahedra.
    const Point a0 = vertex(0), a1 = cut(e, 0, 2, E), a2 = cut(e, 0, 3, E);
    const Point b0 = vertex(1), b1 = cut(e, 1, 2, E), b2 = cut(e, 1, 3, E);
    c.pieces = {{a0, a1, a2, b2}, {a0, a1, b1, b2}, {a0, b0, b1, b2}};
    return c;
}

// Exact ω_v: the integral of λ_v over the part below E, over the size of
// the simplex.
std::array<double, 4> exact(int d, const double* e, double E) {
    const Cut c = below(d, e, E);
    std::array<double, 4> om{};
    for (const Piece& p : c.pieces) {
        const double s = size(d, p);
        for (int v = 0; v <= d; ++v) {
            double mean = 0;
            for (const Point& q : p) mean += q[static_cast<std::size_t>(v)];
            om[static_cast<std::size_t>(v)] += s * mean / (d + 1);
        }
    }
    if (c.complement)
        for (int v = 0; v <= d; ++v) om[static_cast<std::size_t>(v)] = 1.0 / (d + 1) - om[static_cast<std::size_t>(v)];
    return om;
}

// The fraction below E by divided differences: Σ_j (E − e_j)_+^d / Π_{k≠j}(e_k − e_j).
double fraction(int d, const double* e, double E) {
    double f = 0;
    for (int j = 0; j <= d; ++j) {
        if (E <= e[j]) continue;
        double p = std::pow(E - e[j], d);
        for (int k = 0; k <= d; ++k)
            if (k != j) p /= e[k] - e[j];
        f += p;
    }
    return f;
}

TEST(SimplexWeights, EveryPieceAgainstExactGeometry) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    int pieces_seen[4][4] = {};
    for (int d = 1; d <= 3; ++d)
        for (int trial = 0; trial < 300; ++trial) {
            double e[4];
            for (int v = 0; v <= d; ++v) e[v] = u(rng);
            std::sort(e, e + d + 1);
            const SimplexCut cut_once(d, e);
            // An energy in every piece, and beyond both ends.
            for (int piece = -1; piece <= d; ++piece) {
                const double lo = piece < 0 ? e[0] - 1 : e[piece], hi = piece == d ? e[d] + 1 : e[piece + 1];
                const double E = lo + (hi - lo) * std::uniform_real_distribution<double>(0.05, 0.95)(rng);
                const auto want = exact(d, e, E);
                double om[4], om2[4];
                simplex_weights(d, e, E, om);
                cut_once.weights(E, om2);
                double sum = 0;
                for (int v = 0; v <= d; ++v) {
                    EXPECT_NEAR(om[v], want[static_cast<std::size_t>(v)], 1e-12) << "d=" << d << " piece " << piece << " v=" << v;
                    EXPECT_NEAR(om2[v], want[static_cast<std::size_t>(v)], 1e-12) << "d=" << d << " piece " << piece << " v=" << v;
                    sum += om[v];
                }
                // The weights add up to the fraction below E (the divided
                // differences cancel for close corners: 1e-9).
                EXPECT_NEAR(sum, piece < 0 ? 0.0 : piece == d ? 1.0 : fraction(d, e, E), 1e-9) << "d=" << d;
                if (piece >= 0 && piece < d) ++pieces_seen[d][piece];
            }
        }
    for (int d = 1; d <= 3; ++d)
        for (int piece = 0; piece < d; ++piece) EXPECT_EQ(pieces_seen[d][piece], 300) << d << " " << piece;
}

}  // namespace
}  // namespace kreno::tools
