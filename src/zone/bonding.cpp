// What a chemist names: projections by element or atom and shell ("Mo:d",
// "S:p", "3"), and bonds by their atoms' elements, one by one or summed over
// the equivalent bonds of a distance shell.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <map>
#include <set>

#include "common/error.h"
#include "common/text.h"
#include "crystal/ehparams.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

std::string group_text(const Model& m, int g) { return trim(std::string(m.orbl.ANAME(g).data(), 4), " "); }

const char* const SHELL_LETTERS = "spd";

}  // namespace

std::string atom_element(const Model& m, int atom) {
    return group_element(group_text(m, m.atom.NSP(atom)));
}

std::vector<Projection> project_sets(const Model& m, const Columns& cols, const std::vector<std::string>& options) {
    std::vector<Projection> out;
    if (options.empty()) return out;
    if (!cols.projections) throw ToolError("--project needs the Mulliken projections; drop --no-projections");
    const int NAT = m.atom.NAT;
    std::set<std::string> elements;
    for (int a = 1; a <= NAT; ++a) elements.insert(atom_element(m, a));
    std::string known;
    for (const std::string& e : elements) known += (known.empty() ? "" : ", ") + e;
    for (const std::string& option : options) {
        const std::string what = "--project " + option;
        const auto colon = option.find(':');
        const std::string who = trim(option.substr(0, colon), " ");
        const std::string letters = colon == std::string::npos ? std::string() : trim(option.substr(colon + 1), " ");
        if (who.empty()) throw ToolError(what + ": name an element or an atom number before the colon, e.g. Mo:d");
        if (colon != std::string::npos && letters.empty())
            throw ToolError(what + ": give shell letters after the colon (s, p, d), e.g. Mo:d or S:sp");
        std::vector<int> atoms;
        int number = 0;
        if (to_number(who, number)) {
            if (number < 1 || number > NAT)
                throw ToolError(what + ": the job has atoms 1 to " + std::to_string(NAT));
            atoms.push_back(number);
        } else {
            for (int a = 1; a <= NAT; ++a)
                if (upper(atom_element(m, a)) == upper(who)) atoms.push_back(a);
            if (atoms.empty()) throw ToolError(what + ": the job has no atom of " + who + "; its elements are " + known);
        }
        std::vector<int> ls;
        for (char c : letters) {
            const char* at = std::strchr(SHELL_LETTERS, std::tolower(static_cast<unsigned char>(c)));
            if (!at || c == '\0') throw ToolError(what + ": \"" + std::string(1, c) + "\" is no shell letter (s, p, d)");
            ls.push_back(static_cast<int>(at - SHELL_LETTERS));
        }
        Projection p;
        p.name = (number ? atom_element(m, number) + std::to_string(number) : atom_element(m, atoms[0])) +
                 (letters.empty() ? "" : "_" + letters);
        for (std::size_t s = 0; s < cols.shells.size(); ++s) {
            const bool atom = std::find(atoms.begin(), atoms.end(), cols.shells[s][0]) != atoms.end();
            const bool shell = ls.empty() || std::find(ls.begin(), ls.end(), cols.shells[s][1]) != ls.end();
            if (atom && shell) p.cols.push_back(static_cast<int>(s));
        }
        for (int l : ls) {
            bool has = false;
            for (std::size_t s = 0; s < cols.shells.size(); ++s)
                has = has || (cols.shells[s][1] == l &&
                              std::find(atoms.begin(), atoms.end(), cols.shells[s][0]) != atoms.end());
            if (!has) {
                std::string shells;
                for (std::size_t s = 0; s < cols.shells.size(); ++s)
                    if (cols.shells[s][0] == atoms[0] && shells.find(SHELL_LETTERS[cols.shells[s][1]]) == std::string::npos)
                        shells += SHELL_LETTERS[cols.shells[s][1]];
                throw ToolError(what + ": " + who + " has no " + std::string(1, SHELL_LETTERS[l]) +
                                " shell in this deck (it has " + shells + ")");
            }
        }
        for (const Projection& q : out)
            if (q.name == p.name) throw ToolError(what + ": asked for twice");
        out.push_back(p);
    }
    return out;
}

std::vector<BondGroup> group_bonds(const Model& m, const std::vector<Bond>& bonds, bool by_element) {
    std::vector<BondGroup> out;
    char d[32];
    if (!by_element) {
        for (std::size_t k = 0; k < bonds.size(); ++k) {
            const Bond& b = bonds[k];
            const std::string ea = atom_element(m, b.a), eb = atom_element(m, b.b);
            BondGroup g;
            g.name = ea + std::to_string(b.a) + "-" + eb + std::to_string(b.b) + "@" + std::to_string(b.t[0]) + "," +
                     std::to_string(b.t[1]) + "," + std::to_string(b.t[2]);
            std::snprintf(d, sizeof d, " %.2f \u00C5", b.distance);
            g.label = ea + std::to_string(b.a) + "\u2013" + eb + std::to_string(b.b) + d;
            if (b.t != std::array<int, 3>{0, 0, 0})
                g.label += " [" + std::to_string(b.t[0]) + "," + std::to_string(b.t[1]) + "," + std::to_string(b.t[2]) + "]";
            g.members = {static_cast<int>(k)};
            g.distance = b.distance;
            out.push_back(g);
        }
        return out;
    }
    // Equivalent bonds: the same pair of elements (the one met first in the
    // deck's atoms first: Mo-S, Re-O) at the same distance to 0.01 Å; groups
    // in order of first appearance.
    std::map<std::string, int> first;
    for (int a = m.atom.NAT; a >= 1; --a) first[atom_element(m, a)] = a;
    std::map<std::tuple<std::string, std::string, long>, std::size_t> index;
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const Bond& b = bonds[k];
        std::string ea = atom_element(m, b.a), eb = atom_element(m, b.b);
        if (first[eb] < first[ea]) std::swap(ea, eb);
        const long shell = std::lround(b.distance * 100);
        const auto key = std::make_tuple(ea, eb, shell);
        auto it = index.find(key);
        if (it == index.end()) {
            BondGroup g;
            std::snprintf(d, sizeof d, "%.2f", shell / 100.0);
            g.name = ea + "-" + eb + "_" + d;
            g.label = ea + "\u2013" + eb + " " + d + " \u00C5";
            g.distance = shell / 100.0;
            it = index.emplace(key, out.size()).first;
            out.push_back(g);
        }
        out[it->second].members.push_back(static_cast<int>(k));
    }
    for (BondGroup& g : out) g.label += " (\u00D7" + std::to_string(g.members.size()) + ")";
    return out;
}

}  // namespace kreno::tools
