// The model of one job for the zone: its real-space matrices as the
// program builds them, the electron count, and the weight columns (shells,
// atoms, bonds) kept per state.
#include <cmath>
#include <cstdio>
#include <numeric>

#include "common/error.h"
#include "common/text.h"
#include "crystal/deckfile.h"
#include "crystal/ehparams.h"
#include "geometry/calcsh.h"
#include "geometry/lattice.h"
#include "integrals/overlap.h"
#include "recordio/record.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

using V3 = std::array<double, 3>;

// Fractional position of atom i in unit u, as the unit cards place it.
V3 image(const Model& m, int i, int u) {
    const auto& U = m.trans.UNT;
    const double x = m.atom.X(i), y = m.atom.Y(i), z = m.atom.Z(i);
    return {U(1, u) * x + U(2, u) * y + U(3, u) * z + U(10, u), U(4, u) * x + U(5, u) * y + U(6, u) * z + U(11, u),
            U(7, u) * x + U(8, u) * y + U(9, u) * z + U(12, u)};
}

double distance(const Model& m, const V3& f1, const V3& f2) {
    const auto& T = m.trans.TRM;
    const double d1 = f2[0] - f1[0], d2 = f2[1] - f1[1], d3 = f2[2] - f1[2];
    const double x = T(1) * d1 + T(2) * d2 + T(3) * d3, y = T(4) * d2 + T(5) * d3, z = T(6) * d3;
    return std::sqrt(x * x + y * y + z * z);
}

bool same_place(const V3& a, const V3& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 1e-4) return false;
    return true;
}

V3 home(const Model& m, int i) { return {m.atom.X(i), m.atom.Y(i), m.atom.Z(i)}; }

}  // namespace

std::string real_space(Model& m, int job) {
    m.inout.LCOD = 0;
    m.inout.LOUT = 0;
    integrals::makedn(m.kkik, TABLE_L, MAX_N);
    std::string notice;
    try {
        const std::vector<geometry::Reach> missing = geometry::complete_lattice(m);
        if (m.trans.LSUM == 0 && !missing.empty()) notice = geometry::missing_notice(missing, job);
        geometry::calcsh(m, m.trans.NUNIT);
    } catch (const recordio::IoError& e) {
        throw ToolError(e.what());
    } catch (const StopRun& e) {
        // Cards the program stops on (atoms at non-finite coordinates) are
        // bad input here, said as the program says it.
        throw ToolError("job " + std::to_string(job) + ": " + e.reason);
    }
    return notice;
}

Bond find_bond(const Model& m, int a, int b, std::array<int, 3> t) {
    const int NAT = m.atom.NAT;
    const std::string name = std::to_string(a) + "-" + std::to_string(b) + "@" + std::to_string(t[0]) + "," +
                             std::to_string(t[1]) + "," + std::to_string(t[2]);
    if (a < 1 || a > NAT || b < 1 || b > NAT)
        throw ToolError("--coop " + name + ": the job has atoms 1 to " + std::to_string(NAT));
    if (a == b && t == std::array<int, 3>{0, 0, 0})
        throw ToolError("--coop " + name + ": an atom with itself is no bond");
    const V3 xa = home(m, a), xb = home(m, b);
    const V3 target = {xb[0] + t[0], xb[1] + t[1], xb[2] + t[2]};
    Bond bond;
    bond.a = a;
    bond.b = b;
    bond.t = t;
    bond.distance = distance(m, xa, target);
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        if (same_place(image(m, b, u), target)) {
            bond.p = u == 1 ? std::min(a, b) : a;
            bond.q = u == 1 ? std::max(a, b) : b;
            bond.u = u;
            return bond;
        }
    const V3 back = {xa[0] - t[0], xa[1] - t[1], xa[2] - t[2]};
    for (int u = 2; u <= m.trans.NUNIT; ++u)
        if (same_place(image(m, a, u), back)) {
            bond.p = b;
            bond.q = a;
            bond.u = u;
            return bond;
        }
    throw ToolError("--coop " + name + ": no unit of the job places atom " + std::to_string(b) +
                    " at that translation (nor atom " + std::to_string(a) +
                    " at the opposite one), so the model has no such pair");
}

std::vector<Bond> bonds_within(const Model& m, double r) {
    std::vector<Bond> out;
    const int NAT = m.atom.NAT;
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        for (int p = 1; p <= NAT; ++p)
            for (int q = u == 1 ? p + 1 : 1; q <= NAT; ++q) {
                const V3 xq = image(m, q, u);
                const double d = distance(m, home(m, p), xq);
                if (!(d < r)) continue;
                Bond bond;
                bond.p = bond.a = p;
                bond.q = bond.b = q;
                bond.u = u;
                const V3 xh = home(m, q);
                for (int i = 0; i < 3; ++i) bond.t[i] = static_cast<int>(std::lround(xq[i] - xh[i]));
                bond.distance = d;
                out.push_back(bond);
            }
    return out;
}

void layout(const Model& m, Columns& c) {
    c.shells.clear();
    c.atoms = m.atom.NAT;
    if (!c.projections) return;
    for (int a = 1; a <= m.atom.NAT; ++a)
        for (int l = 0; l <= 2; ++l) {
            bool has = false;
            for (int i = 1; i <= m.symorb.NORB; ++i)
                if (m.symorb.IAT(i) == a && m.symorb.LQN(i) == l) has = true;
            if (has) c.shells.push_back({a, l});
        }
}

ZoneModel read_model(const std::string& deck, int job) { return read_model_text(read_file(deck), deck, job); }

ZoneModel read_model_text(const std::string& text, const std::string& deck, int job) {
    ZoneModel zm;
    zm.m = std::make_unique<Model>();
    const Deck d = read_deck_model(text, deck, job, *zm.m);
    zm.title = d.jobs.back().title;
    zm.trm = d.jobs.back().trm;
    zm.job = d.jobs.back();
    if (zm.m->symorb.NORB < 1) throw ToolError(deck + ": job " + std::to_string(job) + " has no basis functions");
    for (int i = 1; i <= MXOCC; ++i) zm.electrons += zm.m->par.OCC(i);
    return zm;
}

void complete_model(ZoneModel& zm, const DosOptions& o, std::ostream& err) {
    Model& m = *zm.m;
    if (o.electrons) zm.electrons = *o.electrons;
    // The real-space matrices as the program builds them; no listings.
    const std::string notice = real_space(m, o.job);
    if (!notice.empty()) err << notice << "\n";
    for (const std::string& l : split(m.io.captured(6), '\n'))
        if (!trim(l, " ").empty()) err << "kreno-dos: " << o.deck << ": job " << o.job << ": " << trim(l, " ") << "\n";
    zm.cols.projections = o.projections;
    zm.cols.cohp = o.cohp;
    for (const BondSpec& b : o.coop) zm.cols.bonds.push_back(find_bond(m, b.a, b.b, b.t));
    if (o.bonds_r)
        for (const Bond& b : bonds_within(m, *o.bonds_r)) zm.cols.bonds.push_back(b);
    if (o.bonds_r && zm.cols.bonds.empty()) {
        char r[32];
        std::snprintf(r, sizeof r, "%g", *o.bonds_r);
        throw ToolError(std::string("--bonds ") + r + ": no two atoms of the model are that close; give a larger distance "
                        "in angstrom");
    }
    layout(m, zm.cols);
    zm.sets = project_sets(m, zm.cols, o.project);
    const bool by_element =
        o.by_element.value_or(static_cast<int>(zm.cols.bonds.size()) > BONDS_SHOWN_ONE_BY_ONE);
    zm.bond_groups = group_bonds(m, zm.cols.bonds, by_element);
    // Electrons of the neutral atoms: the parameter table's count for a
    // group named by its element, then what --valence says.
    std::string groups;
    for (int g = 1; g <= m.par.NGROUP; ++g) {
        const std::string name = trim(std::string(m.orbl.ANAME(g).data(), 4), " ");
        groups += (groups.empty() ? "" : ", ") + name;
    }
    for (const auto& [name, v] : o.valence) {
        bool known = false;
        for (int g = 1; g <= m.par.NGROUP; ++g)
            known = known || upper(trim(std::string(m.orbl.ANAME(g).data(), 4), " ")) == name;
        if (!known)
            throw ToolError("--valence: no group is named " + name + "; the job's groups are " + groups +
                            " (write NAME=ELECTRONS with one of them)");
    }
    try {
        const ParameterTable table = parameter_table(std::nullopt);
        for (int g = 1; g <= m.par.NGROUP; ++g) {
            const std::string name = trim(std::string(m.orbl.ANAME(g).data(), 4), " ");
            const std::string symbol = element_symbol(name);
            if (symbol.empty() || upper(symbol) != upper(name)) continue;
            const auto it = table.find(symbol);
            if (it != table.end()) zm.valence[upper(name)] = it->second.valence;
        }
    } catch (const ToolError&) {
        // No table to be found: charges only where --valence gives them.
    }
    for (const auto& [name, v] : o.valence) zm.valence[name] = v;
}

}  // namespace kreno::tools
