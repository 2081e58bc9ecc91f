// Cartesian coordinates of the atoms of one lattice unit.
#pragma once

#include "model/model.h"

namespace kreno::geometry {

// Fills XR[i-1], YR[i-1], ZR[i-1] (arrays of MXATOM, atom i at index i − 1)
// with the Cartesian coordinates in ångström of atom i = 1..NAT of unit u:
// the unit's matrix and translation act on the fractional coordinates, then
// the transfer matrix TRM takes them to Cartesian axes. Entries beyond NAT
// are left alone. Lists the coordinates on unit LCOD when 1 ≤ LCOD ≤ 20.
void rectan(Model& m, int u, float* XR, float* YR, float* ZR);

// The same coordinates for the twelve values U of a unit card (R11..R33,
// T1 T2 T3), without the listing.
void unit_coordinates(const Model& m, const float* U, float* XR, float* YR, float* ZR);

// The same coordinates for atom i alone.
void atom_coordinates(const Model& m, const float* U, int i, float& x, float& y, float& z);

}  // namespace kreno::geometry
