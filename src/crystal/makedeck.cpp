#include "crystal/makedeck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "crystal/bravais.h"
#include "crystal/deckfile.h"
#include "geometry/radii.h"
#include "integrals/bondframe.h"
#include "model/model.h"

namespace kreno::tools {

namespace {

Vec3 col(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }
double dot(const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
double norm(const Vec3& x) { return std::sqrt(dot(x, x)); }
Vec3 unit(const Vec3& x) { return {x[0] / norm(x), x[1] / norm(x), x[2] / norm(x)}; }
Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// A fixed-column real field; "-0.0000000" is written as 0.
std::string field(double v, int width, int decimals) {
    if (std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    std::string s = buf;
    if (static_cast<int>(s.size()) > width)
        throw ToolError("the value " + s + " does not fit a field of " + std::to_string(width) + " columns");
    return s;
}

std::string ifield(long v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*ld", width, v);
    return buf;
}

// The elements a deck's tables leave out: the f block, whose f shells a
// deck cannot hold while the standard table counts their electrons.
bool f_block(int z) { return (z >= 58 && z <= 71) || (z >= 90 && z <= 103); }

}  // namespace

double converged_reach(const Structure& s, const ParameterTable& table) {
    std::vector<geometry::ShellTerms> shells;
    std::set<std::string> seen;
    for (const Site& site : s.sites) {
        const auto it = table.find(site.element);
        if (it == table.end() || !seen.insert(site.element).second) continue;
        for (const TableShell& t : it->second.shells) {
            if (t.l > 2 || t.n > MAX_N) continue;  // refused with the deck's groups
            geometry::ShellTerms st;
            st.n = t.n;
            st.l = t.l;
            st.terms = t.zeta2 > 0 ? 2 : 1;
            st.z[0] = static_cast<float>(t.zeta1);
            st.c[0] = static_cast<float>(t.zeta2 > 0 ? t.c1 : 1.0);
            st.z[1] = static_cast<float>(t.zeta2);
            st.c[1] = static_cast<float>(t.c2);
            shells.push_back(st);
        }
    }
    Kkik kk;
    integrals::makedn(kk, TABLE_L, MAX_N);
    integrals::OverlapContext ctx;
    ctx.kkik = &kk;
    float radius = 0;  // bohr
    for (std::size_t a = 0; a < shells.size(); ++a)
        for (std::size_t b = a; b < shells.size(); ++b)
            radius = std::max(radius, geometry::shell_radius(ctx, shells[a], shells[b], STOLD));
    return std::max(OVERLAP_REACH, static_cast<double>(radius) / 1.88973);
}

Structure isolate(const Structure& s, double reach) {
    int dims = 0;
    for (bool p : s.periodic) dims += p;
    if (dims == 3) return s;
    if (dims == 0)
        throw ToolError(s.source + ": no direction is periodic; a band structure needs a chain, a layer or a crystal");
    // Cyclic order (keeps the handedness): periodic first.
    int first = 0;
    if (dims == 2) {
        for (int j = 0; j < 3; ++j)
            if (!s.periodic[static_cast<std::size_t>(j)]) first = (j + 1) % 3;
    } else {
        for (int j = 0; j < 3; ++j)
            if (s.periodic[static_cast<std::size_t>(j)]) first = j;
    }
    const int ax[3] = {first, (first + 1) % 3, (first + 2) % 3};
    // Cartesian positions, the non-periodic fractions cut where the atoms
    // leave their largest gap, so that a split layer comes out whole.
    std::vector<Vec3> frac;
    for (const Site& site : s.sites) frac.push_back(site.frac);
    for (int j = 0; j < 3; ++j) {
        if (s.periodic[static_cast<std::size_t>(j)] || s.as_given[static_cast<std::size_t>(j)]) continue;
        std::vector<double> u;
        for (const Vec3& f : frac) u.push_back(f[j] - std::floor(f[j]));
        std::sort(u.begin(), u.end());
        double gap = u.front() + 1 - u.back(), start = u.front();
        for (std::size_t i = 1; i < u.size(); ++i)
            if (u[i] - u[i - 1] > gap) gap = u[i] - u[i - 1], start = u[i];
        const double span = 1 - gap;
        // Only coordinates that were wrapped into the cell are moved.
        double lo = 1e300, hi = -1e300;
        for (const Vec3& f : frac) lo = std::min(lo, f[j]), hi = std::max(hi, f[j]);
        if (hi - lo > span + 1e-9)
            for (Vec3& f : frac) {
                f[j] -= std::floor(f[j]);
                if (f[j] < start - 1e-12) f[j] += 1;
            }
    }
    std::vector<Vec3> cart;
    for (const Vec3& f : frac) cart.push_back(cartesian(s.lattice, f));
    const Vec3 a = col(s.lattice, ax[0]);
    Vec3 e[3];
    e[0] = a;
    double need[3] = {0, 0, 0};
    auto length = [&](const Vec3& dir, double existing) {
        double lo = 1e300, hi = -1e300;
        for (const Vec3& r : cart) lo = std::min(lo, dot(r, dir)), hi = std::max(hi, dot(r, dir));
        const double want = std::ceil((hi - lo + reach + 1.0) * 10) / 10;
        return std::max(existing, want);
    };
    if (dims == 2) {
        const Vec3 b = col(s.lattice, ax[1]);
        const Vec3 n = unit(cross(a, b));
        e[1] = b;
        need[2] = length(n, std::abs(dot(col(s.lattice, ax[2]), n)));
        e[2] = {n[0] * need[2], n[1] * need[2], n[2] * need[2]};
    } else {
        const Vec3 ah = unit(a);
        const Vec3 bo = col(s.lattice, ax[1]);
        const Vec3 b1 = unit({bo[0] - dot(bo, ah) * ah[0], bo[1] - dot(bo, ah) * ah[1], bo[2] - dot(bo, ah) * ah[2]});
        const Vec3 c1 = cross(ah, b1);
        need[1] = length(b1, std::abs(dot(bo, b1)));
        need[2] = length(c1, std::abs(dot(col(s.lattice, ax[2]), c1)));
        e[1] = {b1[0] * need[1], b1[1] * need[1], b1[2] * need[1]};
        e[2] = {c1[0] * need[2], c1[1] * need[2], c1[2] * need[2]};
    }
    Structure out = s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.lattice[i][j] = e[j][i];
    out.periodic = {true, dims == 2, false};
    for (std::size_t k = 0; k < cart.size(); ++k) {
        Vec3 f = fractional(out.lattice, cart[k]);
        for (int j = 0; j < 3; ++j) {
            if (out.periodic[static_cast<std::size_t>(j)]) {
                f[j] -= std::floor(f[j]);
                if (f[j] >= 1 - 1e-12) f[j] = 0;
            }
        }
        out.sites[k].frac = f;
    }
    // Centre the atoms along the non-periodic vectors.
    for (int j = dims; j < 3; ++j) {
        double lo = 1e300, hi = -1e300;
        for (const Site& site : out.sites) lo = std::min(lo, site.frac[j]), hi = std::max(hi, site.frac[j]);
        const double shift = 0.5 - (lo + hi) / 2;
        for (Site& site : out.sites) site.frac[j] += shift;
    }
    return out;
}

namespace {

// A group of the deck: an element's table entry and its shells as the deck
// holds them.
struct Group {
    const ElementEntry* entry;
    std::vector<DeckShell> shells;
    int orbitals = 0;
};

// The elements in order of first appearance. Throws ToolError for more
// atoms or elements than a deck holds.
std::vector<std::string> deck_elements(const Structure& s) {
    const std::string& src = s.source;
    if (static_cast<int>(s.sites.size()) > MXATOM)
        throw ToolError(src + ": " + std::to_string(s.sites.size()) + " atoms in the cell; a deck holds at most " +
                        std::to_string(MXATOM));
    std::vector<std::string> elements;
    for (const Site& site : s.sites)
        if (std::find(elements.begin(), elements.end(), site.element) == elements.end())
            elements.push_back(site.element);
    if (static_cast<int>(elements.size()) > MXGROUP)
        throw ToolError(src + ": " + std::to_string(elements.size()) + " elements; a deck holds at most " +
                        std::to_string(MXGROUP) + " groups");
    return elements;
}

// Each element's group from the table. Throws ToolError for an element
// missing from it, an f-block element of the standard table, too many
// shells, or a valence count its shells cannot hold.
std::vector<Group> deck_groups(const Structure& s, const std::vector<std::string>& elements, const ParameterTable& table) {
    std::vector<Group> groups;
    for (const std::string& el : elements) {
        const auto it = table.find(el);
        if (it == table.end()) {
            const auto site =
                std::find_if(s.sites.begin(), s.sites.end(), [&](const Site& x) { return x.element == el; });
            throw ToolError(s.source + ":" + std::to_string(site->line) + ": element " + el +
                            " is not in the parameter table; give its shells with --parameters FILE");
        }
        const ElementEntry& e = it->second;
        if (f_block(e.z) && e.standard)
            throw ToolError(e.where + ": " + el +
                            " is an f-block element: the table counts electrons of its f shell, which a deck cannot "
                            "hold (s, p and d only); give its shells and count with --parameters FILE");
        Group g{&e, {}, 0};
        for (const TableShell& t : e.shells) {
            g.shells.push_back(deck_shell(t, el));
            g.orbitals += 2 * t.l + 1;
        }
        if (static_cast<int>(g.shells.size()) > MXSHELL)
            throw ToolError(e.where + ": " + el + " has " + count_of(static_cast<long>(g.shells.size()), "shell") +
                            "; a deck holds at most " + std::to_string(MXSHELL) + " per group");
        if (e.valence <= 0 || e.valence > 2 * g.orbitals)
            throw ToolError(e.where + ": " + el + " has " + count_of(e.valence, "valence electron") +
                            " in the table for " + count_of(g.orbitals, "orbital") +
                            "; give its shells and count with --parameters FILE");
        groups.push_back(std::move(g));
    }
    return groups;
}

// The electrons of the neutral atoms less the charge. Throws ToolError for
// more orbitals or two-term shells than a deck holds, or electrons the
// orbitals or the deck cannot hold.
double deck_electrons(const Structure& s, const std::vector<std::string>& elements, const std::vector<Group>& groups,
                      const DeckSettings& settings) {
    const std::string& src = s.source;
    int norb = 0, zsets = 0;
    double electrons = -settings.charge;
    for (const Site& site : s.sites) {
        const std::size_t gi =
            static_cast<std::size_t>(std::find(elements.begin(), elements.end(), site.element) - elements.begin());
        norb += groups[gi].orbitals;
        electrons += groups[gi].entry->valence;
    }
    for (const Group& g : groups)
        for (const DeckShell& d : g.shells) zsets += d.terms > 1;
    if (norb > MXORB)
        throw ToolError(src + ": " + std::to_string(norb) + " orbitals in the cell; a deck holds at most " +
                        std::to_string(MXORB));
    if (zsets > MXZSET)
        throw ToolError(src + ": " + std::to_string(zsets) + " two-term shells; a deck holds at most " +
                        std::to_string(MXZSET));
    if (electrons < 0 || electrons > 2.0 * norb)
        throw ToolError(src + ": " + fmt("%g", electrons) + " electrons (after --charge) do not fit " +
                        count_of(norb, "orbital"));
    if (electrons >= 2 * MXOCC)
        throw ToolError(src + ": " + fmt("%g", electrons) + " electrons; a deck holds fewer than " +
                        std::to_string(2 * MXOCC));
    return electrons;
}

// The title card, the atom count, the atom cards and their blank card.
std::string atom_cards(const Structure& s, const std::vector<std::string>& elements) {
    const std::string& src = s.source;
    std::string title = formula(s);
    const std::string base = src.substr(src.find_last_of('/') == std::string::npos ? 0 : src.find_last_of('/') + 1);
    std::string t20 = (title + " " + base).substr(0, 20);
    t20.resize(20, ' ');
    std::string d;
    // Title card "(5I4,5A4)": units left to their defaults; columns 41 onward are not read
    // (they say what the deck is, and that kreno-deck wrote it).
    d += "   0   0   0   0   0" + t20 + " " + title + " from " + base +
         (s.title_note.empty() ? "" : " (" + s.title_note + ")") + " (kreno-deck)\n";
    d += ifield(static_cast<long>(s.sites.size()), 4) + "\n";
    for (const Site& site : s.sites) {
        const long g = std::find(elements.begin(), elements.end(), site.element) - elements.begin() + 1;
        // Atom card "(I4,1X,3F10.0)".
        d += ifield(g, 4) + " " + field(site.frac[0], 10, 7) + field(site.frac[1], 10, 7) + field(site.frac[2], 10, 7) +
             "\n";
    }
    d += "   0\n";
    return d;
}

// One block per group, each ending in its blank card.
std::string group_cards(const std::vector<std::string>& elements, const std::vector<Group>& groups) {
    std::string d;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        std::string name = elements[gi];
        name.resize(4, ' ');
        // Group header "(A4,3I4)", shell cards "(2I4,2X,3F10.0)" (a blank
        // zeta marks a set on the zeta card "(I4,1X,6F10.0)" that follows).
        d += name + ifield(static_cast<long>(groups[gi].shells.size()), 4) + "\n";
        for (const DeckShell& sh : groups[gi].shells) {
            d += ifield(sh.n, 4) + ifield(sh.l, 4) + "  " +
                 (sh.terms > 1 ? std::string(10, ' ') : field(sh.zeta[0], 10, 4)) + field(sh.h_ry, 10, 5) + "\n";
            if (sh.terms > 1) {
                d += ifield(sh.terms, 4) + " ";
                for (int t = 0; t < sh.terms; ++t)
                    d += field(sh.zeta[static_cast<std::size_t>(t)], 10, 4) +
                         field(sh.coef[static_cast<std::size_t>(t)], 10, 6);
                d += "\n";
            }
        }
        d += "   0\n";
    }
    return d;
}

// No occupation list: its count 0, then the electron card "(F5.0,I5)", the
// count in five columns, two decimals where they fit, else one. Throws
// ToolError when the count does not fit.
std::string electron_cards(const std::string& src, double electrons) {
    const double whole = std::round(electrons);
    std::string count = field(std::abs(electrons - whole) < 1e-9 ? whole : electrons, 5, 1);
    if (std::abs(electrons - whole) >= 1e-9 && electrons < 99.995) count = field(electrons, 5, 2);
    if (std::abs(std::stod(count) - electrons) > 1e-9)
        throw ToolError(src + ": " + fmt("%g", electrons) +
                        " electrons do not fit the five columns of the electron card");
    return "   0\n" + count + "    0\n";
}

}  // namespace

std::string deck_head(const Structure& s, const ParameterTable& table, const DeckSettings& settings) {
    const std::vector<std::string> elements = deck_elements(s);
    const std::vector<Group> groups = deck_groups(s, elements, table);
    const double electrons = deck_electrons(s, elements, groups, settings);
    const Cell cell = cell_constants(s.lattice);
    std::string d = atom_cards(s, elements) + group_cards(elements, groups) + electron_cards(s.source, electrons);
    // Parameter card "(2F10.0,I5)": K, gradient factor, formula.
    d += "      1.75       1.0" + ifield(settings.plain ? 1 : 0, 5) + "\n";
    // Switch card "(4I4)": gradients, coefficient range.
    d += ifield(settings.gradients ? 0 : 1, 4) + "   0   0\n";
    // Cell card "(7F10.0)".
    d += field(cell.a, 10, 5) + field(cell.b, 10, 5) + field(cell.c, 10, 5) + field(cell.alpha, 10, 5) +
         field(cell.beta, 10, 5) + field(cell.gamma, 10, 5) + "\n";
    // The home unit; the terminator asks for every neighbour cell the
    // overlap reaches.
    d += "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n";
    d += std::string(settings.cutoff12 ? UNIT_TERMINATOR_12 : UNIT_TERMINATOR) + "\n";
    return d;
}

std::string kpoint_file_cards(const std::string& path) {
    std::istringstream in(read_file(path));
    std::string text, line;
    int points = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line + "\n";
        double kx = 0;
        const std::string f = line.substr(0, 10);
        try {
            kx = f.find_first_not_of(' ') == std::string::npos ? 0 : std::stod(f);
        } catch (const std::exception&) {
            throw ToolError(path + ":" + std::to_string(points + 1) + ": \"" + f + "\" is not a k-point card");
        }
        if (kx > 1) {
            ended = true;
            break;
        }
        if (++points == MAX_KPOINTS) break;
    }
    if (points == 0) throw ToolError(path + ": no k-point card");
    if (!ended && points < MAX_KPOINTS) text += sentinel_card() + "\n";
    return text;
}

PathCards standard_path_cards(const std::string& head, const Structure& s, Spacing spacing, double symprec) {
    const DeckJob job = read_deck_text(head, s.source, 1).jobs.back();
    const Mat3 frame = cell_matrix(job.trm);
    const StandardPath sp = standard_path(frame, job.atoms, job.groups, s.periodic, symprec);
    const std::vector<PathPoint> pts = make_path(sp.points, reciprocal(frame), spacing);
    if (pts.size() > MAX_KPOINTS)
        throw ToolError("the path has " + std::to_string(pts.size()) + " points; a job takes at most " +
                        std::to_string(MAX_KPOINTS) + " (use a smaller --total or --per-segment)");
    PathCards p;
    for (const PathPoint& pt : pts) p.cards += kpoint_card(pt) + "\n";
    if (pts.size() < MAX_KPOINTS) p.cards += sentinel_card() + "\n";
    p.lattice = sp.lattice;
    p.points = pts.size();
    return p;
}

std::string path_lattice(const std::string& head, const Structure& s, double symprec) {
    const DeckJob job = read_deck_text(head, s.source, 1).jobs.back();
    return standard_path(cell_matrix(job.trm), job.atoms, job.groups, s.periodic, symprec).lattice;
}

void check_reads_back(const std::string& deck) {
    try {
        read_deck_text(deck, "the deck written");
    } catch (const ToolError& e) {
        throw ToolError(std::string("the deck written would not read back: ") + e.what());
    }
}

}  // namespace kreno::tools
