// Orbitals of rotated units. A unit is the image of the home unit under its
// matrix R (fractional axes) and translation; its atoms' orbitals are the
// home orbitals carried through the same operation, so a p_x orbital of a
// unit turned by 180° about z is −p_x. With M the transfer matrix, the
// Cartesian operation is Rc = M·R·M⁻¹ and the image of an orbital f is
// (R f)(r) = f(Rcᵀ r). Proper and improper operations alike.
#pragma once

#include "model/model.h"

namespace kreno::geometry {

// Image of each function of a shell as a combination of the same shell's
// functions: column m + l + 1 holds the coefficients of the image of the
// function of order m, row k + l + 1 the coefficient of the function of
// order k (orbital-list order, m ascending: p −1 y, 0 z, +1 x; d −2 xy,
// −1 yz, 0 z², +1 xz, +2 x² − y²). s functions are invariant.
struct ShellRotation {
    Mat<double, 3, 3> p;
    Mat<double, 5, 5> d;
};

// Rc(r, c) = (M·R·M⁻¹)(r, c), Cartesian axes x, y, z, for unit u.
Mat<double, 3, 3> cartesian_rotation(const Model& m, int u);
ShellRotation orbital_rotation(const Model& m, int u);

// True when the unit's matrix is exactly the identity.
bool plain_translation(const Model& m, int u);

// Replaces the crystal-axis overlaps S⁰ of units 1..NUNIT in SMAT by those
// of the carried orbitals, S_u = D_1ᵀ·S⁰_u·D_u, D_u block diagonal over
// shells. Units are left bit for bit alone when unit 1 and unit u are both
// plain translations.
void carry_orbitals(Model& m, int NUNIT);

}  // namespace kreno::geometry
