// A runnable deck from a structure: groups from the parameter table, the
// electron count, the cell in the deck's frame, the home unit with the
// completed lattice sum, and the k-point cards.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "crystal/bravais.h"
#include "crystal/ehparams.h"
#include "crystal/kpath.h"
#include "crystal/structure.h"

namespace kreno::tools {

// Puts the periodic directions first (a chain along a, a layer in the ab
// plane) and replaces every non-periodic cell vector by one perpendicular
// to the others, long enough that no overlap reaches from the atoms to
// their images there (the atoms centred in it). A 3D-periodic structure is
// returned as it is. Throws ToolError when nothing repeats.
Structure isolate(const Structure& s, double reach = OVERLAP_REACH);

// Ångström out to which the converged lattice sum integrates pairs of the
// structure's elements (the largest radius of their shells at the default
// tolerance), at least the 12-bohr cut-off: the vacuum isolate leaves must
// be wider, or the images across it are summed.
double converged_reach(const Structure& s, const ParameterTable& table);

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

// The k-point cards of a file of the user's, as they stand, up to its end
// card or its 100th card, and the end card when it has none. Throws
// ToolError for a file without cards or a card whose kx is not a number.
std::string kpoint_file_cards(const std::string& path);

// The standard path of a deck's cell as the program reads it from `head`
// (so that kreno-kpath --path auto on the deck finds the same), as cards
// with their end card. Throws ToolError when the path takes more points
// than a job holds.
struct PathCards {
    std::string cards;
    std::string lattice;  // of the path, e.g. "FCC"
    std::size_t points = 0;
};
PathCards standard_path_cards(const std::string& head, const Structure& s, Spacing spacing, double symprec);

// The name of the standard path's lattice for the cell of `head` ("FCC",
// "HEX2D"), as standard_path_cards finds it.
std::string path_lattice(const std::string& head, const Structure& s, double symprec);

// Reads a deck with the program's own reader; throws ToolError saying that
// the deck written would not read back.
void check_reads_back(const std::string& deck);

// What is asked of a deck beside its structure (kreno-deck's options).
struct DeckRequest {
    DeckSettings settings;
    std::optional<std::string> params;  // a parameter table replacing or adding to the standard one
    std::optional<std::string> kfile;   // k-point cards of the user's, else the standard path
    bool keep_cell = false;             // the cell as given, not the primitive one
    bool bulk = false;                  // every periodic direction stays periodic, vacuum or not
    std::array<bool, 3> vacuum{false, false, false};  // directions said not to be periodic
    Spacing spacing{Spacing::Kind::Total, 80};
    double symprec = 1e-3;              // Å
};

// The deck kreno-deck writes for a structure as read: the vacuum
// directions found (unless bulk), the cell isolated and reduced to the
// primitive one (unless keep_cell), the job's cards, the k-point cards and
// the card that ends the run, read back with the program's reader. What the
// user should hear goes to `err`, one "kreno-deck: ..." line each. Throws
// ToolError.
std::string structure_deck(Structure s, const DeckRequest& r, std::ostream& err);

// The card that ends a unit list and asks for the completed lattice sum.
// The unit terminator: the lattice sum converged to the default overlap
// tolerance, or completed to the 12-bohr cut-off (as decks were written
// before the converged sum existed).
inline constexpr const char* UNIT_TERMINATOR = "  99.0   2.0";
inline constexpr const char* UNIT_TERMINATOR_12 = "  99.0   1.0";

}  // namespace kreno::tools
