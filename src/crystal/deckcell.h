// The cell a deck is written for, decided from a structure as read: the
// directions across which no overlap reaches (a layer or a chain written in
// a 3D cell with vacuum), the primitive cell, and a word about atoms that no
// neighbour comes near.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "crystal/structure.h"

namespace kreno::tools {

// The axes periodic in `s` across which no overlap reaches: no atom within
// OVERLAP_REACH (12 bohr, 6.35 Å) of an image of an atom translated along
// them (reaching_directions, the test kreno-kpath --path auto makes on a
// deck), with the width in Å of the empty gap the atoms leave across each.
struct VacuumAxes {
    std::array<bool, 3> axis{false, false, false};
    std::array<double, 3> gap{0, 0, 0};
};
VacuumAxes vacuum_axes(const Structure& s);

// The primitive cell. A crystal takes spglib's standard primitive cell (in
// the file's frame, not idealised); a layer or chain as isolate() leaves it
// (periodic vectors first, the others perpendicular to them) takes the
// shortest translations of the structure within its periodic vectors. One
// atom of each set related by a translation is kept, at its coordinates as
// read. A cell that is already primitive comes back as it is, `reduced`
// false. `symprec` is the tolerance in Å.
struct Reduction {
    bool reduced = false;
    bool conventional = false;  // the file's cell was the conventional cell of its lattice
};
Structure primitive_cell(const Structure& s, double symprec, Reduction& r);

// Atoms of which no neighbour comes within LONELY_FACTOR times the sum of
// the two covalent radii (Co-Co 3.98 Å against 1.5 x 2.52 Å): the file may
// list only some of the structure's sites. One "file:line: warning: ..."
// per site of the file.
inline constexpr double LONELY_FACTOR = 1.5;
std::vector<std::string> lonely_atoms(const Structure& s);

}  // namespace kreno::tools
