// Fat bands: the bands along a path with each band's Mulliken weight on a
// set of orbitals drawn as the width of a coloured ribbon, all sets in one
// panel (one colour each) or one panel per set; read from kreno-dos's
// PREFIX.bands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plot/axis.h"

namespace kreno::tools {

struct FatBands {
    std::string title;
    std::vector<double> x;                 // per point, Å⁻¹
    std::vector<bool> jump_after;          // per point
    std::vector<std::pair<double, std::string>> ticks;  // special points: x and label
    int N = 0;                             // bands
    std::vector<double> e;                 // e[p * N + b], eV
    std::vector<std::string> sets;         // weight column names without "weight_"
    std::vector<double> w;                 // w[(p * N + b) * S + s]
    std::optional<double> fermi;           // eV, in the energies' frame
    double zero = 0;                       // what the energies are counted from
    int points() const { return static_cast<int>(x.size()); }
};

// Reads PREFIX.bands. Throws ToolError naming file and line.
FatBands read_fat_bands(const std::string& text, const std::string& name);

struct FatOptions {
    std::optional<double> emin, emax;  // default: E_F - 20 to E_F + 10 within the bands
    bool panels = false;               // one panel per set instead of one colour per set
    bool zero_fermi = false;           // energies counted from E_F (drawn at 0)
    double width = 0, height = 0;      // pixels; 0: the default
    double font = 1.25;
    double max_width = 12;             // ribbon width of a weight of 1, pixels
};

std::string fat_svg(const FatBands& f, const FatOptions& o);

}  // namespace kreno::tools
