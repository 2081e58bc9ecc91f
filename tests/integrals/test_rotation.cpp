// Rotation coefficients against an independent construction: the rotation
// taking z onto the bond by Rodrigues' formula, applied to the p axes and to
// the d functions as traceless quadratic forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "integrals/rotation.h"

namespace kreno::integrals {
namespace {

using M3 = std::array<std::array<double, 3>, 3>;

// Columns are the bond axes x', y', z' in crystal components: the shortest
// rotation of z onto n (about z × n).
M3 bond_frame(double cx, double cy, double cz) {
    const double nn = std::sqrt(cx * cx + cy * cy + cz * cz);
    cx /= nn, cy /= nn, cz /= nn;
    const double s = std::sqrt(cx * cx + cy * cy);  // sin of the rotation angle
    const double k[3] = {-cy / s, cx / s, 0.0};     // unit axis z × n
    const double c = cz;
    M3 r{};
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double k2 = 0;
            for (int l = 0; l < 3; ++l) k2 += K[i][l] * K[l][j];
            r[i][j] = (i == j) + s * K[i][j] + (1 - c) * k2;
        }
    return r;
}

// p index → axis (1 z, 2 x, 3 y).
constexpr int kAxis[4] = {-1, 2, 0, 1};

// d functions as symmetric traceless forms r^T A r, all of Frobenius norm² 1.5.
M3 d_form(int i) {
    const double h = std::sqrt(3.0) / 2;
    M3 a{};
    switch (i) {
        case 1: a[0][0] = a[1][1] = -0.5; a[2][2] = 1; break;
        case 2: a[0][2] = a[2][0] = h; break;
        case 3: a[1][2] = a[2][1] = h; break;
        case 4: a[0][1] = a[1][0] = h; break;
        default: a[0][0] = h; a[1][1] = -h; break;
    }
    return a;
}

// Coefficient of crystal d function icr in bond d function ibd: the bond
// function is r^T (B A B^T) r, projected on A_icr.
double d_ref(const M3& B, int icr, int ibd) {
    const M3 a = d_form(ibd), c = d_form(icr);
    double dot = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) v += B[i][k] * a[k][l] * B[j][l];
            dot += v * c[i][j];
        }
    return dot / 1.5;
}

std::array<float, 3> unit(double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    return {float(x / n), float(y / n), float(z / n)};
}

TEST(Rotation, GeneralDirectionsMatchRotatedFunctions) {
    const std::array<float, 3> dirs[] = {
        unit(1, 1, 1),       unit(1, 0, 0),      unit(0, -1, 0),     unit(-0.3, 0.5, 0.81),
        unit(0.6, 0, -0.8),  unit(-2, -1, 0.2),  unit(0.1, 0.05, -1), unit(3, -7, 2),
        {0.0032f, 0.0f, 0.99999488f},   // Q just above 1e-5: general formulas
        {-0.0025f, 0.0021f, -0.99999464f},
    };
    double worst = 0;
    for (const auto& d : dirs) {
        const M3 B = bond_frame(d[0], d[1], d[2]);
        float P[4][4], D[6][6];
        for (int i = 1; i <= 3; ++i)
            for (int k = 1; k <= 3; ++k) {
                P[i][k] = di(i, k, d[0], d[1], d[2]);
                const double ref = B[kAxis[i]][kAxis[k]];
                worst = std::max(worst, std::fabs(P[i][k] - ref));
            }
        for (int i = 1; i <= 5; ++i)
            for (int k = 1; k <= 5; ++k) {
                D[i][k] = dii(i, k, d[0], d[1], d[2]);
                worst = std::max(worst, std::fabs(D[i][k] - d_ref(B, i, k)));
            }
        // Orthogonal to single-precision rounding; σ column of p is (Z, X, Y).
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) {
                double s = 0;
                for (int k = 1; k <= 3; ++k) s += double(P[i][k]) * P[j][k];
                EXPECT_NEAR(s, i == j, 1e-6);
            }
        for (int i = 1; i <= 5; ++i)
            for (int j = 1; j <= 5; ++j) {
                double s = 0;
                for (int k = 1; k <= 5; ++k) s += double(D[i][k]) * D[j][k];
                EXPECT_NEAR(s, i == j, 2e-6);
            }
        EXPECT_EQ(P[1][1], d[2]);
        EXPECT_EQ(P[2][1], d[0]);
        EXPECT_EQ(P[3][1], d[1]);
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(Rotation, SpecialDirections) {
    struct Dir { float x, y, z; float pdiag; };
    // Along ±z (Q < 1e-5) the frame is the crystal one, inverted for p when CZ
    // is negative — the sign bit decides, so −0.0 inverts too.
    for (const Dir d : {Dir{0, 0, 1, 1}, Dir{0, 0, -1, -1}, Dir{0.0031f, 0, 0.9999952f, 1},
                        Dir{0, -0.0031f, -0.9999952f, -1}, Dir{0, 0, -0.0f, -1}}) {
        for (int i = 1; i <= 5; ++i)
            for (int k = 1; k <= 5; ++k) {
                if (i <= 3 && k <= 3) {
                    EXPECT_EQ(di(i, k, d.x, d.y, d.z), i == k ? d.pdiag : 0.0f);
                }
                EXPECT_EQ(dii(i, k, d.x, d.y, d.z), i == k ? 1.0f : 0.0f);
            }
    }
    // Bond along x: σ is x, x' points along −z.
    EXPECT_EQ(di(2, 1, 1, 0, 0), 1.0f);
    EXPECT_EQ(di(1, 2, 1, 0, 0), -1.0f);
    EXPECT_EQ(dii(1, 1, 1, 0, 0), -0.5f);
    EXPECT_EQ(dii(5, 1, 1, 0, 0), 0.8660254f);
}

}  // namespace
}  // namespace kreno::integrals
