// Standard paths through the Brillouin zone: the Bravais lattice of a cell
// (found from its symmetry with spglib) and the high-symmetry points and
// path of that lattice after Setyawan and Curtarolo (Comput. Mater. Sci. 49,
// 299 (2010)), in the deck's k convention. A layer takes the path of its
// two-dimensional lattice (square, hexagonal, rectangular, centred
// rectangular, oblique), a chain Γ–X.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "crystal/reciprocal.h"

namespace kreno::tools {

struct StandardPath {
    std::string lattice;               // "FCC", "BCT2", "MCLC3", "TRI1a", "HEX2D", "CHAIN", ...
    std::vector<SpecialPoint> points;  // deck k, "G" for Γ
};

// `lattice`: columns a, b, c in Å; `frac`, `types`: the atoms (types are any
// integers telling kinds apart); `periodic`: which cell vectors repeat. In
// the deck's convention k_i = 2 (K · a_i) with K in cycles per Å, so 1 is
// the zone boundary along a_i; components along a non-periodic direction are
// 0. The path or its inverse (E(k) = E(-k)), shifted by a reciprocal lattice
// vector of the cell where needed, keeps every x component at 1 or below.
// Throws ToolError when spglib cannot find the symmetry.
StandardPath standard_path(const Mat3& lattice, const std::vector<Vec3>& frac, const std::vector<int>& types,
                           std::array<bool, 3> periodic, double symprec = 1e-3);

// The standard path of a deck's cell: of the job's atoms and groups, periodic
// where overlaps reach, or (no job) of the lattice alone.
StandardPath standard_path_of(const std::array<double, 6>& trm, const DeckJob* job);

// The directions along which any overlap reaches: an axis is periodic when
// some atom lies within `reach` Å of an image of an atom translated by a
// lattice vector with a non-zero component along that axis.
std::array<bool, 3> reaching_directions(const Mat3& lattice, const std::vector<Vec3>& frac, double reach);

// The overlap cut-off of the program, 12 bohr, in Å.
inline constexpr double OVERLAP_REACH = 12 / 1.88973;

}  // namespace kreno::tools
