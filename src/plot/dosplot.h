// Pictures of a density of states or of COOP curves, energy vertical as in
// the band pictures, alone or as a panel beside the bands.
#pragma once

#include <optional>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "plot/axis.h"

namespace kreno::tools {

struct ZoneIntegrals;
struct ZoneTables;

struct DosCurve {
    std::string name;       // the table's column name
    std::vector<double> v;  // one value per energy
    std::string label;      // the legend's text (the name when empty)
};

struct DosPicture {
    std::string title;
    std::vector<double> e;         // eV, ascending
    std::vector<DosCurve> curves;  // the first is drawn heavy (the total)
    std::optional<double> fermi;   // eV
    bool coop = false;             // bonding (positive) to the right of a zero line
    bool cohp = false;             // the curves are -COHP (eV per eV per cell)
    bool zero_fermi = false;       // energies counted from the Fermi level
};

// Sizes of a picture: width and height in pixels, and a factor on every
// font.
struct PictureSize {
    double width = 0, height = 0;  // 0: the picture's own default
    double font = 1.25;
};

// The legend's width in picture units for the curves shown (their labels
// at the legend's font size), and whether it goes beside the panel rather
// than inside it (it would cover more than 40 % of a panel of that width).
double legend_width(const DosPicture& d, double font = 1.25);
bool legend_outside(const DosPicture& d, double panel_width, double font = 1.25);

// The curves of a kreno-dos table: the total and the projections of a
// ".dos" file (integrated columns left out), or each bond of a ".coop" file.
// Throws ToolError when the text is not such a table.
DosPicture read_dos_table(const std::string& text, const std::string& name);

// The pictures of kreno-dos's tables, one point per row: the total with
// the groups' projections, and every bond's COOP.
// With --project sets, the total and the sets.
DosPicture dos_picture(const ZoneTables& t, const ZoneIntegrals& r);
DosPicture coop_picture(const ZoneTables& t, const ZoneIntegrals& r);
// -COHP of every bond: bonding to the right, as COOP.
DosPicture cohp_picture(const ZoneTables& t, const ZoneIntegrals& r);

// Draws the curves into the panel, with the Fermi level dashed and a
// legend (inside the panel when it fits, else to its right, from
// panel.x1 + 8 on; the caller leaves legend_width there).
void dos_panel(std::ostream& s, const DosPicture& d, const Panel& panel, double font = 1.25);

// A picture of its own; the window defaults to 20 eV below the Fermi level
// to 10 eV above it, or the table's energies where they span less.
std::string dos_svg(const DosPicture& d, std::optional<double> emin, std::optional<double> emax,
                    const PictureSize& size = {});

}  // namespace kreno::tools
