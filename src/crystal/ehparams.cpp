#include "crystal/ehparams.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "model/model.h"

namespace kreno::tools {

namespace {

constexpr const char* ELEMENTS[] = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl",
    "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se",
    "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb",
    "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er",
    "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At",
    "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No",
    "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"};

// Cordero et al. (2008), Z = 1..96.
constexpr double RADII[] = {
    0.31, 0.28, 1.28, 0.96, 0.84, 0.76, 0.71, 0.66, 0.57, 0.58, 1.66, 1.41, 1.21, 1.11, 1.07, 1.05, 1.02, 1.06,
    2.03, 1.76, 1.70, 1.60, 1.53, 1.39, 1.39, 1.32, 1.26, 1.24, 1.32, 1.22, 1.22, 1.20, 1.19, 1.20, 1.20, 1.16,
    2.20, 1.95, 1.90, 1.75, 1.64, 1.54, 1.47, 1.46, 1.42, 1.39, 1.45, 1.44, 1.42, 1.39, 1.39, 1.38, 1.39, 1.40,
    2.44, 2.15, 2.07, 2.04, 2.03, 2.01, 1.99, 1.98, 1.98, 1.96, 1.94, 1.92, 1.92, 1.89, 1.90, 1.87, 1.87, 1.75,
    1.70, 1.62, 1.51, 1.44, 1.41, 1.36, 1.36, 1.32, 1.45, 1.46, 1.48, 1.40, 1.50, 1.50, 2.60, 2.21, 2.15, 2.06,
    2.00, 1.96, 1.90, 1.87, 1.80, 1.69};

int angular(const std::string& s) {
    static const std::string letters = "spdf";
    if (s.size() == 1) {
        const auto p = letters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(s[0]))));
        if (p != std::string::npos) return static_cast<int>(p);
    }
    int l = -1;
    return to_number(s, l) && l >= 0 && l <= 3 ? l : -1;
}

}  // namespace

int atomic_number(const std::string& symbol) {
    for (int z = 1; z <= static_cast<int>(std::size(ELEMENTS)); ++z)
        if (symbol == ELEMENTS[z - 1]) return z;
    return 0;
}

std::string element_symbol(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
    std::string one(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
    if (text.size() > 1 && std::isalpha(static_cast<unsigned char>(text[1]))) {
        const std::string two = one + static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
        if (atomic_number(two)) return two;
    }
    return atomic_number(one) ? one : std::string();
}

std::string group_element(const std::string& name) {
    const std::string symbol = element_symbol(name);
    return !symbol.empty() && upper(symbol) == upper(name) ? symbol : name;
}

std::string label_element(const std::string& text) {
    auto letter = [&](std::size_t i) { return i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); };
    if (!letter(0)) return {};
    const std::string one(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
    if (letter(1) && !letter(2)) {
        const std::string two = one + static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
        if (atomic_number(two)) return two;
    }
    return !letter(1) && atomic_number(one) ? one : std::string();
}

double covalent_radius(int z) { return z >= 1 && z <= static_cast<int>(std::size(RADII)) ? RADII[z - 1] : 1.5; }

ParameterTable read_parameter_table(const std::string& text, const std::string& name) {
    ParameterTable table;
    std::istringstream in(text);
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = words(line);
        if (f.empty() || f[0].starts_with('#') || f[0] == "symbol") continue;
        const std::string where = name + ":" + std::to_string(no);
        if (f.size() != 10)
            throw ToolError(where + ": " + std::to_string(f.size()) +
                            " columns where 10 are expected (symbol Z valence_electrons n l H_eV zeta1 c1 zeta2 c2)");
        if (atomic_number(f[0]) == 0) throw ToolError(where + ": \"" + f[0] + "\" is not an element symbol");
        ElementEntry e;
        e.symbol = f[0];
        TableShell s;
        s.where = where;
        s.l = angular(f[4]);
        const char* names[] = {"Z", "valence_electrons", "n"};
        int* ints[] = {&e.z, &e.valence, &s.n};
        for (int i = 0; i < 3; ++i)
            if (!to_number(f[static_cast<std::size_t>(i + 1)], *ints[i]))
                throw ToolError(where + ": " + names[i] + " \"" + f[static_cast<std::size_t>(i + 1)] +
                                "\" is not a whole number");
        if (s.l < 0) throw ToolError(where + ": l \"" + f[4] + "\" is not s, p, d or f");
        const char* dnames[] = {"H_eV", "zeta1", "c1", "zeta2", "c2"};
        double* dbls[] = {&s.h_ev, &s.zeta1, &s.c1, &s.zeta2, &s.c2};
        for (int i = 0; i < 5; ++i)
            if (!to_number(f[static_cast<std::size_t>(i + 5)], *dbls[i]))
                throw ToolError(where + ": " + dnames[i] + " \"" + f[static_cast<std::size_t>(i + 5)] +
                                "\" is not a number");
        if (e.z != atomic_number(e.symbol))
            throw ToolError(where + ": Z " + f[1] + " is not the atomic number of " + e.symbol);
        if (!(s.n >= 1 && s.n > s.l)) throw ToolError(where + ": n " + f[3] + " with l " + f[4] + " is no shell");
        if (!(s.zeta1 > 0) || s.zeta2 < 0 || (s.zeta2 > 0) != (s.c2 != 0))
            throw ToolError(where + ": the exponents must be positive (zeta2 = c2 = 0 for a single term)");
        auto [it, fresh] = table.try_emplace(e.symbol, e);
        ElementEntry& have = it->second;
        if (fresh) have.where = where;
        if (have.valence != e.valence)
            throw ToolError(where + ": " + e.symbol + " has " + f[2] + " valence electrons here and " +
                            std::to_string(have.valence) + " at " + have.where);
        for (const TableShell& o : have.shells)
            if (o.n == s.n && o.l == s.l) throw ToolError(where + ": " + e.symbol + " lists this shell twice");
        have.shells.push_back(s);
    }
    return table;
}

std::string standard_table_path() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("KRENO_PARAMETERS"); env && *env) return env;
    std::vector<fs::path> places;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) places.push_back(self.parent_path().parent_path() / "share" / "kreno");
#ifdef KRENO_DATA_INSTALL
    places.emplace_back(KRENO_DATA_INSTALL);
#endif
#ifdef KRENO_DATA_SOURCE
    places.emplace_back(KRENO_DATA_SOURCE);
#endif
    for (const fs::path& p : places)
        if (fs::exists(p / "eh-parameters.tsv", ec)) return (p / "eh-parameters.tsv").string();
    std::string tried;
    for (const fs::path& p : places) tried += " " + p.string();
    throw ToolError("the parameter table eh-parameters.tsv was not found (looked in" + tried +
                    "); name it with --parameters FILE or the environment variable KRENO_PARAMETERS");
}

double slater_overlap(int n, double zeta1, double zeta2) {
    return std::pow(2 * std::sqrt(zeta1 * zeta2) / (zeta1 + zeta2), 2 * n + 1);
}

DeckShell deck_shell(const TableShell& s, const std::string& symbol) {
    static const char* const L = "spdf";
    if (s.l > 2)
        throw ToolError(s.where + ": " + symbol + " has a " + std::to_string(s.n) + L[s.l] +
                        " shell; a deck holds s, p and d shells only");
    if (s.n > MAX_N)
        throw ToolError(s.where + ": " + symbol + " has a " + std::to_string(s.n) + L[s.l] +
                        " shell; kreno integrates shells up to n = " + std::to_string(MAX_N));
    DeckShell d;
    d.n = s.n;
    d.l = s.l;
    d.h_ry = s.h_ev / EV_PER_RY;
    if (s.zeta2 == 0) {
        d.zeta[0] = s.zeta1;
        d.coef[0] = 1;
        return d;
    }
    const double norm2 = s.c1 * s.c1 + s.c2 * s.c2 + 2 * s.c1 * s.c2 * slater_overlap(s.n, s.zeta1, s.zeta2);
    if (!(norm2 > 0)) throw ToolError(s.where + ": " + symbol + ": the two-term function has no norm");
    if (!(s.c1 > 0 && s.c2 > 0))
        throw ToolError(s.where + ": " + symbol +
                        ": two-term coefficients must be positive (the deck's zeta card ends a set at the first "
                        "term whose coefficient times exponent is not positive)");
    const double f = 1 / std::sqrt(norm2);
    d.terms = 2;
    d.zeta = {s.zeta1, s.zeta2};
    d.coef = {s.c1 * f, s.c2 * f};
    return d;
}

ParameterTable parameter_table(const std::optional<std::string>& replacements) {
    const std::string std_path = standard_table_path();
    ParameterTable table = read_parameter_table(read_file(std_path), std_path);
    for (auto& [symbol, entry] : table) entry.standard = true;
    if (replacements)
        for (auto& [symbol, entry] : read_parameter_table(read_file(*replacements), *replacements)) table[symbol] = entry;
    return table;
}

}  // namespace kreno::tools
