// Extended-Hückel parameters by element: the table of valence shells (H in
// eV, one or two Slater terms), and the shells as a deck holds them (H in
// Ry, two-term coefficients normalised).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kreno::tools {

inline constexpr double EV_PER_RY = 13.6058;  // the program's own conversion factor

struct TableShell {
    int n = 0;
    int l = 0;        // 0 s, 1 p, 2 d, 3 f
    double h_ev = 0;  // valence-state ionisation energy, eV
    double zeta1 = 0, c1 = 1, zeta2 = 0, c2 = 0;
    std::string where;  // "file:line"
};

struct ElementEntry {
    std::string symbol;
    int z = 0;
    int valence = 0;  // electrons of the neutral atom in these shells
    std::vector<TableShell> shells;
    std::string where;      // "file:line" of its first line
    bool standard = false;  // from the standard table, not the user's
};

using ParameterTable = std::map<std::string, ElementEntry>;

// Reads a table of tab- or blank-separated columns "symbol Z
// valence_electrons n l H_eV zeta1 c1 zeta2 c2", '#' lines being comments
// and the line starting with "symbol" the column names. Throws ToolError
// naming file, line and cause.
ParameterTable read_parameter_table(const std::string& text, const std::string& name);

// The table to use: FILE of --parameters when given replaces whole elements
// of the standard table; the standard table is found by
// standard_table_path().
std::string standard_table_path();
ParameterTable parameter_table(const std::optional<std::string>& replacements);

// Overlap of two normalised Slater functions of the same n, l and centre:
// (2 sqrt(z1 z2) / (z1 + z2))^(2n+1).
double slater_overlap(int n, double zeta1, double zeta2);

// A shell as the deck holds it.
struct DeckShell {
    int n = 0, l = 0;
    double h_ry = 0;
    int terms = 1;
    std::array<double, 2> zeta{}, coef{};
};

// H in Ry; a two-term shell has both coefficients scaled by the one factor
// that makes c1² + c2² + 2 c1 c2 S12 = 1. Throws ToolError for a shell the
// deck cannot hold (f) or kreno cannot integrate (n above kreno::MAX_N), or a two-term
// shell whose terms differ in n.
DeckShell deck_shell(const TableShell& s, const std::string& symbol);

// "Mo" from "Mo", "mo", "Mo1", "Mo_pv", "Mo4+", "MO"; empty when the text
// does not start with the symbol of an element.
std::string element_symbol(const std::string& text);

// The element a deck's group name stands for when it names one alone ("MO",
// "Mo", "S" give "Mo", "Mo", "S"); any other name ("X", "RE1") as it is.
std::string group_element(const std::string& name);

// The element a CIF label or type symbol names: its symbol, of one or two
// letters in any case, followed by anything but a letter, or by nothing
// ("Fe1", "O2a", "O2-", "Fe3+", "Ca", "CL1"); empty when no symbol is so
// followed ("WatOW", "HOh1", "Ow1"), the label then being a name of the
// file's own that says nothing sure about the element.
std::string label_element(const std::string& text);

// Atomic number of an element symbol (0 when not an element).
int atomic_number(const std::string& symbol);

// Single-bond covalent radius in Å (B. Cordero et al., "Covalent radii
// revisited", Dalton Trans. 2008, 2832; low-spin values for Mn, Fe and Co,
// sp3 for C), for Z 1 to 96; 1.5 for other elements.
double covalent_radius(int z);

}  // namespace kreno::tools
