// Deck builder and model loader for the geometry tests: jobs are written as
// card images and read by the deck reader, as the program reads them.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/deck.h"
#include "input/orbitals.h"
#include "integrals/overlap.h"
#include "model/model.h"

namespace kreno::geometry::fixture {

inline std::string f(double v, int w = 10, int d = 5) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
    return buf;
}
inline std::string i4(int v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4d", v);
    return buf;
}

struct Shell {
    int n, l;
    double zeta;  // 0: multi-zeta, terms below
    double h;
    std::vector<std::pair<double, double>> terms = {};
    int nzd = 0;  // 0: the number of terms
};
struct Group {
    std::string name;
    std::vector<Shell> shells;
};
struct Unit {
    std::array<double, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> T{0, 0, 0};
};
inline Unit translation(double t1, double t2, double t3) { return Unit{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {t1, t2, t3}}; }

struct Job {
    std::vector<std::array<double, 4>> atoms;  // group, x, y, z
    std::vector<Group> groups;
    double K = 1.75;
    int IRES = 0;
    std::array<double, 6> cell{5, 0, 0, 0, 0, 0};
    std::vector<Unit> units;
    bool complete_sum = false;  // 1 in columns 7–12 of the terminator card
    std::string terminator;     // the terminator card itself, when given (a converged sum: "  99.0   2.0")
    int atom_decimals = 5;      // of the fractional coordinates on the atom cards
};

// Sections 2 to 10 of a job (atoms to units).
inline std::string deck(const Job& j) {
    std::string s = i4(static_cast<int>(j.atoms.size())) + "\n";
    for (const auto& a : j.atoms)
        s += i4(static_cast<int>(a[0])) + " " + f(a[1], 10, j.atom_decimals) + f(a[2], 10, j.atom_decimals) +
             f(a[3], 10, j.atom_decimals) + "\n";
    s += "   0\n";
    for (const auto& g : j.groups) {
        s += (g.name + "    ").substr(0, 4) + i4(static_cast<int>(g.shells.size())) + "\n";
        for (const auto& sh : g.shells) {
            s += i4(sh.n) + i4(sh.l) + "  " + (sh.zeta > 0 ? f(sh.zeta) : std::string(10, ' ')) +
                 f(sh.h) + "\n";
            if (sh.zeta > 0) continue;
            s += i4(sh.nzd ? sh.nzd : static_cast<int>(sh.terms.size())) + " ";
            for (const auto& [z, c] : sh.terms) s += f(z) + f(c);
            s += "\n";
        }
        s += "   0\n";
    }
    s += "   0\n  2.0\n";                                    // electron count
    s += f(j.K) + f(1.0) + "    " + std::to_string(j.IRES) + "\n";  // CONSK CON IRES
    s += "   0   0   0\n";
    for (double c : j.cell) s += f(c);
    s += "\n";
    for (const auto& u : j.units) {
        for (double r : u.R) s += f(r, 6, 3);
        for (double t : u.T) s += f(t, 6, 3);
        s += "\n";
    }
    if (!j.terminator.empty()) s += j.terminator + "\n";
    else if (j.complete_sum) s += "  99.0   1.0\n";
    else if (j.units.size() < 8) s += "  99.0\n";
    return s;
}

// A model with the job read and its orbital list built; unit 6 captured.
inline std::unique_ptr<Model> load(const std::string& text) {
    auto m = std::make_unique<Model>();
    integrals::makedn(m->kkik, 3, 6);
    m->inout.LIN = 5;
    m->inout.LFIN = 6;
    m->io.attach_text(5, text);
    m->io.capture(6);
    input::aread(*m);
    input::begin(*m);
    return m;
}
inline std::unique_ptr<Model> load(const Job& j) { return load(deck(j)); }

// Radial terms (exponent, coefficient) of basis function i, as the deck gives them.
inline std::vector<std::pair<double, double>> radial_terms(const Model& m, int i) {
    const Symorb& o = m.symorb;
    if (o.ZETA(i) != 0) return {{o.ZETA(i), 1.0}};
    std::vector<std::pair<double, double>> t;
    for (int k = 1; k <= m.orbl.NZD(o.KZ(i)); ++k) t.emplace_back(m.orbl.ZM(k, o.KZ(i)), m.orbl.CM(k, o.KZ(i)));
    return t;
}

// Cartesian position (Å, double) of atom a of unit u from the cell's
// transfer matrix, for the references.
inline std::array<double, 3> position(const Model& m, int a, int u) {
    const auto& U = m.trans.UNT;
    const auto& T = m.trans.TRM;
    const double x = m.atom.X(a), y = m.atom.Y(a), z = m.atom.Z(a);
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = double(U(3 * r + 1, u)) * x + double(U(3 * r + 2, u)) * y +
               double(U(3 * r + 3, u)) * z + double(U(10 + r, u));
    return {T(1) * p[0] + double(T(2)) * p[1] + double(T(3)) * p[2],
            T(4) * p[1] + double(T(5)) * p[2], double(T(6)) * p[2]};
}

}  // namespace kreno::geometry::fixture
