// Pictures of a density of states or of COOP curves, energy vertical as in
// the band pictures, alone or as a panel beside the bands.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plot/axis.h"

namespace kreno::tools {

struct ZoneIntegrals;
struct ZoneTables;

struct DosCurve {
    std::string name;
    std::vector<double> v;  // one value per energy
};

struct DosPicture {
    std::string title;
    std::vector<double> e;         // eV, ascending
    std::vector<DosCurve> curves;  // the first is drawn heavy (the total)
    std::optional<double> fermi;   // eV
    bool coop = false;             // bonding (positive) to the right of a zero line
};

// The curves of a kreno-dos table: the total and the projections of a
// ".dos" file (integrated columns left out), or each bond of a ".coop" file.
// Throws ToolError when the text is not such a table.
DosPicture read_dos_table(const std::string& text, const std::string& name);

// The pictures of kreno-dos's tables, one point per row: the total with
// the groups' projections, and every bond's COOP.
DosPicture dos_picture(const ZoneTables& t, const ZoneIntegrals& r);
DosPicture coop_picture(const ZoneTables& t, const ZoneIntegrals& r);

// Draws the curves into the panel, with the Fermi level dashed and a
// legend.
void dos_panel(std::ostream& s, const DosPicture& d, const Panel& panel);

// A picture of its own; the window defaults to every energy of the table.
std::string dos_svg(const DosPicture& d, std::optional<double> emin, std::optional<double> emax);

}  // namespace kreno::tools
