// Band-structure pictures: the x axis along a deck's k-points, the SVG band
// diagram and the plain-text columns.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "crystal/reciprocal.h"
#include "plot/axis.h"

namespace kreno::tools {

// A labelled vertical line of the diagram.
struct Tick {
    double x = 0;
    std::string label;  // as on the card, "K|U" at a jump
    bool jump = false;
};

// Cumulative Cartesian k-distance (Å⁻¹) of every card. A card whose label
// holds "|" ends a piece of the path: the next card starts the next piece
// at the same distance.
std::vector<double> path_distances(const std::vector<KCard>& cards, const Mat3& b);

// The special points: every labelled card, except the card right after a
// jump (its label is already part of the jump's "K|U").
std::vector<Tick> special_ticks(const std::vector<KCard>& cards, const std::vector<double>& x);

// Everything one picture shows.
struct BandData {
    std::string title;
    std::vector<double> x;                  // per k-point
    std::vector<bool> jump_after;           // per k-point: no line to the next point
    std::vector<std::vector<double>> e;     // per k-point, per band, eV
    std::vector<Tick> ticks;
    std::optional<double> highest_occupied; // eV
};

// Assembles the data of one job from its cards and energies; `occupied` is
// the highest occupied band per k-point (0: none), empty when not known.
BandData band_data(const DeckJob& job, const std::vector<EnergyGroup>& energies, const std::vector<int>& occupied);

struct PlotOptions {
    // The energy window; absent, from 20 eV below the Fermi level (or the
    // highest occupied level) to 10 eV above it, within what the bands span.
    std::optional<double> emin, emax;
    // Draws a panel beside the bands on the same energy scale (a density
    // of states), in a picture made wider for it by beside_width.
    std::function<void(std::ostream&, const Panel&)> beside;
    double beside_width = 210;
    // The Fermi level of kreno-dos: drawn across the bands (and the panel
    // beside) in place of the highest occupied level, labelled with its
    // value.
    std::optional<double> fermi;
    bool zero_fermi = false;  // energies are counted from the Fermi level
    bool k_scale = false;     // the path-length scale along the top
    double width = 0, height = 0;  // pixels; 0: 600 (810 with a panel) by 520
    double font = 1.25;            // factor on every font size
};


// "Γ" for "G" or "Gamma", Greek letters for their names; "K|U" part by part.
std::string display_label(const std::string& label);

// The highest occupied band of every k-point of every job (0: none): from
// the report's band tables (`report`, else kreno.out in `folder` when it
// exists) when they are all there (the report holds the tables of the jobs
// whose LFIN is 6), else from the deck's occupations, saying so on `err`.
std::vector<std::vector<int>> highest_occupied_bands(const Deck& deck, const std::optional<std::string>& report,
                                                     const std::filesystem::path& folder, std::ostream& err);

std::string band_svg(const BandData& d, const PlotOptions& opt);
std::string band_columns(const BandData& d);

}  // namespace kreno::tools
