// A runnable deck from a structure: groups from the parameter table, the
// electron count, the cell in the deck's frame, the home unit with the
// completed lattice sum, and the k-point cards.
#pragma once

#include <string>
#include <vector>

#include "crystal/ehparams.h"
#include "crystal/kpath.h"
#include "crystal/structure.h"

namespace kreno::tools {

// Puts the periodic directions first (a chain along a, a layer in the ab
// plane) and replaces every non-periodic cell vector by one perpendicular
// to the others, long enough that no overlap reaches from the atoms to
// their images there (the atoms centred in it). A 3D-periodic structure is
// returned as it is. Throws ToolError when nothing repeats.
Structure isolate(const Structure& s);

struct DeckSettings {
    double charge = 0;       // electrons removed from the neutral atoms
    bool plain = false;      // plain instead of weighted Wolfsberg–Helmholz formula
    bool gradients = false;  // band gradients (costly for large bases)
    bool cutoff12 = false;   // the 12-bohr lattice sum instead of the converged one
};

// The cards of one job up to its unit list (title to unit terminator), and
// the labelled k-point cards with their end, then the card that ends the
// run. Throws ToolError for what a deck cannot hold (atoms, groups,
// orbitals, f shells, electrons) or an element missing from the table.
std::string deck_head(const Structure& s, const ParameterTable& table, const DeckSettings& settings);

// The card that ends a unit list and asks for the completed lattice sum.
// The unit terminator: the lattice sum converged to the default overlap
// tolerance, or completed to the 12-bohr cut-off (as decks were written
// before the converged sum existed).
inline constexpr const char* UNIT_TERMINATOR = "  99.0   2.0";
inline constexpr const char* UNIT_TERMINATOR_12 = "  99.0   1.0";

}  // namespace kreno::tools
