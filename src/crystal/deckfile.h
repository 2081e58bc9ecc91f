// The tools' view of a deck and of what a run wrote: the jobs of a deck
// (read with the program's own reader), the energy file and the occupations
// of the report's band tables.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/files.h"  // read_file
#include "crystal/reciprocal.h"

namespace kreno {
struct Model;
}

namespace kreno::tools {

// A k-point card: the wave vector as the program reads it and the text in
// columns 31 onward, trimmed.
struct KCard {
    Vec3 k{};
    std::string label;
    int line = 0;  // line of the deck, from 1
};

struct DeckJob {
    int number = 0;              // from 1
    std::string title;           // columns 21–40 of the title card, trimmed
    int lfin = 6;                // unit of the band tables (after the default)
    int first_line = 0;          // the title card
    int last_line = 0;           // the last card before the k-point cards
    std::array<double, 6> trm{}; // T11 T12 T13 T22 T23 T33
    int norb = 0;                // bands per k-point
    std::vector<double> occ;     // occupation of bands 1..norb
    std::vector<KCard> kpoints;  // empty when only the cell was read
    std::vector<Vec3> atoms;     // fractional coordinates of the home cell
    std::vector<int> groups;     // group number of each atom
    std::vector<std::string> group_names;  // of groups 1, 2, ... as the deck names them, trimmed
};

struct Deck {
    std::string name;
    std::vector<std::string> lines;
    std::vector<DeckJob> jobs;
};

// Reads every job of a deck (title card, the job's cards, k-point cards up to
// the sentinel or the 100th point, continuation card), as the program does.
// With cell_of_job = n, stops after the units of job n: its k-point cards
// need not exist yet. Decks that read their cards from a unit other than 5
// are refused. Throws ToolError with "file:line" for a deck the program
// could not read.
Deck read_deck_text(const std::string& text, const std::string& name, int cell_of_job = 0);
Deck read_deck(const std::string& path, int cell_of_job = 0);
// The same, reading into a model supplied by the caller: with cell_of_job =
// n it is left holding job n as the program has it before its real-space
// matrices (deck read, orbital list built).
Deck read_deck_model(const std::string& text, const std::string& name, int cell_of_job, Model& m);

// The band energies (eV) of one k-point of the energy file.
struct EnergyGroup {
    Vec3 k{};
    std::vector<double> e;
};

// Splits an energy file into the groups of the deck's k-points, job by job:
// 3 + NORB fields of ten columns per group, a group starting on a new line
// and continuing on further lines. Throws ToolError when the file does not
// match the deck (too short or long, other k-points, unreadable fields).
std::vector<std::vector<EnergyGroup>> read_energies(const std::string& text, const std::string& name,
                                                    const Deck& deck);

// The ELECTRON column of every band table of a report, in order.
std::vector<std::vector<double>> read_band_occupations(const std::string& text);

}  // namespace kreno::tools
