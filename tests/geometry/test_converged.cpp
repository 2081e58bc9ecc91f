// The converged lattice sum: shell-pair radii against a brute-force scan of
// the overlap blocks, bands converged in the tolerance, and bands against an
// independent lattice sum (quadrature overlaps to a stated radius, rotated
// by the Slater–Koster rules, LAPACK).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>
#include <cmath>
#include <complex>
#include <map>
#include <vector>

#include "bands/calc.h"
#include "bands/gradient.h"
#include "bands/solut.h"
#include "geometry/calcsh.h"
#include "geometry/lattice.h"
#include "geometry/radii.h"
#include "geometry/lattice_fixture.h"
#include "geometry/zigzag.h"

namespace kreno::geometry {
namespace {

using namespace fixture;
namespace ref = integrals::testref;

constexpr double RY = 13.6058;

// ---------------------------------------------------------------------------
// Crystals with the parameter table's s and p shells (H in Ry).

Group silicon_group() { return {"SI", {{3, 0, 1.383, -17.3 / RY}, {3, 1, 1.383, -9.2 / RY}}}; }

Job silicon(const std::string& terminator) {
    Job j;
    j.atoms = {{1, 0, 0, 0}, {1, 0.25, 0.25, 0.25}};
    j.groups = {silicon_group()};
    j.cell = {3.84, 3.84, 3.84, 60, 60, 60};  // a = 5.43 Å, primitive fcc
    j.units = {translation(0, 0, 0)};
    j.terminator = terminator;
    return j;
}

// Rock salt, a = 5.69 Å, in the primitive cell.
Job nacl(const std::string& terminator) {
    Job j;
    j.atoms = {{1, 0, 0, 0}, {2, 0.5, 0.5, 0.5}};
    j.groups = {{"NA", {{3, 0, 0.733, -5.1 / RY}, {3, 1, 0.733, -3.0 / RY}}},
                {"CL", {{3, 0, 2.183, -26.3 / RY}, {3, 1, 1.733, -14.2 / RY}}}};
    const double a = 5.69 / std::sqrt(2.0);
    j.cell = {a, a, a, 60, 60, 60};
    j.units = {translation(0, 0, 0)};
    j.terminator = terminator;
    return j;
}

Job mgb2(const std::string& terminator) {
    Job j;
    j.atoms = {{1, 0, 0, 0}, {2, 1.0 / 3, 2.0 / 3, 0.5}, {2, 2.0 / 3, 1.0 / 3, 0.5}};
    j.atom_decimals = 7;
    j.groups = {{"MG", {{3, 0, 1.1, -9.0 / RY}, {3, 1, 1.1, -4.5 / RY}}},
                {"B", {{2, 0, 1.3, -15.2 / RY}, {2, 1, 1.3, -8.5 / RY}}}};
    j.cell = {3.086, 3.086, 3.524, 90, 90, 120};
    j.units = {translation(0, 0, 0)};
    j.terminator = terminator;
    return j;
}

const std::string CONVERGED = "  99.0   2.0";  // the default tolerance, 1e-8
const std::string CONVERGED_1E10 = "  99.0   2.01.E-10";
const std::string COMPLETED = "  99.0   1.0";

// ---------------------------------------------------------------------------
// Radii.

ShellTerms sto(int n, int l, float z) { return ShellTerms{n, l, 1, {z}, {1.0f}}; }
ShellTerms dz(int n, int l, float z1, float c1, float z2, float c2) {
    return ShellTerms{n, l, 2, {z1, z2}, {c1, c2}};
}

// The largest element of the crystal-frame block of two shells at R (bohr)
// over a few bond directions, one along an axis, from every (m1, m2).
float brute_block_max(integrals::OverlapContext& ctx, const ShellTerms& a, const ShellTerms& b, float R) {
    static const float dirs[2][3] = {{0, 0, 1}, {0.48f, -0.6f, 0.64f}};
    float most = 0;
    for (const auto& d : dirs)
        for (int m1 = -a.l; m1 <= a.l; ++m1)
            for (int m2 = -b.l; m2 <= b.l; ++m2) {
                float sum = 0;
                for (int p = 0; p < a.terms; ++p)
                    for (int q = 0; q < b.terms; ++q) {
                        float s = 0;
                        integrals::dover(ctx, a.n, a.l, m1, a.z[p], b.n, b.l, m2, b.z[q], d[0], d[1], d[2], R, s);
                        sum += s * (a.c[p] * b.c[q]);
                    }
                most = std::max(most, std::fabs(sum));
            }
    return most;
}

TEST(ConvergedSum, ShellRadiiAgainstABruteForceScan) {
    struct Case {
        const char* name;
        ShellTerms a, b;
    };
    const Case cases[] = {
        {"Na 3s-3s", sto(3, 0, 0.733f), sto(3, 0, 0.733f)},
        {"Na 3s-3p", sto(3, 0, 0.733f), sto(3, 1, 0.733f)},
        {"Na 3p-3p", sto(3, 1, 0.733f), sto(3, 1, 0.733f)},
        {"Na 3p-Cl 3p", sto(3, 1, 0.733f), sto(3, 1, 1.733f)},
        {"Ti 4s-4s", sto(4, 0, 1.075f), sto(4, 0, 1.075f)},
        {"Ti 4p-3d", sto(4, 1, 1.075f), dz(3, 2, 4.55f, 0.420607f, 1.4f, 0.783913f)},
        {"Ti 3d-3d", dz(3, 2, 4.55f, 0.420607f, 1.4f, 0.783913f), dz(3, 2, 4.55f, 0.420607f, 1.4f, 0.783913f)},
        {"H 1s-1s", sto(1, 0, 1.3f), sto(1, 0, 1.3f)},
    };
    integrals::OverlapContext ctx;
    Kkik kk;
    integrals::makedn(kk, TABLE_L, MAX_N);
    ctx.kkik = &kk;
    for (const Case& c : cases)
        for (float tol : {1e-6f, 1e-8f}) {
            const float r = shell_radius(ctx, c.a, c.b, tol);
            SCOPED_TRACE(std::string(c.name) + " tol " + std::to_string(tol) + " radius " + std::to_string(r));
            ASSERT_GT(r, 1.0f);
            ASSERT_LT(r, RADIUS_CAP);
            // Beyond the radius no element of the block exceeds the
            // tolerance, on a grid ten times finer than the search's.
            float worst = 0, at = 0;
            for (float R = r; R < r + 12.0f; R += 0.01f) {
                const float s = brute_block_max(ctx, c.a, c.b, R);
                if (s > worst) worst = s, at = R;
            }
            EXPECT_LE(worst, tol) << "at " << at;
            // And the radius is tight: within its margin and one step inside
            // it some element does exceed the tolerance.
            float inside = 0;
            for (float R = r - RADIUS_MARGIN - 0.01f; R <= r - RADIUS_MARGIN + 0.002f; R += 0.001f)
                inside = std::max(inside, brute_block_max(ctx, c.a, c.b, R));
            EXPECT_GT(inside, tol);
        }
    // The integrals out there against quadrature: Na 3p-3p at its radius.
    const ShellTerms na = sto(3, 1, 0.733f);
    const float r = shell_radius(ctx, na, na, 1e-6f);
    const ref::Block blk = ref::overlap_block({3, 1, 0.733}, {3, 1, 0.733}, {0, 0, 1}, r);
    const double sigma = blk.s[1][1], pi = blk.s[2][2];
    EXPECT_NEAR(block_envelope(ctx, na, na, r), std::max(std::fabs(sigma), std::fabs(pi)), 1e-10);
    EXPECT_NEAR(std::max(std::fabs(sigma), std::fabs(pi)), 1e-6, 0.5e-6);
}

TEST(ConvergedSum, ReportAndListingsCoverEveryUnit) {
    auto m = load(silicon(CONVERGED));
    m->inout.LCOD = 9;
    m->io.capture(9);
    complete_lattice(*m);
    calcsh(*m, m->trans.NUNIT, 1);
    EXPECT_EQ(m->trans.LSUM, 2);
    EXPECT_GT(m->trans.NUNIT, 22);  // more than the 12-bohr sum's
    EXPECT_GT(m->trans.RMAX, 12.0f);
    const std::string listing = m->io.captured(9);
    char last[32];
    std::snprintf(last, sizeof last, "%3dTH UNIT", m->trans.NUNIT);
    EXPECT_NE(listing.find(last), std::string::npos);
    // Integrated atom pairs: the home pair and every pair a unit brings
    // within its reach, counted by hand from the units.
    long long pairs = 0;
    for (int u = 1; u <= m->trans.NUNIT; ++u)
        for (int a = 1; a <= 2; ++a)
            for (int b = 1; b <= 2; ++b) {
                const auto x = position(*m, b, u), h = position(*m, a, 1);
                const double R = std::hypot(x[0] - h[0], x[1] - h[1], x[2] - h[2]) * 1.88973;
                pairs += R <= m->trans.RMAX + 1e-3 ? 1 : 0;
            }
    EXPECT_NEAR(double(m->trans.NPAIR), double(pairs), 2.0);
    // The completed sum's units come first, and every pair it integrates
    // is integrated exactly so; the converged sum only adds pairs.
    auto c = built(silicon(COMPLETED));
    int kept = 0;
    for (int u = 1; u <= c->trans.NUNIT; ++u)
        for (int j = 1; j <= 8; ++j)
            for (int i = 1; i <= 8; ++i)
                if (c->snf.SMAT(i, j, u) != 0.0f) {
                    ASSERT_EQ(c->snf.SMAT(i, j, u), m->snf.SMAT(i, j, u)) << i << " " << j << " " << u;
                    ++kept;
                }
    EXPECT_GT(kept, 22 * 16);
    // The added pairs are built alike on any number of threads.
    for (int threads : {1, 3}) {
        auto p = load(silicon(CONVERGED));
        complete_lattice(*p);
        calcsh(*p, p->trans.NUNIT, threads);
        EXPECT_EQ(p->snf.SMAT.a, m->snf.SMAT.a) << threads;
        EXPECT_EQ(p->snf.HMAT.a, m->snf.HMAT.a) << threads;
    }
}

// ---------------------------------------------------------------------------
// Convergence in the tolerance.

TEST(ConvergedSum, BandsConvergeWithTheTolerance) {
    struct Case {
        const char* name;
        Job (*job)(const std::string&);
        double below;  // eV: the bands compared
    };
    const std::array<double, 3> ks[] = {{0, 0, 0}, {0.31, 0.17, 0.55}};
    for (const Case& c : {Case{"silicon", silicon, 50}, Case{"MgB2", mgb2, 50}, Case{"NaCl", nacl, 10}}) {
        auto loose = built(c.job(CONVERGED));
        auto tight = built(c.job(CONVERGED_1E10));
        EXPECT_GT(tight->trans.NUNIT, loose->trans.NUNIT) << c.name;
        for (const auto& k : ks) {
            const auto a = program_bands(*loose, k), b = program_bands(*tight, k);
            int compared = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (b[i] < c.below) {
                    EXPECT_NEAR(a[i], b[i], 1e-3) << c.name << " band " << i + 1 << " k " << k[0];
                    ++compared;
                }
            EXPECT_GE(compared, 4) << c.name;
        }
    }
}

// The gap from Γ, X and L, and the 12-bohr sum's against it. The figures
// are the ones docs/deck-format.md quotes; the bands that make them are held
// to independent lattice sums (quadrature blocks, LAPACK) at these three
// points to 2e-3 eV by ConvergedSumBands.AgreeWithAnIndependentLatticeSum
// (converged) and LatticeBands.SiliconCompletedMatchesAnIndependentLatticeSum
// (12 bohr), so this test pins what the documentation says.
TEST(ConvergedSum, SiliconGapConverged) {
    auto gap = [](Model& m) {
        double vbm = -1e9, cbm = 1e9;
        for (const std::array<double, 3>& k : {std::array<double, 3>{0, 0, 0}, {1, 0, 1}, {1, 1, 1}}) {
            const auto e = program_bands(m, k);
            vbm = std::max(vbm, e[3]);
            cbm = std::min(cbm, e[4]);
        }
        return cbm - vbm;
    };
    EXPECT_NEAR(gap(*built(silicon(CONVERGED))), 4.84, 0.01);
    EXPECT_NEAR(gap(*built(silicon(COMPLETED))), 4.43, 0.01);
}

#ifdef KRENO_HAVE_LAPACK
// ---------------------------------------------------------------------------
// An independent lattice sum: every translation to REF_RADIUS, bond-frame σ
// and π overlaps by quadrature, rotated into the crystal frame by the
// Slater–Koster rules, the weighted Wolfsberg–Helmholz formula in double
// precision, LAPACK for the bands.

struct RefShell {
    ref::Shell sh;
    double h;  // Ry
};

struct Reference {
    int n = 0;                      // orbitals
    std::vector<std::array<double, 3>> T;
    std::vector<int> a, b;          // orbitals i (home) and j, per entry
    std::vector<double> S, H;
    std::vector<std::size_t> at;    // entry of translation T[t]: at[t] .. at[t+1]
};

// Bond-frame overlaps along z of two s/p shells at R: the quadrature of
// ref::overlap_block (Gauss–Laguerre in ξ, the η rule for e^(−tη)), with the
// φ integral done in closed form: 2π for σ products, π·ρ² for p_x·p_x.
struct BondFrame {
    double ss = 0, sz = 0, zs = 0, zz = 0, xx = 0;
};
BondFrame bond_frame(const RefShell& p, const RefShell& q, double R) {
    static const ref::Rule lag = ref::gauss_laguerre(24);
    const ref::Rule leg = ref::eta_rule(R / 2 * (p.sh.zeta - q.sh.zeta));
    auto norm = [](const ref::Shell& s) {
        double f = 1;
        for (int i = 2; i <= 2 * s.n; ++i) f *= i;
        return std::pow(2 * s.zeta, s.n + 0.5) / std::sqrt(f);
    };
    const double Na = norm(p.sh), Nb = norm(q.sh), h = R / 2, P = h * (p.sh.zeta + q.sh.zeta);
    const double ys = 1 / std::sqrt(4 * ref::kPi), yp = std::sqrt(3 / (4 * ref::kPi));
    BondFrame f;
    for (std::size_t ix = 0; ix < lag.x.size(); ++ix) {
        const double xi = 1 + lag.x[ix] / P;
        const double wx = lag.w[ix] * std::exp(lag.x[ix]) / P;
        for (std::size_t ie = 0; ie < leg.x.size(); ++ie) {
            const double eta = leg.x[ie];
            const double w = wx * leg.w[ie] * h * h * h * (xi * xi - eta * eta);
            const double ra = h * (xi + eta), rb = h * (xi - eta);
            const double za = h * (1 + xi * eta), zb = za - R;
            const double rho2 = h * h * (xi * xi - 1) * (1 - eta * eta);
            const double va = Na * std::pow(ra, p.sh.n - 1) * std::exp(-p.sh.zeta * ra);
            const double vb = Nb * std::pow(rb, q.sh.n - 1) * std::exp(-q.sh.zeta * rb);
            const double ab = w * va * vb;
            f.ss += ab * ys * ys * 2 * ref::kPi;
            f.sz += ab * ys * yp * zb / rb * 2 * ref::kPi;
            f.zs += ab * yp * za / ra * ys * 2 * ref::kPi;
            f.zz += ab * yp * yp * za * zb / (ra * rb) * 2 * ref::kPi;
            f.xx += ab * yp * yp * rho2 / (ra * rb) * ref::kPi;
        }
    }
    return f;
}

TEST(ConvergedSumBands, ClosedPhiEqualsTheThreeDimensionalQuadrature) {
    const RefShell na{{3, 1, 0.733}, 0}, cl{{3, 0, 2.183}, 0}, clp{{3, 1, 1.733}, 0};
    for (double R : {5.3, 17.0, 39.0}) {
        const BondFrame a = bond_frame(na, clp, R), b = bond_frame(cl, na, R);
        const ref::Block pp = ref::overlap_block(na.sh, clp.sh, {0, 0, 1}, R);
        const ref::Block sp = ref::overlap_block(cl.sh, na.sh, {0, 0, 1}, R);
        const double scale = std::fabs(pp.s[1][1]) + 1e-300;
        EXPECT_NEAR(a.zz, pp.s[1][1], 1e-10 * scale) << R;
        EXPECT_NEAR(a.xx, pp.s[2][2], 1e-10 * scale) << R;
        EXPECT_NEAR(b.sz, sp.s[0][1], 1e-10 * (std::fabs(sp.s[0][1]) + 1e-300)) << R;
    }
}

Reference reference(const Model& m, const std::vector<std::vector<RefShell>>& groups, double radius, double K) {
    const auto& M = m.trans.TRM;
    auto cart = [&](double x, double y, double z) {
        return std::array<double, 3>{M(1) * x + double(M(2)) * y + double(M(3)) * z, M(4) * y + double(M(5)) * z,
                                     double(M(6)) * z};
    };
    const int nat = m.atom.NAT;
    std::vector<int> first(static_cast<std::size_t>(nat) + 1, 0);
    for (int a = 1; a <= nat; ++a) {
        int n = 0;
        for (const RefShell& s : groups[static_cast<std::size_t>(m.atom.NSP(a) - 1)]) n += 2 * s.sh.l + 1;
        first[static_cast<std::size_t>(a)] = first[static_cast<std::size_t>(a - 1)] + n;
    }
    Reference r;
    r.n = first[static_cast<std::size_t>(nat)];
    const int box = 12;
    // The bond-frame overlaps of every distinct distance and pair of shells,
    // by quadrature on two threads; then the sum.
    std::map<std::tuple<long long, int, int, int, int>, BondFrame> cache;
    struct Todo {
        const RefShell *p, *q;
        double R;
        BondFrame* out;
    };
    std::vector<Todo> todo;
    for (int t1 = -box; t1 <= box; ++t1)
        for (int t2 = -box; t2 <= box; ++t2)
            for (int t3 = -box; t3 <= box; ++t3)
                for (int a = 1; a <= nat; ++a)
                    for (int b = 1; b <= nat; ++b) {
                        const auto h = cart(m.atom.X(a), m.atom.Y(a), m.atom.Z(a));
                        const auto x = cart(m.atom.X(b) + t1, m.atom.Y(b) + t2, m.atom.Z(b) + t3);
                        const double R = std::hypot(x[0] - h[0], x[1] - h[1], x[2] - h[2]) * 1.88973;
                        if (R > radius || R < 1e-6) continue;
                        const auto& ga = groups[static_cast<std::size_t>(m.atom.NSP(a) - 1)];
                        const auto& gb = groups[static_cast<std::size_t>(m.atom.NSP(b) - 1)];
                        for (std::size_t p = 0; p < ga.size(); ++p)
                            for (std::size_t q = 0; q < gb.size(); ++q) {
                                const auto key =
                                    std::make_tuple(std::llround(R * 1e6), m.atom.NSP(a), int(p), m.atom.NSP(b), int(q));
                                auto [it, fresh] = cache.try_emplace(key);
                                if (fresh) todo.push_back({&ga[p], &gb[q], R, &it->second});
                            }
                    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < todo.size();)
            *todo[i].out = bond_frame(*todo[i].p, *todo[i].q, todo[i].R);
    };
    std::thread helper(work);
    work();
    helper.join();
    for (int t1 = -box; t1 <= box; ++t1)
        for (int t2 = -box; t2 <= box; ++t2)
            for (int t3 = -box; t3 <= box; ++t3) {
                r.at.push_back(r.S.size());
                r.T.push_back({double(t1), double(t2), double(t3)});
                for (int a = 1; a <= nat; ++a)
                    for (int b = 1; b <= nat; ++b) {
                        const auto h = cart(m.atom.X(a), m.atom.Y(a), m.atom.Z(a));
                        const auto x = cart(m.atom.X(b) + t1, m.atom.Y(b) + t2, m.atom.Z(b) + t3);
                        const std::array<double, 3> d{x[0] - h[0], x[1] - h[1], x[2] - h[2]};
                        const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 1.88973;
                        if (R > radius) continue;
                        EXPECT_LT(std::max({std::abs(t1), std::abs(t2), std::abs(t3)}), box);
                        const double l[3] = {d[0] / R * 1.88973, d[1] / R * 1.88973, d[2] / R * 1.88973};
                        const auto& ga = groups[static_cast<std::size_t>(m.atom.NSP(a) - 1)];
                        const auto& gb = groups[static_cast<std::size_t>(m.atom.NSP(b) - 1)];
                        int i = first[static_cast<std::size_t>(a - 1)];
                        for (std::size_t p = 0; p < ga.size(); ++p)
                            for (int mi = -ga[p].sh.l; mi <= ga[p].sh.l; ++mi, ++i) {
                                int j = first[static_cast<std::size_t>(b - 1)];
                                for (std::size_t q = 0; q < gb.size(); ++q)
                                    for (int mj = -gb[q].sh.l; mj <= gb[q].sh.l; ++mj, ++j) {
                                        double s;
                                        if (R < 1e-6) {
                                            s = (p == q && mi == mj) ? 1.0 : 0.0;
                                        } else {
                                            const auto key = std::make_tuple(std::llround(R * 1e6), m.atom.NSP(a),
                                                                             int(p), m.atom.NSP(b), int(q));
                                            const BondFrame& f = cache.at(key);
                                            // Direction cosine of p(m): −1 y, 0 z, +1 x.
                                            auto c = [&](int mq) { return mq == 1 ? l[0] : mq == -1 ? l[1] : l[2]; };
                                            if (ga[p].sh.l == 0 && gb[q].sh.l == 0) s = f.ss;
                                            else if (ga[p].sh.l == 0) s = c(mj) * f.sz;
                                            else if (gb[q].sh.l == 0) s = c(mi) * f.zs;
                                            else s = c(mi) * c(mj) * f.zz + ((mi == mj ? 1.0 : 0.0) - c(mi) * c(mj)) * f.xx;
                                        }
                                        const double Hi = ga[p].h, Hj = gb[q].h, D = (Hi - Hj) / (Hi + Hj);
                                        const double hh = R < 1e-6 ? (i == j ? Hi : 0.0)
                                                                   : 0.5 * s * (Hi + Hj) * (K + D * D + D * D * D * D * (1 - K));
                                        r.a.push_back(i);
                                        r.b.push_back(j);
                                        r.S.push_back(s);
                                        r.H.push_back(hh);
                                    }
                            }
                    }
            }
    r.at.push_back(r.S.size());
    return r;
}

std::vector<double> reference_bands(const Reference& r, std::array<double, 3> k) {
    const int n = r.n;
    std::vector<std::complex<double>> S(static_cast<std::size_t>(n * n)), H(S.size());
    for (std::size_t t = 0; t + 1 < r.at.size(); ++t) {
        const double phase = ref::kPi * (k[0] * r.T[t][0] + k[1] * r.T[t][1] + k[2] * r.T[t][2]);
        const std::complex<double> z(std::cos(phase), std::sin(phase));
        for (std::size_t e = r.at[t]; e < r.at[t + 1]; ++e) {
            const std::size_t at = static_cast<std::size_t>(r.a[e] + r.b[e] * n);
            S[at] += z * r.S[e];
            H[at] += z * r.H[e];
        }
    }
    std::vector<double> w(static_cast<std::size_t>(n)), rwork(static_cast<std::size_t>(3 * n));
    std::vector<std::complex<double>> work(static_cast<std::size_t>(4 * n));
    const int itype = 1, lwork = 4 * n;
    int info = 0;
    zhegv_(&itype, "N", "U", &n, H.data(), &n, S.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    for (double& e : w) e *= RY;
    return w;
}

TEST(ConvergedSumBands, AgreeWithAnIndependentLatticeSum) {
    struct Case {
        const char* name;
        Job job;
        std::vector<std::vector<RefShell>> groups;
        double radius;  // bohr, of the reference sum
        double below;   // eV: the bands compared
    };
    const std::vector<RefShell> si = {{{3, 0, 1.383}, -17.3 / RY}, {{3, 1, 1.383}, -9.2 / RY}};
    const std::vector<RefShell> na = {{{3, 0, 0.733}, -5.1 / RY}, {{3, 1, 0.733}, -3.0 / RY}};
    const std::vector<RefShell> cl = {{{3, 0, 2.183}, -26.3 / RY}, {{3, 1, 1.733}, -14.2 / RY}};
    const Case cases[] = {{"silicon", silicon(CONVERGED), {si}, 30.0, 50.0},
                          {"NaCl", nacl(CONVERGED), {na, cl}, 40.0, 10.0}};
    const std::array<double, 3> ks[] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0.31, 0.17, 0.55}};
    Reference silicon_reference;
    for (const Case& c : cases) {
        auto m = built(c.job);
        const Reference r = reference(*m, c.groups, c.radius, 1.75);
        if (c.groups.size() == 1) silicon_reference = r;
        for (const auto& k : ks) {
            const auto got = program_bands(*m, k);
            const auto want = reference_bands(r, k);
            int compared = 0;
            for (std::size_t b = 0; b < want.size(); ++b)
                if (want[b] < c.below) {
                    EXPECT_NEAR(got[b], want[b], 2e-3) << c.name << " band " << b + 1 << " k " << k[0] << k[1] << k[2];
                    ++compared;
                }
            EXPECT_GE(compared, 4) << c.name;
        }
    }
    // The band gradient over the added units against central differences
    // of the independent bands (silicon, a general k-point).
    auto m = built(silicon(CONVERGED));
    const Reference& r = silicon_reference;
    expect_gradients_match(*m, {0.31, 0.17, 0.55}, [&](std::array<double, 3> k) { return reference_bands(r, k); }, 7,
                           2e-5, 1e-4);
}
#endif

}  // namespace
}  // namespace kreno::geometry
