#include "crystal/deckcell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <spglib.h>

#include "common/error.h"
#include "common/text.h"
#include "crystal/bravais.h"
#include "crystal/ehparams.h"

namespace kreno::tools {

namespace {

Vec3 col(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }
double dot(const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
double norm(const Vec3& x) { return std::sqrt(dot(x, x)); }
Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
Vec3 add(const Vec3& x, const Vec3& y) { return {x[0] + y[0], x[1] + y[1], x[2] + y[2]}; }
Vec3 scale(double s, const Vec3& x) { return {s * x[0], s * x[1], s * x[2]}; }
double det(const Mat3& m) { return dot(col(m, 0), cross(col(m, 1), col(m, 2))); }
Mat3 columns(const Vec3& a, const Vec3& b, const Vec3& c) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i) m[i] = {a[i], b[i], c[i]};
    return m;
}

std::vector<Vec3> positions(const Structure& s) {
    std::vector<Vec3> f;
    for (const Site& site : s.sites) f.push_back(site.frac);
    return f;
}

std::vector<int> kinds(const Structure& s) {
    std::vector<std::string> seen;
    std::vector<int> t;
    for (const Site& site : s.sites) {
        auto it = std::find(seen.begin(), seen.end(), site.element);
        if (it == seen.end()) it = seen.insert(seen.end(), site.element);
        t.push_back(static_cast<int>(it - seen.begin()) + 1);
    }
    return t;
}

// The structure in the cell `lattice` (a sublattice-free choice of the same
// crystal): each atom mapped in, the periodic coordinates folded into
// [0, 1), one atom kept of those that fall on one place. Empty when atoms
// of different elements fall on one place, or the count is not `expect`.
std::optional<Structure> recast(const Structure& s, const Mat3& lattice, std::size_t expect, double tol) {
    Structure out = s;
    out.lattice = lattice;
    out.sites.clear();
    for (const Site& site : s.sites) {
        Vec3 f = fractional(lattice, cartesian(s.lattice, site.frac));
        for (int j = 0; j < 3; ++j)
            if (s.periodic[static_cast<std::size_t>(j)]) {
                f[j] -= std::floor(f[j]);
                if (f[j] >= 1 - 1e-12) f[j] = 0;
            }
        bool seen = false;
        for (const Site& kept : out.sites)
            if (periodic_distance(lattice, s.periodic, f, kept.frac) < tol) {
                if (kept.element != site.element) return std::nullopt;
                seen = true;
                break;
            }
        if (!seen) out.sites.push_back({site.element, f, site.line, site.label});
    }
    if (out.sites.size() != expect) return std::nullopt;
    return out;
}

// A crystal: spglib's standard primitive cell, not idealised.
Structure primitive_3d(const Structure& s, double symprec, Reduction& r) {
    const std::size_t n = s.sites.size();
    double lat[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lat[i][j] = s.lattice[i][j];
    std::vector<double> pos(3 * 4 * n);
    std::vector<int> types(4 * n);
    const std::vector<int> t = kinds(s);
    for (std::size_t a = 0; a < n; ++a) {
        for (int i = 0; i < 3; ++i) pos[3 * a + static_cast<std::size_t>(i)] = s.sites[a].frac[i];
        types[a] = t[a];
    }
    const int m = spg_standardize_cell(lat, reinterpret_cast<double(*)[3]>(pos.data()), types.data(),
                                       static_cast<int>(n), 1, 1, symprec);
    if (m <= 0 || static_cast<std::size_t>(m) >= n) return s;
    Mat3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = lat[i][j];
    if (det(p) < 0)
        for (int i = 0; i < 3; ++i) p[i][2] = -p[i][2];
    const std::optional<Structure> out = recast(s, p, static_cast<std::size_t>(m), 2 * symprec + 1e-6);
    if (!out) return s;
    // Was the file's cell the conventional one?
    double lat0[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lat0[i][j] = s.lattice[i][j];
    std::vector<double> pos0(3 * n);
    for (std::size_t a = 0; a < n; ++a)
        for (int i = 0; i < 3; ++i) pos0[3 * a + static_cast<std::size_t>(i)] = s.sites[a].frac[i];
    if (SpglibDataset* ds = spg_get_dataset(lat0, reinterpret_cast<double(*)[3]>(pos0.data()), t.data(),
                                            static_cast<int>(n), symprec)) {
        r.conventional = static_cast<std::size_t>(ds->n_std_atoms) == n;
        spg_free_dataset(ds);
    }
    r.reduced = true;
    return *out;
}

// A layer or chain (periodic axes first, the others perpendicular): the
// translations that map the structure onto itself, and the shortest basis
// of the lattice they make with the periodic vectors.
Structure primitive_low(const Structure& s, int dims, double symprec, Reduction& r) {
    const std::size_t n = s.sites.size();
    const double tol = 2 * symprec + 1e-6;
    if (n < 2 || n > 500) return s;
    // The atoms of the element with fewest atoms are the candidates.
    std::size_t ref = 0, fewest = n + 1;
    for (std::size_t a = 0; a < n; ++a) {
        const std::size_t c = static_cast<std::size_t>(std::count_if(
            s.sites.begin(), s.sites.end(), [&](const Site& x) { return x.element == s.sites[a].element; }));
        if (c < fewest) fewest = c, ref = a;
    }
    std::vector<Vec3> found;  // fractional, folded into [0, 1)
    for (std::size_t j = 0; j < n; ++j) {
        if (j == ref || s.sites[j].element != s.sites[ref].element) continue;
        Vec3 d{};
        bool in_plane = true;
        for (int k = 0; k < 3; ++k) {
            d[k] = s.sites[j].frac[k] - s.sites[ref].frac[k];
            if (k < dims) d[k] -= std::floor(d[k]);
            else in_plane = in_plane && std::abs(d[k]) * norm(col(s.lattice, k)) < tol;
        }
        if (!in_plane) continue;
        for (int k = dims; k < 3; ++k) d[k] = 0;
        if (periodic_distance(s.lattice, s.periodic, {0, 0, 0}, d) < tol) continue;  // atoms on one place
        bool maps = true;
        for (std::size_t i = 0; i < n && maps; ++i) {
            const Vec3 moved = add(s.sites[i].frac, d);
            bool hit = false;
            for (std::size_t k = 0; k < n && !hit; ++k)
                hit = s.sites[k].element == s.sites[i].element &&
                      periodic_distance(s.lattice, s.periodic, moved, s.sites[k].frac) < tol;
            maps = hit;
        }
        const bool known = std::any_of(found.begin(), found.end(), [&](const Vec3& t) {
            return periodic_distance(s.lattice, s.periodic, t, d) < tol;
        });
        if (maps && !known) found.push_back(d);
    }
    if (found.empty()) return s;
    const std::size_t index = found.size() + 1;
    found.push_back({0, 0, 0});
    // Every vector of the finer lattice is one of `found` plus a vector of
    // the cell's: the shortest among small ones make its reduced basis.
    std::vector<Vec3> cand;
    for (const Vec3& t : found)
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j) {
                if (dims == 1 && j != 0) continue;
                const Vec3 v = cartesian(s.lattice, {t[0] + i, t[1] + j, t[2]});
                if (norm(v) > 1e-6) cand.push_back(v);
            }
    std::sort(cand.begin(), cand.end(), [](const Vec3& x, const Vec3& y) { return norm(x) < norm(y); });
    const Vec3 a = col(s.lattice, 0), b = col(s.lattice, 1), c = col(s.lattice, 2);
    Mat3 p{};
    if (dims == 1) {
        Vec3 v = cand.front();
        if (dot(v, a) < 0) v = scale(-1, v);
        if (std::abs(norm(v) * static_cast<double>(index) - norm(a)) > 1e-6 * norm(a)) return s;
        p = columns(v, b, c);
    } else {
        const Vec3 v1 = cand.front();
        Vec3 v2{};
        bool have = false;
        for (const Vec3& v : cand)
            if (norm(cross(v1, v)) > 1e-6 * norm(v1) * norm(v)) {
                v2 = v;
                have = true;
                break;
            }
        const double area = norm(cross(a, b));
        if (!have || std::abs(norm(cross(v1, v2)) * static_cast<double>(index) - area) > 1e-6 * area) return s;
        p = dot(cross(v1, v2), c) > 0 ? columns(v1, v2, c) : columns(v2, v1, c);
    }
    const std::optional<Structure> out = recast(s, p, n / index, tol);
    if (n % index != 0 || !out) return s;
    r.reduced = true;
    return *out;
}

}  // namespace

VacuumAxes vacuum_axes(const Structure& s) {
    VacuumAxes v;
    const std::vector<Vec3> frac = positions(s);
    if (frac.empty()) return v;
    const std::array<bool, 3> reach = reaching_directions(s.lattice, frac, OVERLAP_REACH);
    const Mat3 b = reciprocal(s.lattice);
    for (std::size_t j = 0; j < 3; ++j) {
        if (!s.periodic[j] || reach[j]) continue;
        v.axis[j] = true;
        // The largest gap between the atoms' planes across axis j, in Å.
        std::vector<double> u;
        for (const Vec3& f : frac) u.push_back(f[j] - std::floor(f[j]));
        std::sort(u.begin(), u.end());
        double gap = u.front() + 1 - u.back();
        for (std::size_t i = 1; i < u.size(); ++i) gap = std::max(gap, u[i] - u[i - 1]);
        v.gap[j] = gap / norm(col(b, static_cast<int>(j)));
    }
    return v;
}

Structure primitive_cell(const Structure& s, double symprec, Reduction& r) {
    r = {};
    int dims = 0;
    for (bool p : s.periodic) dims += p;
    if (s.sites.size() < 2 || dims == 0) return s;
    if (dims == 3) return primitive_3d(s, symprec, r);
    for (int j = 0; j < dims; ++j)
        if (!s.periodic[static_cast<std::size_t>(j)]) return s;  // not as isolate() leaves it
    return primitive_low(s, dims, symprec, r);
}

std::vector<std::string> lonely_atoms(const Structure& s) {
    std::vector<std::string> out;
    const std::size_t n = s.sites.size();
    if (n > 500) return out;
    std::vector<double> radius;
    double largest = 0;
    for (const Site& site : s.sites) {
        radius.push_back(covalent_radius(atomic_number(site.element)));
        largest = std::max(largest, radius.back());
    }
    // Translations far enough to reach any neighbour that could count.
    const double reach = LONELY_FACTOR * 2 * largest;
    const Mat3 b = reciprocal(s.lattice);
    int range[3];
    for (int j = 0; j < 3; ++j)
        range[j] = s.periodic[static_cast<std::size_t>(j)]
                       ? std::min(8, static_cast<int>(std::ceil(reach * norm(col(b, j)))) + 1)
                       : 0;
    std::vector<std::pair<int, std::string>> said;
    for (std::size_t i = 0; i < n; ++i) {
        double best = 1e300, dist = 0;
        std::size_t who = i;
        for (std::size_t j = 0; j < n; ++j)
            for (int t0 = -range[0]; t0 <= range[0]; ++t0)
                for (int t1 = -range[1]; t1 <= range[1]; ++t1)
                    for (int t2 = -range[2]; t2 <= range[2]; ++t2) {
                        if (i == j && !t0 && !t1 && !t2) continue;
                        const Vec3& f = s.sites[i].frac;
                        const Vec3& g = s.sites[j].frac;
                        const double d = norm(cartesian(s.lattice, {g[0] + t0 - f[0], g[1] + t1 - f[1], g[2] + t2 - f[2]}));
                        const double ratio = d / (radius[i] + radius[j]);
                        if (ratio < best) best = ratio, dist = d, who = j;
                    }
        if (best <= LONELY_FACTOR) continue;
        const Site& a = s.sites[i];
        const std::pair<int, std::string> key{a.line, a.label.empty() ? a.element : a.label};
        if (std::find(said.begin(), said.end(), key) != said.end()) continue;
        said.push_back(key);
        char buf[200];
        if (best > 1e299)
            std::snprintf(buf, sizeof buf, "has no neighbour at all");
        else
            std::snprintf(buf, sizeof buf, "has no neighbour near it: the nearest, %s, is %.2f Å away, where a bond "
                          "would be about %.2f Å",
                          s.sites[who].element.c_str(), dist, radius[i] + radius[who]);
        out.push_back(s.source + ":" + std::to_string(a.line) + ": warning: " + a.element +
                      (a.label.empty() || a.label == a.element ? "" : " (site " + a.label + ")") + " " + buf +
                      "; does the file list only some of the structure's sites?");
    }
    return out;
}

}  // namespace kreno::tools
