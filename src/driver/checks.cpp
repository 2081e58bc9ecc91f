#include "driver/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "geometry/rectan.h"
#include "input/deck.h"

namespace kreno::driver {

namespace {

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string place(const std::vector<std::string>& lines, int i) {
    return i >= 1 && static_cast<std::size_t>(i) <= lines.size() ? lines[static_cast<std::size_t>(i) - 1]
                                                                  : std::string("deck");
}

bool same_unit(const Trans& tr, int u, int v) {
    for (int i = 1; i <= 12; ++i)
        if (tr.UNT(i, u) != tr.UNT(i, v)) return false;
    return true;
}

bool identity(const Trans& tr, int u) {
    for (int i = 1; i <= 12; ++i) {
        const float want = (i == 1 || i == 5 || i == 9) ? 1.0f : 0.0f;
        if (tr.UNT(i, u) != want) return false;
    }
    return true;
}

// Whether unit v is the inverse of unit u: R_v = R_u^-1 and T_v = -R_u^-1 T_u.
// The Bloch sums already take every unit also transposed, which is its
// inverse, so listing both counts those neighbours twice.
bool inverse_units(const Trans& tr, int u, int v) {
    double r[3][3], inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = tr.UNT(3 * i + j + 1, u);
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (std::abs(det) < 1e-6) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            inv[i][j] = (r[a][c] * r[b][d] - r[a][d] * r[b][c]) / det;  // cofactor, transposed
        }
    constexpr double tol = 1e-4;
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) {
            if (std::abs(inv[i][j] - tr.UNT(3 * i + j + 1, v)) > tol) return false;
            t -= inv[i][j] * tr.UNT(10 + j, u);
        }
        if (std::abs(t - tr.UNT(10 + i, v)) > tol) return false;
    }
    return true;
}

// The electrons the deck places, against what NORB bands hold.
void check_electrons(Model& m) {
    double total = 0;
    for (int i = 1; i <= MXOCC; ++i) total += m.par.OCC(i);
    const int capacity = 2 * m.symorb.NORB;
    if (total > capacity)
        m.notes.warnings.push_back(fixed(total, 1) + " electrons, more than the " + std::to_string(capacity) +
                                   " that the " + std::to_string(m.symorb.NORB) +
                                   " bands hold (2 per band): the surplus of " + fixed(total - capacity, 1) +
                                   " is placed in no band");
}

// Warnings on the unit list; returns, per unit, whether it repeats an
// earlier one (its atoms are then not compared again).
std::vector<bool> check_units_list(Model& m) {
    const Trans& tr = m.trans;
    std::vector<bool> repeat(static_cast<std::size_t>(tr.NUNIT) + 1, false);
    if (tr.NUNIT >= 1 && !identity(tr, 1))
        m.notes.warnings.push_back(place(m.notes.unit_card, 1) +
                                   ": unit card 1 is not the identity with zero translation: the first unit is "
                                   "the home unit, 1.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0");
    for (int v = 2; v <= tr.NUNIT; ++v)
        for (int u = 1; u < v; ++u) {
            if (same_unit(tr, u, v)) {
                repeat[static_cast<std::size_t>(v)] = true;
                m.notes.warnings.push_back(place(m.notes.unit_card, v) + ": unit card " + std::to_string(v) +
                                           " repeats unit card " + std::to_string(u) +
                                           ": its overlaps are counted twice");
                break;
            }
            if (u > 1 && inverse_units(tr, u, v)) {
                m.notes.warnings.push_back(place(m.notes.unit_card, v) + ": unit card " + std::to_string(v) +
                                           " is the inverse of unit card " + std::to_string(u) +
                                           " (T and -T): a unit already stands for both, so these neighbours "
                                           "are counted twice");
                break;
            }
        }
    return repeat;
}

struct Coordinates {
    std::vector<float> x, y, z;
};

}  // namespace

void check_job(Model& m) {
    m.notes.warnings.clear();
    const std::vector<bool> repeat = check_units_list(m);
    const int nat = m.atom.NAT;
    const int nunit = m.trans.NUNIT;
    // Positions of every unit's atoms; a job without units has no matrices
    // to spoil.
    std::vector<Coordinates> at(static_cast<std::size_t>(nunit) + 1);
    for (int u = 1; u <= nunit; ++u) {
        Coordinates& c = at[static_cast<std::size_t>(u)];
        c.x.assign(MXATOM, 0.0f);
        c.y.assign(MXATOM, 0.0f);
        c.z.assign(MXATOM, 0.0f);
        geometry::unit_coordinates(m, &m.trans.UNT(1, u), c.x.data(), c.y.data(), c.z.data());
    }
    auto distance = [&](int u, int i, int v, int j) {
        const Coordinates& a = at[static_cast<std::size_t>(u)];
        const Coordinates& b = at[static_cast<std::size_t>(v)];
        const auto k = static_cast<std::size_t>(i - 1), l = static_cast<std::size_t>(j - 1);
        const double dx = double(a.x[k]) - b.x[l], dy = double(a.y[k]) - b.y[l], dz = double(a.z[k]) - b.z[l];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };

    int close = 0;
    double closest = TOO_CLOSE;
    std::string closest_pair;
    auto pair = [&](int u, int i, int v, int j) {
        const double d = distance(u, i, v, j);
        if (d >= TOO_CLOSE) return;
        if (d < COINCIDENT) {
            const std::string what = " lies " + fixed(d, 4) + " angstrom from ";
            if (u == 1 && v == 1)
                throw input::DeckError(place(m.notes.atom_card, j) + ": atom card " + std::to_string(j) + ": atom " +
                                       std::to_string(j) + what + "atom " + std::to_string(i) + " (atom card " +
                                       std::to_string(i) + ", " + place(m.notes.atom_card, i) +
                                       "): two atoms at one place make the overlap matrix singular; remove one "
                                       "or correct its coordinates");
            throw input::DeckError(place(m.notes.unit_card, v) + ": unit card " + std::to_string(v) + ": atom " +
                                   std::to_string(j) + " of unit " + std::to_string(v) + what + "atom " +
                                   std::to_string(i) + " of unit " + std::to_string(u) +
                                   ": a unit that puts an atom on an atom of another unit makes the overlap "
                                   "matrix singular; check the matrix and translation of unit card " +
                                   std::to_string(v));
        }
        ++close;
        if (d < closest) {
            closest = d;
            closest_pair = "atom " + std::to_string(i) + " of unit " + std::to_string(u) + " and atom " +
                           std::to_string(j) + " of unit " + std::to_string(v);
        }
    };
    if (nunit >= 1)
        for (int i = 1; i <= nat; ++i)
            for (int j = i + 1; j <= nat; ++j) pair(1, i, 1, j);
    for (int v = 2; v <= nunit; ++v) {
        if (repeat[static_cast<std::size_t>(v)]) continue;
        for (int u = 1; u < v; ++u) {
            if (repeat[static_cast<std::size_t>(u)]) continue;
            for (int i = 1; i <= nat; ++i)
                for (int j = 1; j <= nat; ++j) pair(u, i, v, j);
        }
    }
    if (close > 0)
        m.notes.warnings.push_back(std::to_string(close) + (close == 1 ? " pair" : " pairs") +
                                   " of atoms closer than " + fixed(TOO_CLOSE, 1) + " angstrom; the closest: " +
                                   closest_pair + ", " + fixed(closest, 3) + " angstrom apart");
    check_electrons(m);
}

}  // namespace kreno::driver
