// kreno-dos: zone integration against quadrature and closed forms, sum
// rules, the program's own energies, COOP signs, gaps and Fermi levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>

#include "apps/apps.h"
#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "support/dense_deck.h"
#include "plot/dosplot.h"
#include "recordio/record.h"
#include "support/companions.h"
#include "zone/zone.h"

namespace kreno::tools {
namespace {

using namespace testing;

// The model of job `job` with its real-space matrices, and every
// irreducible point of a mesh solved.
struct Zone {
    std::unique_ptr<Model> m = std::make_unique<Model>();
    Deck deck;
    Mesh mesh;
    Columns cols;
    ZoneData z;
    Integrator in;
};

std::unique_ptr<Zone> solve(const std::string& text, std::array<int, 3> n, Method method = Method::linear,
                            double width = 0.1, double bonds_r = 0, int threads = 0, bool shift = false) {
    auto s = std::make_unique<Zone>();
    s->deck = read_deck_model(text, "test.dat", 1, *s->m);
    real_space(*s->m, 1);
    if (bonds_r > 0) s->cols.bonds = bonds_within(*s->m, bonds_r);
    layout(*s->m, s->cols);
    s->mesh = make_mesh(n, shift);
    s->z.mesh = &s->mesh;
    s->z.N = s->m->symorb.NORB;
    s->z.C = s->cols.count();
    const std::size_t K = s->mesh.k.size();
    s->z.e.resize(K * s->z.N);
    s->z.w.resize(K * s->z.N * s->z.C);
    std::vector<int> all(K);
    std::iota(all.begin(), all.end(), 0);
    compute_points(*s->m, s->mesh, all, s->cols, threads, s->z.e.data(), s->z.w.data());
    s->in.method = method;
    s->in.width = width;
    s->in.z = &s->z;
    if (method == Method::linear) s->in.cells = simplices(s->mesh, reciprocal(cell_matrix(s->deck.jobs.back().trm)));
    return s;
}

// A chain of one s atom per cell of a Å along x, neighbours on either side.
std::string s_chain(const std::string& a) { return cubic_job("1S CHAIN", a + "      10.0      10.0") + "       2.0\n   0\n"; }

// ---------------------------------------------------------------------------
// Simplex weights against brute-force quadrature over the simplex.

TEST(SimplexWeights, MatchQuadratureOfTheRegionBelowE) {
    struct Case {
        int d;
        std::array<double, 4> e;
        double E;
    };
    const Case cases[] = {
        {1, {0.0, 1.0}, 0.3},          {1, {-1.0, 2.0}, 1.5},        {2, {0.0, 1.0, 3.0}, 0.5},
        {2, {0.0, 1.0, 3.0}, 2.0},     {2, {0.0, 0.0, 1.0}, 0.4},    {3, {0.0, 1.0, 2.0, 4.0}, 0.6},
        {3, {0.0, 1.0, 2.0, 4.0}, 1.5}, {3, {0.0, 1.0, 2.0, 4.0}, 3.0}, {3, {0.0, 1.0, 1.0, 2.0}, 1.2},
        {3, {-2.0, -1.9, 0.5, 0.6}, 0.0}, {3, {0.0, 1.0, 2.0, 4.0}, 5.0}, {3, {0.0, 1.0, 2.0, 4.0}, -1.0},
        // Nearly equal corner energies: no cancellation between huge terms.
        {3, {0.0, 1e-12, 2.0, 4.0}, 1.0}, {3, {0.0, 1.0, 2.0, 2.0 + 1e-12}, 1.5},
    };
    const std::array<double, 4> f = {0.7, -1.3, 2.1, 0.4};  // any linear quantity on the corners
    for (const Case& c : cases) {
        double om[4];
        simplex_weights(c.d, c.e.data(), c.E, om);
        double frac = 0, integral = 0;
        for (int v = 0; v <= c.d; ++v) frac += om[v], integral += om[v] * f[v];
        // Midpoints of a fine lattice of the simplex in barycentric terms.
        const int M = c.d == 3 ? 90 : 400;
        double qf = 0, qi = 0, n = 0;
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < (c.d >= 2 ? M : 1); ++j)
                for (int k = 0; k < (c.d == 3 ? M : 1); ++k) {
                    const double x[3] = {(i + 0.5) / M, (j + 0.5) / M, (k + 0.5) / M};
                    double l[4] = {1, 0, 0, 0}, s = 0;
                    for (int a = 0; a < c.d; ++a) l[a + 1] = x[a], s += x[a];
                    if (s >= 1) continue;
                    l[0] = 1 - s;
                    double e = 0, g = 0;
                    for (int v = 0; v <= c.d; ++v) e += l[v] * c.e[v], g += l[v] * f[v];
                    n += 1;
                    if (e < c.E) qf += 1, qi += g;
                }
        EXPECT_NEAR(frac, qf / n, 2e-2) << "d=" << c.d << " E=" << c.E;
        EXPECT_NEAR(integral, qi / n, 3e-2) << "d=" << c.d << " E=" << c.E;
    }
}

// ---------------------------------------------------------------------------
// The 1s chain: e(k) = (alpha + 2 beta cos pi k) / (1 + 2 s cos pi k).

TEST(SChain, IntegratedDosFollowsTheClosedFormAndHalfFillingGivesAlpha) {
    double previous_fermi = 1e9, previous_idos = 1e9;
    // With N a multiple of 4, k = 1/2 is a mesh point and the level is alpha
    // to rounding; these meshes have to interpolate.
    for (int n : {10, 34, 130}) {
        const auto zs = solve(s_chain("       3.0"), {n, 1, 1});
        const Model& m = *zs->m;
        const double alpha = RY_TO_EV * m.symorb.HII(1);
        const double s = m.snf.SMAT(1, 1, 2), beta = RY_TO_EV * m.snf.HMAT(1, 1, 2);
        ASSERT_GT(s, 0.01);
        ASSERT_LT(beta, 0);
        // The band rises from k = 0 to 1; the states below E are |k| < k*.
        auto idos = [&](double E) {
            const double c = (E - alpha) / (2 * beta - 2 * s * E);
            return 2 * std::acos(std::clamp(c, -1.0, 1.0)) / M_PI;
        };
        const double bottom = (alpha + 2 * beta) / (1 + 2 * s), top = (alpha - 2 * beta) / (1 - 2 * s);
        double worst = 0;
        for (double t : {0.05, 0.2, 0.4, 0.5, 0.6, 0.8, 0.95}) {
            const double E = bottom + t * (top - bottom);
            worst = std::max(worst, std::abs(zs->in.electrons(E) - idos(E)));
        }
        const Fermi f = fermi_level(zs->in, 1.0);
        EXPECT_FALSE(f.gap);
        const double err = std::abs(f.level - alpha);
        // Linear interpolation: errors fall with the square of the step.
        EXPECT_LT(worst, 12.0 / (n * n)) << n;
        EXPECT_LT(err, 20.0 / (n * n)) << n;
        if (previous_idos < 1e9) {
            EXPECT_LT(worst, previous_idos / 8) << n;
            EXPECT_LT(err, previous_fermi / 8 + 1e-9) << n;
        }
        previous_idos = worst;
        previous_fermi = err;
        // The metal's Fermi level holds the count.
        EXPECT_NEAR(zs->in.electrons(f.level), 1.0, 1e-9);
    }
}

// ---------------------------------------------------------------------------
// The s band of a simple-cubic crystal with its six nearest neighbours only
// (the units listed, no completion): with c = cos πk1 + cos πk2 + cos πk3,
// e(k) = (alpha + 2 beta c) / (1 + 2 s c). Tetrahedra against a count of the
// states below E on a mesh far finer than theirs.

// Simple cubic, a = 2 Å, one H 1s; the units home, a, b and c.
std::string s_cubic() {
    std::string d = cubic_job("1S SIMPLE CUBIC", "       2.0       2.0       2.0");
    const std::string unit_a = "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n";
    d.insert(d.find(unit_a) + unit_a.size(),
             "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   1.0   0.0\n"
             "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   1.0\n");
    return d + "       2.0\n   0\n";
}

TEST(SCubic, IntegratedDosAgainstABruteForceCount) {
    // The count: midpoints of an M^3 mesh of the zone, two states per
    // point. cos πk is even and the midpoints symmetric, so M/2 values each
    // stand for two; for each pair (i, j) the points along the third axis
    // with c above a bound are found in the sorted values. Against M = 4000
    // this count is off by 2e-5 electrons at most (at the van Hove energies,
    // c = ±1; 6e-5 at M = 1000), against the tetrahedra's 4e-3 and more on
    // the meshes below.
    const int M = 2000, H = M / 2;
    std::vector<double> cosines(H);
    for (int i = 0; i < H; ++i) cosines[i] = std::cos(M_PI * (i + 0.5) / H);
    std::sort(cosines.begin(), cosines.end());
    auto points_above = [&](double cstar) {
        long n = 0;
        for (double ci : cosines)
            for (double cj : cosines)
                n += cosines.end() - std::upper_bound(cosines.begin(), cosines.end(), cstar - ci - cj);
        return 8.0 * n / (double(M) * M * M);  // fraction of the zone
    };

    double previous = 0;
    for (int n : {12, 24}) {
        const auto zs = solve(s_cubic(), {n, n, n});
        const Model& m = *zs->m;
        const double alpha = RY_TO_EV * m.symorb.HII(1);
        const double s = m.snf.SMAT(1, 1, 2), beta = RY_TO_EV * m.snf.HMAT(1, 1, 2);
        ASSERT_GT(s, 0.05);  // far from a parabolic band
        ASSERT_LT(s, 1.0 / 6);  // S(k) positive everywhere
        ASSERT_LT(beta, 0);
        for (int u : {3, 4}) {  // b and c as a
            ASSERT_EQ(m.snf.SMAT(1, 1, u), m.snf.SMAT(1, 1, 2));
            ASSERT_EQ(m.snf.HMAT(1, 1, u), m.snf.HMAT(1, 1, 2));
        }
        auto band = [&](double c) { return (alpha + 2 * beta * c) / (1 + 2 * s * c); };
        // The closed form is the program's band at every mesh point.
        for (std::size_t p = 0; p < zs->mesh.k.size(); ++p) {
            double c = 0;
            for (float k : zs->mesh.k[p]) c += std::cos(M_PI * k);
            ASSERT_NEAR(zs->z.e[p], band(c), 1e-5) << p;
        }
        // beta < 0 and s > 0: e falls as c grows.
        const double bottom = band(3), top = band(-3);
        ASSERT_LT(bottom, top);
        auto count = [&](double E) {
            // e < E where c > c* = (alpha - E) / (2 s E - 2 beta).
            return 2 * points_above((alpha - E) / (2 * s * E - 2 * beta));
        };
        double worst = 0;
        for (double t : {0.03, 0.1, 0.2, 1.0 / 3, 0.5, 0.65, 0.8, 0.9, 0.97}) {
            const double E = bottom + t * (top - bottom);
            worst = std::max(worst, std::abs(zs->in.electrons(E) - count(E)));
        }
        // Linear tetrahedra: second order in the step, 2.4 / n^2 on these
        // meshes (1.6e-2 at 12, 4.1e-3 at 24), the count's share far below.
        EXPECT_LT(worst, 3.0 / (n * n)) << n;
        if (previous > 0) {
            EXPECT_LT(worst, previous / 3) << n;
        }
        previous = worst;
    }
}

// ---------------------------------------------------------------------------
// The Fermi level of a metal holds the count for any filling, both methods,
// and sits where a plain bisection written here puts it.

TEST(FermiLevel, HoldsTheCountForAnyFilling) {
    for (Method method : {Method::linear, Method::gauss}) {
        const auto zs = solve(example("reo3"), {4, 4, 4}, method, 0.2);
        const int N = zs->m->symorb.NORB;
        for (double electrons : {0.01, 0.3, 7.77, 25.0, 25.5, 2.0 * N - 3.3, 2.0 * N - 1e-6}) {
            const Fermi f = fermi_level(zs->in, electrons);
            if (f.gap) continue;
            EXPECT_NEAR(zs->in.electrons(f.level), electrons, 1e-9) << electrons;
            double lo = -1e3, hi = 1e3;
            for (int it = 0; it < 200 && hi - lo > 1e-13; ++it) {
                const double mid = 0.5 * (lo + hi);
                (zs->in.electrons(mid) < electrons ? lo : hi) = mid;
            }
            EXPECT_NEAR(f.level, 0.5 * (lo + hi), 1e-9) << electrons;
            // The populations' pass gives the band energy to the bit.
            double band_energy = 0;
            (void)zs->in.integrate(f.level, &band_energy);
            EXPECT_EQ(band_energy, zs->in.band_energy(f.level)) << electrons;
        }
    }
}

// In a gap the level is halfway between the band edges, which are the
// highest energy of the filled band and the lowest of the empty one over
// the mesh, found here by a plain search.
TEST(FermiLevel, InAGapHalfwayBetweenTheBandEdges) {
    const auto zs = solve(DIMER_CHAIN, {16, 1, 1});
    double vbm = -1e300, cbm = 1e300;
    for (int k = 0; k < static_cast<int>(zs->mesh.k.size()); ++k) {
        vbm = std::max(vbm, zs->z.energy(k, 0));
        cbm = std::min(cbm, zs->z.energy(k, 1));
    }
    ASSERT_GT(cbm - vbm, 1.0);  // bonding and antibonding bands of the dimers
    const Fermi f = fermi_level(zs->in, 2.0);
    EXPECT_TRUE(f.gap);
    EXPECT_EQ(f.vbm, vbm);
    EXPECT_EQ(f.cbm, cbm);
    EXPECT_DOUBLE_EQ(f.level, 0.5 * (vbm + cbm));
    EXPECT_NEAR(zs->in.electrons(f.level), 2.0, 1e-12);
}

// ---------------------------------------------------------------------------
// Sum rules on a 3D crystal with d orbitals, both methods.

TEST(SumRules, ReO3TotalsProjectionsAndPopulations) {
    for (Method method : {Method::linear, Method::gauss}) {
        const auto zs = solve(example("reo3"), {4, 4, 4}, method, 0.2, 100.0);
        const Model& m = *zs->m;
        const int N = m.symorb.NORB;
        const double electrons = 25;
        // Integrated total at the top of the bands: two electrons per band.
        double hi = -1e9, lo = 1e9;
        for (double e : zs->z.e) hi = std::max(hi, e), lo = std::min(lo, e);
        const double top = hi + (method == Method::gauss ? 3 : 0.01);
        EXPECT_NEAR(zs->in.electrons(top), 2.0 * N, 1e-9);
        // At every energy the shell projections add to the total.
        const int rows = 400;
        const double h = (top - lo + 2) / rows;
        std::vector<int> shells(zs->cols.shells.size());
        std::iota(shells.begin(), shells.end(), 0);
        const Table I = zs->in.integrated_on(lo - 1, h, rows, shells);
        for (int i = 0; i < rows; ++i) {
            double sum = 0;
            for (std::size_t s = 0; s < shells.size(); ++s) sum += I[static_cast<std::size_t>(i) * (shells.size() + 1) + s + 1];
            ASSERT_NEAR(sum, I[static_cast<std::size_t>(i) * (shells.size() + 1)], 1e-9) << i;
        }
        // Up to the Fermi level: gross populations and net plus overlap
        // populations both give the electron count.
        const Fermi f = fermi_level(zs->in, electrons);
        const std::vector<double> pop = zs->in.integrate(f.level);
        double gross = 0, net_op = 0;
        for (std::size_t s = 0; s < zs->cols.shells.size(); ++s) gross += pop[s];
        for (int a = 1; a <= m.atom.NAT; ++a) net_op += pop[static_cast<std::size_t>(zs->cols.net_column(a))];
        for (std::size_t k = 0; k < zs->cols.bonds.size(); ++k) net_op += pop[static_cast<std::size_t>(zs->cols.bond_column(k))];
        EXPECT_NEAR(gross, electrons, 1e-9);
        // Each atom's gross population is its net population and half of
        // the overlap populations of its bonds.
        for (int a = 1; a <= m.atom.NAT; ++a) {
            double own = 0, shared = pop[static_cast<std::size_t>(zs->cols.net_column(a))];
            for (std::size_t s = 0; s < zs->cols.shells.size(); ++s)
                if (zs->cols.shells[s][0] == a) own += pop[s];
            for (std::size_t k = 0; k < zs->cols.bonds.size(); ++k)
                shared += 0.5 * pop[static_cast<std::size_t>(zs->cols.bond_column(k))] *
                          ((zs->cols.bonds[k].p == a) + (zs->cols.bonds[k].q == a));
            EXPECT_NEAR(own, shared, 1e-5) << a;
        }
        EXPECT_NEAR(net_op, electrons, 1e-5);
        EXPECT_NEAR(zs->in.electrons(f.level), electrons, 1e-8);
    }
}

// ---------------------------------------------------------------------------
// The tables of integrated_on take long runs of rows as polynomials about a
// panel's middle; every row must equal the state-by-state sum at its energy.

// A deck on a mesh, solved, with the range of its band energies and every
// shell column.
struct MeshCase {
    const char* name;
    std::string deck;
    std::array<int, 3> mesh;
};
struct SolvedCase {
    std::unique_ptr<Zone> zs;
    int N = 0;
    double lo = 1e9, hi = -1e9;
    std::vector<int> sel;
};
SolvedCase solve_case(const MeshCase& c) {
    SolvedCase r;
    r.zs = solve(c.deck, c.mesh);
    r.N = r.zs->m->symorb.NORB;
    for (double e : r.zs->z.e) r.lo = std::min(r.lo, e), r.hi = std::max(r.hi, e);
    r.sel.resize(r.zs->cols.shells.size());
    std::iota(r.sel.begin(), r.sel.end(), 0);
    return r;
}

TEST(Integration, TableRowsEqualTheStateByStateSumsAtTheirEnergies) {
    const MeshCase cases[] = {
        {"reo3 (tetrahedra)", example("reo3"), {4, 4, 4}},
        {"graphene (triangles)", example("graphene"), {6, 6, 1}},
        {"s chain (segments)", s_chain("       3.0"), {34, 1, 1}},
    };
    for (const MeshCase& c : cases) {
        auto [zs, N, lo, hi, sel] = solve_case(c);
        const std::size_t W = sel.size() + 1;
        const double h = 0.003;
        const int rows = static_cast<int>((hi - lo + 1) / h);
        Table one_thread;
        for (int threads : {1, 3, 8, 16}) {
            zs->in.threads = threads;
            const Table I = zs->in.integrated_on(lo - 0.5, h, rows, sel);
            if (threads == 1) one_thread = I;
            ASSERT_TRUE(I == one_thread) << c.name << ": the table depends on the thread count";
            for (int i = threads; i < rows; i += 11) {
                const double E = lo - 0.5 + i * h;
                ASSERT_NEAR(I[static_cast<std::size_t>(i) * W], zs->in.electrons(E), 1e-10 * N) << c.name << " row " << i;
                if (i % 7 != 0) continue;
                const std::vector<double> one = zs->in.integrate(E);  // a single row: weighed corner by corner
                for (std::size_t k = 0; k < sel.size(); ++k)
                    ASSERT_NEAR(I[static_cast<std::size_t>(i) * W + k + 1], one[k], 1e-10 * N) << c.name << " row " << i;
            }
            // With the midpoints in the same pass (every other column): the
            // first table unchanged, the second the sums at the midpoints.
            std::vector<int> mid;
            for (std::size_t k = 1; k < sel.size(); k += 2) mid.push_back(sel[k]);
            const std::size_t Wm = mid.size() + 1;
            const auto [same, M] = zs->in.integrated_on(lo - 0.5, h, rows, sel, rows - 1, mid);
            ASSERT_TRUE(same == I) << c.name;
            ASSERT_EQ(M.size(), static_cast<std::size_t>(rows - 1) * Wm) << c.name;
            for (int i = threads; i < rows - 1; i += 13) {
                const double E = lo - 0.5 + 0.5 * h + i * h;
                ASSERT_NEAR(M[static_cast<std::size_t>(i) * Wm], zs->in.electrons(E), 1e-10 * N) << c.name << " midpoint " << i;
                if (i % 5 != 0) continue;
                const std::vector<double> one = zs->in.integrate(E);
                for (std::size_t k = 0; k < mid.size(); ++k)
                    ASSERT_NEAR(M[static_cast<std::size_t>(i) * Wm + k + 1], one[static_cast<std::size_t>(mid[k])], 1e-10 * N)
                        << c.name << " midpoint " << i;
            }
        }
        // Windows far from every band, with grid indices beyond any int.
        const Table below = zs->in.integrated_on(-1e12, 1e-9, 3, sel);
        const Table above = zs->in.integrated_on(1e12, 1e-9, 3, sel);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(below[static_cast<std::size_t>(i) * W], 0.0) << c.name;
            EXPECT_NEAR(above[static_cast<std::size_t>(i) * W], 2.0 * N, 1e-9) << c.name;
        }
    }
}

// Simplices merged by their irreducible corners (a simplex and its image
// through k -> -k) stand for the same integrals with half the states. On
// an odd chain the middle segment is its own image (counted once), so a
// weight left out anywhere shows there.
TEST(Integration, MergedSimplicesGiveTheTablesOfAllOfThem) {
    const MeshCase cases[] = {
        {"reo3 (tetrahedra)", example("reo3"), {3, 3, 3}},
        {"graphene (triangles)", example("graphene"), {5, 5, 1}},
        {"s chain (segments)", s_chain("       3.0"), {33, 1, 1}},
    };
    for (const MeshCase& c : cases) {
        const auto [zs, N, lo, hi, sel] = solve_case(c);
        Integrator all = zs->in;
        const MergedSimplices mg = merged(all.cells);
        // Each corner set where it first appears, with its count, by a
        // plain ordered map.
        std::map<std::array<int, 4>, std::pair<std::size_t, std::uint32_t>> seen;
        for (std::size_t i = 0; i < all.cells.size(); ++i) {
            std::array<int, 4> set = all.cells[i];
            std::sort(set.begin(), set.end());
            auto [it, fresh] = seen.try_emplace(set, i, 0u);
            ++it->second.second;
        }
        std::vector<std::pair<std::size_t, std::uint32_t>> firsts;
        for (const auto& [set, where] : seen) firsts.push_back(where);
        std::sort(firsts.begin(), firsts.end());
        ASSERT_EQ(mg.cells.size(), firsts.size()) << c.name;
        for (std::size_t m = 0; m < firsts.size(); ++m) {
            ASSERT_EQ(mg.cells[m], all.cells[firsts[m].first]) << c.name << " " << m;
            ASSERT_EQ(mg.repeats[m], firsts[m].second) << c.name << " " << m;
        }
        EXPECT_LT(static_cast<double>(mg.cells.size()), 0.6 * static_cast<double>(all.cells.size())) << c.name;
        EXPECT_EQ(std::accumulate(mg.repeats.begin(), mg.repeats.end(), std::size_t{0}), all.cells.size()) << c.name;
        EXPECT_EQ(std::count(mg.repeats.begin(), mg.repeats.end(), 1u), c.mesh[1] == 1 ? 1 : 0) << c.name;
        Integrator few = all;
        few.cells = mg.cells;
        few.repeats = mg.repeats;
        all.threads = few.threads = 2;
        const double h = 0.003;
        const int rows = static_cast<int>((hi - lo + 1) / h);
        const auto [I_all, M_all] = all.integrated_on(lo - 0.5, h, rows, sel, rows - 1, sel);
        const auto [I_few, M_few] = few.integrated_on(lo - 0.5, h, rows, sel, rows - 1, sel);
        ASSERT_EQ(I_few.size(), I_all.size());
        for (std::size_t k = 0; k < I_all.size(); ++k) ASSERT_NEAR(I_few[k], I_all[k], 1e-12 * N) << c.name << " " << k;
        for (std::size_t k = 0; k < M_all.size(); ++k) ASSERT_NEAR(M_few[k], M_all[k], 1e-12 * N) << c.name << " " << k;
        for (double E : {lo + 0.1, 0.5 * (lo + hi), hi - 0.1}) {
            EXPECT_NEAR(few.electrons(E), all.electrons(E), 1e-12 * N) << c.name;
            EXPECT_NEAR(few.band_energy(E), all.band_energy(E), 1e-11 * N * (std::abs(lo) + std::abs(hi))) << c.name;
            const std::vector<double> a = all.integrate(E), b = few.integrate(E);
            for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(b[k], a[k], 1e-12 * N) << c.name;
        }
    }
}

// The merge on many threads (hash tables by shard, the kept simplices
// gathered chunk by chunk) is the serial merge of the whole list: the same
// simplices in the same order with the same counts, whatever the threads.
TEST(Integration, MergedSimplicesOnThreadsAreTheSerialMerge) {
    const std::array<std::array<double, 3>, 3> fcc = {{{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}}};
    const std::array<std::array<double, 3>, 3> slanted = {{{1, 0.3, 0}, {0, 1, 0.2}, {0, 0, 2.5}}};
    const struct {
        std::array<int, 3> n;
        bool shift;
        const std::array<std::array<double, 3>, 3>& b;
    } cases[] = {
        {{24, 24, 24}, false, fcc}, {{7, 4, 5}, false, slanted}, {{4, 6, 3}, true, slanted},
        {{6, 6, 1}, false, fcc},    {{33, 1, 1}, false, fcc},    {{1, 8, 1}, true, slanted},
        {{1, 1, 1}, false, fcc},    {{2, 2, 2}, false, fcc},
    };
    for (const auto& c : cases) {
        const Mesh mesh = make_mesh(c.n, c.shift);
        const MergedSimplices serial = merged(simplices(mesh, c.b));
        for (int threads : {1, 2, 3, 8, 100}) {
            const MergedSimplices m = merged_simplices(mesh, c.b, threads);
            const std::string name = std::to_string(c.n[0]) + "x" + std::to_string(c.n[1]) + "x" +
                                     std::to_string(c.n[2]) + (c.shift ? " shifted" : "") + ", threads " +
                                     std::to_string(threads);
            EXPECT_EQ(m.cells, serial.cells) << name;
            EXPECT_EQ(m.repeats, serial.repeats) << name;
        }
    }
}

// ---------------------------------------------------------------------------
// Energies: the program's en1.dat for the same cards, and any thread count.

TEST(Energies, EqualTheProgramsForTheSameCardsAtEveryMeshPoint) {
    struct Case {
        std::string name;
        std::array<int, 3> n;
        bool shift;
    };
    for (const Case& c : {Case{"reo3", {4, 4, 4}, false}, Case{"graphene", {6, 6, 1}, true}, Case{"chain", {9, 1, 1}, false}}) {
        const std::string text = example(c.name);
        const auto zs = solve(text, c.n, Method::linear, 0, 0, 2, c.shift);
        const DeckJob& job = zs->deck.jobs.back();
        std::string deck;
        for (int l = job.first_line; l <= job.last_line; ++l) deck += zs->deck.lines[static_cast<std::size_t>(l - 1)] + "\n";
        const Mesh& mesh = zs->mesh;
        // The mesh points as cards, in mesh order.
        std::vector<std::array<double, 3>> ks;
        for (int l = 0; l < mesh.points(); ++l) {
            const std::array<int, 3> j = {l % c.n[0], (l / c.n[0]) % c.n[1], l / (c.n[0] * c.n[1])};
            std::array<double, 3> k{};
            for (int i = 0; i < 3; ++i) {
                int num = 2 * j[i] + (c.shift && c.n[i] > 1 ? 1 : 0);
                if (num > c.n[i]) num -= 2 * c.n[i];
                k[i] = static_cast<double>(num) / c.n[i];
            }
            ks.push_back(k);
            deck += kpoint_card(PathPoint{{k[0], k[1], k[2]}, ""}) + "\n";
        }
        deck += sentinel_card() + "\n   0\n";
        const fs::path dir = scratch("dos-energies-" + c.name);
        spit(dir / "kreno.dat", deck);
        ASSERT_EQ(shell("cd " + testing::quoted(dir) + " && " KRENO_BINARY " > /dev/null 2>&1"), 0);
        // Every field of the energy file as the program wrote it.
        std::vector<std::string> fields;
        for (const std::string& line : support::lines(slurp(dir / "en1.dat")))
            for (std::size_t col = 0; col + 10 <= line.size(); col += 10) fields.push_back(line.substr(col, 10));
        const std::size_t group = 3 + static_cast<std::size_t>(zs->z.N);
        ASSERT_EQ(fields.size(), group * static_cast<std::size_t>(mesh.points()));
        const recordio::Format F("(F10.5)");
        for (int l = 0; l < mesh.points(); ++l) {
            const int p = mesh.irreducible[static_cast<std::size_t>(l)];
            // The card's k, read as the program reads it.
            for (int i = 0; i < 3; ++i) {
                const double k = std::abs(ks[static_cast<std::size_t>(l)][i]);
                EXPECT_EQ(std::abs(mesh.k[static_cast<std::size_t>(p)][i]), recordio::read_real(recordio::render(F, {k}).at(0), 0));
            }
            // A point's own card gives the program's bits; its partner -k
            // has the same energies up to the rounding of the solver.
            const bool own = mesh.k[static_cast<std::size_t>(p)][0] == static_cast<float>(ks[static_cast<std::size_t>(l)][0]) &&
                             mesh.k[static_cast<std::size_t>(p)][1] == static_cast<float>(ks[static_cast<std::size_t>(l)][1]) &&
                             mesh.k[static_cast<std::size_t>(p)][2] == static_cast<float>(ks[static_cast<std::size_t>(l)][2]);
            for (int b = 0; b < zs->z.N; ++b) {
                const float ev = static_cast<float>(zs->z.energy(p, b));
                const std::string& field = fields[group * static_cast<std::size_t>(l) + 3 + static_cast<std::size_t>(b)];
                if (own)
                    EXPECT_EQ(recordio::render(F, {ev}).at(0), field) << c.name << " point " << l << " band " << b + 1;
                else
                    EXPECT_NEAR(ev, std::stod(field), 1.1e-5) << c.name << " point " << l << " band " << b + 1;
            }
        }
    }
}

TEST(Energies, AndWeightsDoNotDependOnTheThreadCount) {
    const auto one = solve(example("spd-layer"), {5, 4, 1}, Method::linear, 0, 4.0, 1);
    const auto three = solve(example("spd-layer"), {5, 4, 1}, Method::linear, 0, 4.0, 3);
    ASSERT_EQ(one->z.e.size(), three->z.e.size());
    EXPECT_EQ(std::memcmp(one->z.e.data(), three->z.e.data(), one->z.e.size() * sizeof(double)), 0);
    ASSERT_EQ(one->z.w.size(), three->z.w.size());
    EXPECT_EQ(std::memcmp(one->z.w.data(), three->z.w.data(), one->z.w.size() * sizeof(double)), 0);
}

// ---------------------------------------------------------------------------
// The dimer chain: bonding and antibonding bands, an insulator at 2 electrons.

TEST(DimerChain, IntraDimerCoopIsBondingBelowAndAntibondingAbove) {
    const auto zs = solve(DIMER_CHAIN, {16, 1, 1});
    const Bond bond = find_bond(*zs->m, 1, 2, {0, 0, 0});
    zs->cols.bonds = {bond};
    zs->z.C = zs->cols.count();
    const std::size_t K = zs->mesh.k.size();
    zs->z.w.assign(K * 2 * zs->z.C, 0);
    std::vector<int> all(K);
    std::iota(all.begin(), all.end(), 0);
    compute_points(*zs->m, zs->mesh, all, zs->cols, 0, zs->z.e.data(), zs->z.w.data());
    const int c = zs->cols.bond_column(0);
    for (std::size_t k = 0; k < K; ++k) {
        EXPECT_GT(zs->z.w[(k * 2 + 0) * zs->z.C + c], 0.0) << k;
        EXPECT_LT(zs->z.w[(k * 2 + 1) * zs->z.C + c], 0.0) << k;
    }
    EXPECT_NEAR(bond.distance, 0.75, 1e-6);
    // Filled bonding band: a positive overlap population, and the gap from
    // the band energies on the same mesh.
    const Fermi f = fermi_level(zs->in, 2.0);
    ASSERT_TRUE(f.gap);
    double vbm = -1e9, cbm = 1e9;
    for (std::size_t k = 0; k < K; ++k) vbm = std::max(vbm, zs->z.energy(k, 0)), cbm = std::min(cbm, zs->z.energy(k, 1));
    EXPECT_EQ(f.vbm, vbm);
    EXPECT_EQ(f.cbm, cbm);
    EXPECT_DOUBLE_EQ(f.level, 0.5 * (vbm + cbm));
    EXPECT_GT(zs->in.integrate(f.level)[static_cast<std::size_t>(c)], 0.0);
    EXPECT_NEAR(zs->in.electrons(f.level), 2.0, 1e-12);
    // The filled band's energy: twice its mean over the mesh (every point of
    // a periodic chain ends two segments of equal length).
    double mean = 0;
    for (std::size_t k = 0; k < K; ++k) mean += zs->mesh.weight[k] * zs->z.energy(k, 0) / zs->mesh.points();
    EXPECT_NEAR(zs->in.band_energy(f.level), 2 * mean, 1e-9);
}

// ---------------------------------------------------------------------------
// The program: tables, summary and pictures; a metal's Fermi level against
// its own integrated column; refusals.

std::map<std::string, std::string> header_fields(const std::string& text) {
    std::map<std::string, std::string> h;
    for (const std::string& l : support::lines(text)) {
        if (l.rfind("# ", 0) != 0) continue;
        const auto colon = l.find(": ");
        if (colon != std::string::npos) h[l.substr(2, colon - 2)] = l.substr(colon + 2);
    }
    return h;
}

std::vector<std::vector<double>> table(const std::string& text) {
    std::vector<std::vector<double>> rows;
    for (const std::string& l : support::lines(text)) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream in(l);
        std::vector<double> r;
        for (double v; in >> v;) r.push_back(v);
        rows.push_back(r);
    }
    return rows;
}

int run_dos(const std::vector<std::string>& args, std::string* err_text = nullptr) {
    std::ostringstream out, err;
    const int rc = dos_main(args, out, err);
    if (err_text) *err_text = err.str();
    return rc;
}

TEST(Program, MetalFermiLevelSitsWhereTheIntegratedColumnHoldsTheCount) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = scratch("dos-metal");
    spit(dir / "kreno.dat", example("reo3"));
    const std::string prefix = (dir / "r").string();
    ASSERT_EQ(run_dos({"--deck", (dir / "kreno.dat").string(), "--mesh", "6", "6", "6", "--coop", "1-2",
                       "--valence", "re=7,O=6", "--svg", "--window", "all", "-o", prefix}),
              TOOL_OK);
    const std::string dos = slurp(prefix + ".dos");
    const auto h = header_fields(dos);
    const double ef = std::stod(h.at("fermi_level_ev"));
    EXPECT_EQ(h.at("gap_ev"), "none");
    const auto rows = table(dos);
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1][0] <= ef && ef < rows[i][0]) {
            const double t = (ef - rows[i - 1][0]) / (rows[i][0] - rows[i - 1][0]);
            EXPECT_NEAR(rows[i - 1][2] + t * (rows[i][2] - rows[i - 1][2]), 25.0, 0.01);
        }
    EXPECT_NEAR(rows.back()[2], 42.0, 1e-5);
    // The sum of the DOS over the steps is the integrated total.
    double sum = 0;
    for (const auto& r : rows) sum += r[1] * 0.01;
    EXPECT_NEAR(sum, 42.0, 1e-3);
    const std::string json = slurp(prefix + ".json");
    EXPECT_NE(json.find("\"gap_ev\": null"), std::string::npos);
    EXPECT_NE(json.find("\"charge\": "), std::string::npos);
    const auto coop = table(slurp(prefix + ".coop"));
    ASSERT_EQ(coop.front().size(), 3u);
    for (const char* svg : {"-dos.svg", "-coop.svg"})
        EXPECT_EQ(shell("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
                        testing::quoted(fs::path(prefix + svg))),
                  0)
            << svg;
    // kreno-plot draws the table beside the bands of a run.
    ASSERT_EQ(shell("cd " + testing::quoted(dir) + " && " KRENO_BINARY " > /dev/null 2>&1"), 0);
    std::ostringstream o, e;
    ASSERT_EQ(plot_main({"--deck", (dir / "kreno.dat").string(), "--dos", prefix + ".dos", "-o", (dir / "b.svg").string()}, o, e),
              TOOL_OK)
        << e.str();
    const std::string b = slurp(dir / "b.svg");
    EXPECT_NE(b.find("id=\"dos\""), std::string::npos);
    int status = 0;
    auto kv = python_check("check_svg.py", testing::quoted(dir / "b.svg"), &status);
    EXPECT_EQ(status, 0) << kv["output"];
}

TEST(Program, OutputsAreByteIdenticalForAnyThreadCount) {
    // Graphene by Gaussians, and silicon by tetrahedra, whose valence
    // bands' rows hold several times a worker's share of the states: with
    // more than two threads their units are cut into slabs of rows.
    struct Case {
        const char* example;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"graphene", {"--mesh", "6", "6", "1", "--bonds", "1.5", "--project", "C:p"}},
        {"silicon", {"--mesh", "12", "12", "12", "--bonds", "2.4"}},
    };
    for (const Case& c : cases) {
        std::string first;
        for (const char* threads : {"1", "2", "3", "8"}) {
            const fs::path dir = scratch(std::string("dos-threads-") + c.example + threads);
            spit(dir / "kreno.dat", example(c.example));
            const std::string prefix = (dir / "g").string();
            std::vector<std::string> args = {"--deck", (dir / "kreno.dat").string(), "--threads", threads, "-o", prefix};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ASSERT_EQ(run_dos(args), TOOL_OK) << c.example;
            std::string all = slurp(prefix + ".dos") + slurp(prefix + ".coop") + slurp(prefix + ".cohp") + slurp(prefix + ".json");
            const std::string dir_text = dir.string();
            for (std::size_t p; (p = all.find(dir_text)) != std::string::npos;) all.erase(p, dir_text.size());
            if (first.empty()) first = all;
            EXPECT_EQ(all, first) << c.example << ", threads " << threads;
        }
    }
}

TEST(Program, RefusesBadInputWithAReason) {
    const fs::path dir = scratch("dos-refusals");
    const std::string deck = (dir / "kreno.dat").string();
    spit(deck, DIMER_CHAIN);
    spit(dir / "foreign.dos", "not ours\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--deck", deck, "--mesh", "4", "1", "1", "--kspacing", "0.2"}, "--mesh"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--method", "linear", "--width", "0.1"}, "--width"},
        {{"--deck", deck, "--mesh", "1", "1", "1", "--method", "linear"}, "more than one"},
        {{"--deck", deck, "--mesh", "4", "0", "1"}, "positive whole number"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--coop", "1-3"}, "atoms 1 to 2"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--coop", "1-2@0,1,0"}, "no unit"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--coop", "1-1"}, "itself"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--coop", "1-2@1"}, "three whole numbers"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--electrons", "5"}, "does not fit"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--job", "2"}, "job"},
        {{"--deck", (dir / "none.dat").string(), "--mesh", "4", "1", "1"}, "cannot be opened"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "-o", (dir / "foreign").string()}, "not written by kreno-dos"},
        {{"--deck", deck, "--mesh", "4", "1", "1", "--frobnicate"}, "unknown option"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run_dos(c.args, &err), TOOL_BAD_INPUT) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_EQ(slurp(dir / "foreign.dos"), "not ours\n");
    // A converged lattice sum whose real-space matrices take more memory
    // than a job may use.
    spit(dir / "tiny.dat", kreno::testing::dense_deck());
    {
        std::string err;
        EXPECT_EQ(run_dos({"--deck", (dir / "tiny.dat").string(), "--mesh", "2", "2", "2", "-o", (dir / "t").string()}, &err), TOOL_BAD_INPUT);
        EXPECT_NE(err.find("4070 units"), std::string::npos) << err;
        EXPECT_NE(err.find("raise the overlap tolerance"), std::string::npos) << err;
    }
    EXPECT_EQ(slurp(deck), DIMER_CHAIN);
    // Atoms 0.5 Å apart: S(k) = 1 + 2 s cos(pi k) turns negative near the
    // zone boundary, as the program's own message says.
    spit(dir / "short.dat", s_chain("       0.5"));
    std::string err;
    EXPECT_EQ(run_dos({"--deck", (dir / "short.dat").string(), "--mesh", "8", "1", "1", "-o", (dir / "s").string()}, &err), 3);
    EXPECT_NE(err.find("EIGVL OF S.LE.0"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "s.dos"));
    EXPECT_EQ(run_dos({"--help"}, &err), TOOL_OK);
    EXPECT_EQ(run_dos({"--version"}, &err), TOOL_OK);
}

}  // namespace
}  // namespace kreno::tools
