// Completing the lattice sum: the pure lattice translations whose atoms the
// overlap cut-off reaches from the home unit. A unit stands for its
// translation T and, through the transposed matrices of the Bloch sum, for
// −T; so one of each pair ±T is enough.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/model.h"

namespace kreno::geometry {

// A translation by integer cell vectors that brings a translated atom within
// the cut-off of a home atom, with its shortest such pair.
struct Reach {
    std::array<int, 3> T{};  // first non-zero component positive
    float R = 0;             // shortest pair length, ångström, single precision as calcsh forms it
    int a = 0, b = 0;        // home atom a, atom b of the translated cell (of +T or −T, see `minus`)
    bool minus = false;      // the shortest pair is the one of −T
};

// Every translation T ≠ 0 (one of ±T) for which some home atom a (as unit 1
// places it) and some atom b translated by T or by −T are integrated by
// calcsh: the distance is formed with the same single-precision arithmetic
// and the same cut-off test. Sorted by shortest pair, then by T. Throws
// recordio::IoError for a cell without volume or one so small or flat that
// the search would take too long.
std::vector<Reach> reached_translations(const Model& m);

// True when translating the home atoms by T (or by −T) puts every atom,
// atom for atom, where unit u (1..NUNITD) or the inverse of unit u puts it
// (within 1e-3 Å): that unit already holds the translation.
bool held_by_units(const Model& m, const std::array<int, 3>& T);

// The reached translations that the deck's units do not hold.
std::vector<Reach> missing_translations(const Model& m);

// With LSUM = 1, appends the missing translations as units NUNITD + 1 ..
// NUNIT (identity matrix, integer translation) and returns them; with
// LSUM = 0 changes nothing and returns what is missing (nothing for a cell
// the search cannot handle). Throws
// recordio::IoError naming the count and the limit when the job would hold
// more than MXJUNIT units.
std::vector<Reach> complete_lattice(Model& m);

// The one-line notice for a job whose units leave translations out.
std::string missing_notice(const std::vector<Reach>& missing, int job);

}  // namespace kreno::geometry
