#include "crystal/reciprocal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/error.h"

namespace kreno::tools {

std::array<double, 6> transfer_matrix(Cell cell) {
    if (cell.b == 0) cell.b = cell.a;
    if (cell.c == 0) cell.c = cell.a;
    for (double* ang : {&cell.alpha, &cell.beta, &cell.gamma})
        if (*ang == 0) *ang = 90;
    if (!(cell.a > 0 && cell.b > 0 && cell.c > 0))
        throw ToolError("cell lengths must be positive (a b c in Å)");
    for (double ang : {cell.alpha, cell.beta, cell.gamma})
        if (!(ang > 0 && ang < 180)) throw ToolError("cell angles must lie between 0 and 180 degrees");
    const double rad = std::numbers::pi / 180;
    const double ca = std::cos(cell.alpha * rad), cb = std::cos(cell.beta * rad), cg = std::cos(cell.gamma * rad);
    const double sa = std::sin(cell.alpha * rad), sb = std::sin(cell.beta * rad), sg = std::sin(cell.gamma * rad);
    const double ca_star = (cb * cg - ca) / (sb * sg);
    const double cb_star = (cg * ca - cb) / (sg * sa);
    const double sb2 = 1 - cb_star * cb_star;
    // (V / abc)²: zero when the three vectors lie in a plane.
    const double v2 = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
    if (!(v2 > 1e-9) || !(sb2 > 0)) throw ToolError("these cell angles make no cell (the volume is zero)");
    return {cell.a, cell.b * cg, cell.c * cb, cell.b * sg, -cell.c * sb * ca_star, cell.c * sa * std::sqrt(sb2)};
}

Mat3 cell_matrix(const std::array<double, 6>& t) {
    return {Vec3{t[0], t[1], t[2]}, Vec3{0, t[3], t[4]}, Vec3{0, 0, t[5]}};
}

Mat3 reciprocal(const Mat3& m) {
    // Cofactors: (M^-1)^T = cof(M) / det(M).
    Mat3 cof{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            cof[i][j] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
        }
    const double det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
    double scale = 0;
    for (const Vec3& row : m)
        for (double v : row) scale = std::max(scale, std::abs(v));
    if (!(std::abs(det) > 1e-12 * scale * scale * scale)) throw ToolError("the cell is singular (zero volume)");
    for (Vec3& row : cof)
        for (double& v : row) v /= det;
    return cof;
}

Vec3 cartesian_k(const Mat3& b, const Vec3& k) {
    Vec3 out{};
    for (int i = 0; i < 3; ++i) out[i] = std::numbers::pi * (b[i][0] * k[0] + b[i][1] * k[1] + b[i][2] * k[2]);
    return out;
}

double k_distance(const Mat3& b, const Vec3& k1, const Vec3& k2) {
    const Vec3 d = cartesian_k(b, Vec3{k2[0] - k1[0], k2[1] - k1[1], k2[2] - k1[2]});
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace kreno::tools
