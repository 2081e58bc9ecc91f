// Cell geometry for the tools: the fractional-to-Cartesian matrix of a cell
// and Cartesian lengths of the deck's dimensionless wave vectors.
#pragma once

#include <array>

namespace kreno::tools {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // m[row][column]

// Cell constants as on the deck's cell card: lengths in Å, angles in
// degrees; a zero b or c means a, a zero angle means 90°.
struct Cell {
    double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
};

// The upper triangle T11 T12 T13 T22 T23 T33 the deck reader derives from the
// cell card, here in double precision with exact degrees. Throws ToolError
// for lengths that are not positive or angles that make no cell.
std::array<double, 6> transfer_matrix(Cell cell);

// Columns are the lattice vectors: Cartesian = M × fractional.
Mat3 cell_matrix(const std::array<double, 6>& trm);

// B = M^-T, the reciprocal vectors (columns) without the factor 2π, so that
// a_i · b_j = δ_ij. Throws ToolError for a singular cell.
Mat3 reciprocal(const Mat3& m);

// The Cartesian wave vector (Å⁻¹) of a deck k-point: a component of 1 is
// the zone boundary along that axis, the phase of a translation T being
// π k·T, hence K = π B k.
Vec3 cartesian_k(const Mat3& b, const Vec3& k);

// |K2 − K1| in Å⁻¹.
double k_distance(const Mat3& b, const Vec3& k1, const Vec3& k2);

}  // namespace kreno::tools
