#include "geometry/lattice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "geometry/calcsh.h"
#include "geometry/radii.h"
#include "geometry/rectan.h"

namespace kreno::geometry {

namespace {

using V3 = std::array<double, 3>;
using I3 = std::array<int, 3>;

// Reach of the cut-off in ångström for the enumeration bounds, a little
// beyond 12 bohr so that rounding cannot lose a translation.
constexpr double kCutoffReach = 6.4;
// Atom pairs tried at most (the translations of every pair's box, summed),
// and translations reached at most; only a degenerate cell, far smaller or
// flatter than any atoms fit in, comes near either. Fuzzing builds stop
// far sooner, in step with their smaller real-space limit (model.h).
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr double kMaxPairs = 1e6;
constexpr std::size_t kMaxReached = 20000;
#else
constexpr double kMaxPairs = 5e7;
constexpr std::size_t kMaxReached = 1000000;
#endif
// Atoms closer than this (ångström) are taken as the same image.
constexpr double kSameImage = 1e-3;

// The 12-bohr test exactly as calcsh makes it, or a pair's wider reach.
bool within_reach(float R, float reach) { return reach == CUTOFF ? within_cutoff(R) : !(R > reach); }

bool canonical(const I3& T) {
    for (int t : T)
        if (t != 0) return t > 0;
    return false;
}

// Cartesian position (double) of fractional p through the transfer matrix.
V3 cartesian(const Model& m, const V3& p) {
    const auto& T = m.trans.TRM;
    return {double(T(1)) * p[0] + double(T(2)) * p[1] + double(T(3)) * p[2], double(T(4)) * p[1] + double(T(5)) * p[2],
            double(T(6)) * p[2]};
}

V3 fractional(const Model& m, int i) { return {m.atom.X(i), m.atom.Y(i), m.atom.Z(i)}; }

// Images of the home atoms under unit u (Cartesian, double).
std::vector<V3> unit_images(const Model& m, int u) {
    std::vector<V3> out;
    for (int i = 1; i <= m.atom.NAT; ++i) {
        const V3 x = fractional(m, i);
        V3 p{};
        for (int r = 0; r < 3; ++r)
            p[static_cast<std::size_t>(r)] = double(m.trans.UNT(3 * r + 1, u)) * x[0] +
                                             double(m.trans.UNT(3 * r + 2, u)) * x[1] +
                                             double(m.trans.UNT(3 * r + 3, u)) * x[2] + m.trans.UNT(10 + r, u);
        out.push_back(cartesian(m, p));
    }
    return out;
}

bool same_images(const std::vector<V3>& P, const std::vector<V3>& Q) {
    for (std::size_t i = 0; i < P.size(); ++i) {
        const double dx = P[i][0] - Q[i][0], dy = P[i][1] - Q[i][1], dz = P[i][2] - Q[i][2];
        if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < kSameImage)) return false;
    }
    return true;
}

}  // namespace

namespace {

// Inverse of the upper-triangular transfer matrix, row by row: fractional
// translation components from a Cartesian vector.
using Rows = std::array<V3, 3>;

Rows inverse_rows(const Model& m) {
    const auto& TR = m.trans.TRM;
    const double a11 = TR(1), a12 = TR(2), a13 = TR(3), a22 = TR(4), a23 = TR(5), a33 = TR(6);
    const double i11 = 1 / a11, i22 = 1 / a22, i33 = 1 / a33;
    const double i12 = -a12 * i11 * i22, i23 = -a23 * i22 * i33, i13 = -(a12 * i23 + a13 * i33) * i11;
    return {V3{i11, i12, i13}, V3{0, i22, i23}, V3{0, 0, i33}};
}

// The translations an atom pair can reach: |d + M·T| ≤ reach gives
// T = M⁻¹(v − d) with |v| ≤ reach, so each component lies within
// |row|·reach of −row·d. One cell of margin against rounding.
struct Box {
    I3 lo{}, hi{};
    double size = 1;  // number of translations in the box
};

Box pair_box(const Rows& rows, const V3& d, double reach) {
    Box b;
    for (std::size_t k = 0; k < 3; ++k) {
        const V3& r = rows[k];
        const double norm = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        const double c = -(r[0] * d[0] + r[1] * d[1] + r[2] * d[2]);
        const double l = std::floor(c - norm * reach) - 1, h = std::ceil(c + norm * reach) + 1;
        b.size *= (h - l + 1);
        // Bounds beyond int, or not finite (a size that is no number), are
        // refused by the caller through the size.
        const auto bound = [](double x) { return x > -2e9 ? (x < 2e9 ? static_cast<int>(x) : 2000000000) : -2000000000; };
        b.lo[k] = bound(l);
        b.hi[k] = bound(h);
    }
    return b;
}

// Reach in ångström for the enumeration bounds: a little beyond the pair's
// reach so that rounding cannot lose a translation.
double bound_reach(float reach) { return reach == CUTOFF ? kCutoffReach : double(reach) / BOHR + 0.1; }

// Shortest pair per translation: a shorter pair replaces the one held, and
// at equal length the pair of +T replaces the one of −T; otherwise the
// first found (home atom, then translated atom) stays.
void keep_shortest(std::map<I3, Reach>& found, const I3& T, float R, int a, int b) {
    const bool plus = canonical(T);
    const I3 key = plus ? T : I3{-T[0], -T[1], -T[2]};
    auto it = found.find(key);
    if (it == found.end() || R < it->second.R || (R == it->second.R && plus && it->second.minus))
        found[key] = Reach{key, R, a, b, !plus};
}

[[noreturn]] void refuse_small_cell(const Model& m) {
    throw recordio::IoError(m.io.where(m.inout.LIN) +
                            ": the cell is too small or too flat to complete the lattice sum");
}

}  // namespace

std::vector<Reach> reached_translations(const Model& m) {
    const int nat = m.atom.NAT;
    if (m.trans.NUNITD < 1 || nat < 1) return {};
    const auto& TR = m.trans.TRM;
    for (int k : {1, 4, 6})
        if (!(std::fabs(TR(k)) > 0.0f) || !std::isfinite(TR(k)))
            throw recordio::IoError(m.io.where(m.inout.LIN) +
                                    ": the cell has no volume, so the lattice sum cannot be completed");
    // Home atoms as unit 1 places them, atoms of the untranslated cell.
    std::vector<float> XH(MXATOM), YH(MXATOM), ZH(MXATOM), XT(MXATOM), YT(MXATOM), ZT(MXATOM);
    unit_coordinates(m, &m.trans.UNT(1, 1), XH.data(), YH.data(), ZH.data());
    const float zero[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    unit_coordinates(m, zero, XT.data(), YT.data(), ZT.data());
    for (int i = 0; i < nat; ++i)
        for (float x : {XH[i], YH[i], ZH[i], XT[i], YT[i], ZT[i]})
            if (!std::isfinite(x))
                throw recordio::IoError(m.io.where(m.inout.LIN) + ": the coordinates of atom " + std::to_string(i + 1) +
                                        " in the home unit are not finite; check the cell and unit cards");

    // Each atom pair searches only its own box of translations, so atoms far
    // apart in the home unit do not widen the search of the others.
    const Rows rows = inverse_rows(m);
    struct Pair {
        int a, b;
        float reach;
        Box box;
    };
    std::vector<Pair> pairs;
    double tried = 0;
    for (int a = 0; a < nat; ++a)
        for (int b = 0; b < nat; ++b) {
            const float reach = atom_pair_reach(m, a + 1, b + 1);
            const V3 d{double(XT[b]) - XH[a], double(YT[b]) - YH[a], double(ZT[b]) - ZH[a]};
            pairs.push_back({a, b, reach, pair_box(rows, d, bound_reach(reach))});
            tried += pairs.back().box.size;
            if (!(tried < kMaxPairs)) refuse_small_cell(m);
        }

    std::map<I3, Reach> found;
    float U[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (const Pair& p : pairs)
        for (int t1 = p.box.lo[0]; t1 <= p.box.hi[0]; ++t1)
            for (int t2 = p.box.lo[1]; t2 <= p.box.hi[1]; ++t2)
                for (int t3 = p.box.lo[2]; t3 <= p.box.hi[2]; ++t3) {
                    if (t1 == 0 && t2 == 0 && t3 == 0) continue;
                    U[9] = float(t1);
                    U[10] = float(t2);
                    U[11] = float(t3);
                    float x, y, z;
                    atom_coordinates(m, U, p.b + 1, x, y, z);
                    const float R = pair_length(x - XH[p.a], y - YH[p.a], z - ZH[p.a]);
                    if (!within_reach(integral_length(R), p.reach)) continue;
                    keep_shortest(found, {t1, t2, t3}, R, p.a + 1, p.b + 1);
                    if (found.size() > kMaxReached) refuse_small_cell(m);
                }
    std::vector<Reach> out;
    out.reserve(found.size());
    for (const auto& [T, r] : found) out.push_back(r);
    std::stable_sort(out.begin(), out.end(), [](const Reach& x, const Reach& y) { return x.R < y.R; });
    return out;
}

namespace {

// Where the home atoms go under translation T and under −T (Cartesian).
std::pair<std::vector<V3>, std::vector<V3>> translated_atoms(const Model& m, const I3& T) {
    std::vector<V3> plus, minus;
    for (int i = 1; i <= m.atom.NAT; ++i) {
        V3 x = fractional(m, i), y = x;
        for (int r = 0; r < 3; ++r) {
            x[static_cast<std::size_t>(r)] += T[static_cast<std::size_t>(r)];
            y[static_cast<std::size_t>(r)] -= T[static_cast<std::size_t>(r)];
        }
        plus.push_back(cartesian(m, x));
        minus.push_back(cartesian(m, y));
    }
    return {plus, minus};
}

// A unit puts the atoms at x − T exactly when its inverse puts them at
// x + T, so comparing with both signs covers the inverse too.
bool held_by(const std::vector<std::vector<V3>>& unit_atoms, const Model& m, const I3& T) {
    const auto [plus, minus] = translated_atoms(m, T);
    for (const auto& images : unit_atoms)
        if (same_images(images, plus) || same_images(images, minus)) return true;
    return false;
}

std::vector<std::vector<V3>> all_unit_images(const Model& m) {
    std::vector<std::vector<V3>> out;
    for (int u = 1; u <= m.trans.NUNITD; ++u) out.push_back(unit_images(m, u));
    return out;
}

}  // namespace

bool held_by_units(const Model& m, const I3& T) { return held_by(all_unit_images(m), m, T); }

std::vector<Reach> missing_translations(const Model& m) {
    const auto unit_atoms = all_unit_images(m);
    std::vector<Reach> out;
    for (const Reach& r : reached_translations(m))
        if (!held_by(unit_atoms, m, r.T)) out.push_back(r);
    return out;
}

namespace {

// Atom pairs (home atom, atom of a unit) that calcsh integrates.
long long integrated_atom_pairs(const Model& m) {
    const int nat = m.atom.NAT;
    std::vector<float> XH(MXATOM), YH(MXATOM), ZH(MXATOM), XU(MXATOM), YU(MXATOM), ZU(MXATOM);
    unit_coordinates(m, &m.trans.UNT(1, 1), XH.data(), YH.data(), ZH.data());
    long long n = 0;
    for (int u = 1; u <= m.trans.NUNIT; ++u) {
        unit_coordinates(m, &m.trans.UNT(1, u), XU.data(), YU.data(), ZU.data());
        for (int a = 0; a < nat; ++a)
            for (int b = 0; b < nat; ++b) {
                const float R = integral_length(pair_length(XU[b] - XH[a], YU[b] - YH[a], ZU[b] - ZH[a]));
                if (within_reach(R, atom_pair_reach(m, a + 1, b + 1))) ++n;
            }
    }
    return n;
}

std::string megabytes(double bytes) { return std::to_string(static_cast<long long>(std::ceil(bytes / 1048576.0))); }

}  // namespace

std::vector<Reach> complete_lattice(Model& m) {
    Trans& tr = m.trans;
    tr.NUNIT = tr.NUNITD;
    tr.NPAIR = 0;
    pair_radii(m);
    if (tr.LSUM != 1 && tr.LSUM != 2) {
        // Only a warning hangs on it: a cell the search cannot handle runs
        // as it always has.
        try {
            return missing_translations(m);
        } catch (const recordio::IoError&) {
            return {};
        }
    }
    std::vector<Reach> missing = missing_translations(m);
    const int total = tr.NUNITD + static_cast<int>(missing.size());
    const int norb = m.symorb.NORB;
    const double bytes = real_space_bytes(norb, total);
    if (!(bytes <= MXSHBYTES)) {
        char tol[32];
        std::snprintf(tol, sizeof tol, "%.1E", static_cast<double>(tr.STOL));
        throw recordio::IoError(
            m.io.where(m.inout.LIN) + ": completing the lattice sum needs " + std::to_string(total) + " units (" +
            std::to_string(tr.NUNITD) + " from the unit cards and " + std::to_string(missing.size()) +
            " added translations); with " + std::to_string(norb) + " orbitals their real-space S and H take " +
            megabytes(bytes) + " MB, more than the " + megabytes(MXSHBYTES) + " MB a job may use" +
            (tr.LSUM == 2 ? std::string("; raise the overlap tolerance in columns 13-18 of the card that ends the "
                                        "unit list (now ") + tol + ")"
                          : std::string()));
    }
    tr.UNT.grow(total + 1);
    int u = tr.NUNITD;
    for (const Reach& r : missing) {
        ++u;
        for (int i = 1; i <= 12; ++i) tr.UNT(i, u) = (i == 1 || i == 5 || i == 9) ? 1.0f : 0.0f;
        for (int k = 0; k < 3; ++k) tr.UNT(10 + k, u) = static_cast<float>(r.T[static_cast<std::size_t>(k)]);
    }
    tr.NUNIT = total;
    if (tr.LSUM == 2) tr.NPAIR = integrated_atom_pairs(m);
    return missing;
}

std::string missing_notice(const std::vector<Reach>& missing, int job) {
    const Reach& r = missing.front();
    const int s = r.minus ? -1 : 1;
    char text[512];
    std::snprintf(text, sizeof text,
                  "kreno: warning: job %d: the units leave out %zu lattice translation%s that the 12-bohr "
                  "overlap cut-off reaches; the nearest pair is atom %d and atom %d translated by (%d,%d,%d), "
                  "%.3f A apart; a 1 in columns 7-12 of the card that ends the unit list adds them",
                  job, missing.size(), missing.size() == 1 ? "" : "s", r.a, r.b, s * r.T[0],
                  s * r.T[1], s * r.T[2], static_cast<double>(r.R));
    return text;
}

}  // namespace kreno::geometry
