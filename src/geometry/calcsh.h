// Real-space overlap and extended-Hückel Hamiltonian between the basis
// functions of the home unit (rows) and those of every unit (columns).
#pragma once

#include <cmath>

#include "model/cpus.h"
#include "model/model.h"

namespace kreno::geometry {

inline constexpr float BOHR = 1.88973f;   // ångström → bohr
inline constexpr float CUTOFF = 12.0f;    // bohr; farther pairs overlap 0
inline constexpr float ONE_CENTRE = 1e-5f;  // ångström; closer atoms coincide

// Length of an atom pair's vector (ångström), summed as the integrals see it.
inline float pair_length(float dx, float dy, float dz) { return std::sqrt((dx * dx + dy * dy) + dz * dz); }
// The length handed to the integrals: bohr, or ångström for one centre.
inline float integral_length(float R) { return R < ONE_CENTRE ? R : R * BOHR; }
// A pair is integrated unless it lies beyond the cut-off; 12 bohr is still in.
inline bool within_cutoff(float R_integral) { return !(R_integral > CUTOFF); }

// SMAT and HMAT of units 1..NUNIT for functions 1..NORB: overlaps of the
// crystal-axis orbitals, the orbitals of rotated units carried through their
// rotation (carry_orbitals, rotation.h), SMAT(i,i,1) = 1, then the
// Wolfsberg–Helmholz elements. The overlap elements are independent and are
// spread over `threads` threads (0: every CPU this process may run on); the
// matrices, the coordinate listing and the messages are the same for any
// thread count.
void calcsh(Model& m, int NUNIT, int threads = 0);

// Overlaps of the crystal-axis orbitals into SMAT, 12-bohr cut-off (with
// LSUM = 2 also farther pairs within their shells' radius, radii.h),
// contracted over the radial terms. The coordinates of every unit (and
// their listing on LCOD) come first, serially, in unit order. The unit-1
// diagonal is left as integrated.
void overlaps(Model& m, int NUNIT, int threads = 0);

// HMAT from SMAT: weighted (IRES = 0) or plain Wolfsberg–Helmholz formula;
// then HMAT(i,i,1) = HII(i).
void hamiltonian(Model& m, int NUNIT);

}  // namespace kreno::geometry
