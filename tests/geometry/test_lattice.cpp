// Completing the lattice sum: the translations the cut-off reaches against
// a brute-force search, and the bands of crystals summed completely against
// an independent lattice sum (quadrature overlaps, LAPACK).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <set>
#include <vector>

#include "bands/calc.h"
#include "bands/gradient.h"
#include "bands/solut.h"
#include "geometry/calcsh.h"
#include "geometry/lattice.h"
#include "geometry/lattice_fixture.h"
#include "geometry/zigzag.h"

namespace kreno::geometry {
namespace {

using namespace fixture;
namespace ref = integrals::testref;
using I3 = std::array<int, 3>;

Job silicon(bool complete) {
    Job j;
    j.atoms = {{1, 0, 0, 0}, {1, 0.25, 0.25, 0.25}};
    j.groups = {Group{"SI", {{3, 0, 1.383, -1.27153}, {3, 1, 1.383, -0.67619}}}};
    j.cell = {3.84, 3.84, 3.84, 60, 60, 60};
    j.units = {translation(0, 0, 0)};
    j.complete_sum = complete;
    return j;
}

Job graphene(bool complete) {
    Job j;
    j.atoms = {{1, 1.0 / 3, 2.0 / 3, 0}, {1, 2.0 / 3, 1.0 / 3, 0}};
    j.atom_decimals = 7;
    j.groups = {carbon(false)};
    j.cell = {2.46, 2.46, 10.0, 90, 90, 120};
    j.units = {translation(0, 0, 0), translation(1, 0, 0), translation(0, 1, 0), translation(1, 1, 0),
               translation(1, -1, 0), translation(2, 1, 0), translation(1, 2, 0)};
    j.complete_sum = complete;
    return j;
}

// ---------------------------------------------------------------------------
// The set of translations.

// The canonical member of ±T: first non-zero component positive.
I3 canonical(I3 T) {
    for (int t : T)
        if (t != 0) {
            if (t < 0) {
                for (int& c : T) c = -c;
            }
            break;
        }
    return T;
}

// Every T in a wide box for which a home atom and a translated atom lie
// within 12 bohr, the distance formed in single precision as the integrals
// take it (fractional image, transfer matrix, left-to-right sums).
std::set<I3> brute_force(const Model& m, int box) {
    const auto& M = m.trans.TRM;
    const Atom& at = m.atom;
    auto place = [&](int i, const float t[3], float out[3]) {
        const float p1 = at.X(i) + t[0], p2 = at.Y(i) + t[1], p3 = at.Z(i) + t[2];
        out[0] = M(1) * p1 + M(2) * p2 + M(3) * p3;
        out[1] = M(4) * p2 + M(5) * p3;
        out[2] = M(6) * p3;
    };
    std::set<I3> found;
    const float zero[3] = {0, 0, 0};
    for (int t1 = -box; t1 <= box; ++t1)
        for (int t2 = -box; t2 <= box; ++t2)
            for (int t3 = -box; t3 <= box; ++t3) {
                if (t1 == 0 && t2 == 0 && t3 == 0) continue;
                const float t[3] = {float(t1), float(t2), float(t3)};
                for (int a = 1; a <= at.NAT; ++a)
                    for (int b = 1; b <= at.NAT; ++b) {
                        float h[3], x[3];
                        place(a, zero, h);
                        place(b, t, x);
                        const float dx = x[0] - h[0], dy = x[1] - h[1], dz = x[2] - h[2];
                        float R = std::sqrt((dx * dx + dy * dy) + dz * dz);
                        if (!(R < 1e-5f)) R = R * 1.88973f;
                        if (!(R > 12.0f)) found.insert(canonical({t1, t2, t3}));
                    }
            }
    return found;
}

std::set<I3> as_set(const std::vector<Reach>& r) {
    std::set<I3> s;
    for (const Reach& x : r) s.insert(x.T);
    return s;
}

TEST(Lattice, ReachedTranslationsEqualABruteForceSearch) {
    struct Case {
        const char* name;
        Job job;
        std::size_t at_least;  // the search is not trivially small
    };
    Job triclinic;
    triclinic.atoms = {{1, 0.1, 0.2, 0.3}, {1, 0.85, 0.5, 0.05}, {1, 0.4, 0.95, 0.6}};
    triclinic.groups = {carbon(false)};
    triclinic.cell = {3.1, 4.3, 3.7, 77, 101, 64};
    triclinic.units = {translation(0, 0, 0)};
    Job layer = graphene(false);
    layer.cell = {2.46, 2.46, 15.0, 90, 90, 120};
    Job chain;  // a chain whose atoms lie far out in the cell
    chain.atoms = {{1, 0.9, 0.9, 0.1}, {1, 0.1, 0.1, 0.9}};
    chain.groups = {carbon(false)};
    chain.cell = {10, 10, 1.3, 0, 0, 0};
    chain.units = {translation(0, 0, 0)};
    // b at 15° to a: the search box of a pair is centred through the
    // inverse cell's off-diagonal element (b's component along a over the
    // product of the diagonal ones, 1.2 per Å here), so its sign moves the
    // box of two atoms 1.7 Å apart along y by four cells, and 4 of the 90
    // translations would be lost.
    Job oblique;
    oblique.atoms = {{1, 0, 0, 0}, {1, 0.5, 0.95, 0.5}};
    oblique.groups = {carbon(false)};
    oblique.cell = {3.0, 7.0, 3.0, 90, 90, 15};
    oblique.units = {translation(0, 0, 0)};
    for (const Case& c : {Case{"triclinic", triclinic, 30}, Case{"layer", layer, 10}, Case{"chain", chain, 4},
                          Case{"silicon", silicon(false), 21}, Case{"oblique", oblique, 80}}) {
        auto m = load(c.job);
        const std::set<I3> want = brute_force(*m, 12);
        const std::vector<Reach> got = reached_translations(*m);
        EXPECT_EQ(as_set(got), want) << c.name;
        EXPECT_EQ(got.size(), want.size()) << c.name;
        EXPECT_GE(want.size(), c.at_least) << c.name;
        for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].R, got[i].R) << c.name;
    }
    EXPECT_EQ(reached_translations(*load(silicon(false))).size(), 21u);
}

TEST(Lattice, ListedUnitsAreNotAddedAgain) {
    // Units listed with either sign hold their translation; a rotated unit
    // holds a translation only when it puts every atom where it does.
    struct Case {
        const char* name;
        Job job;
        std::vector<I3> held;  // among the reached translations
    };
    Job listed = silicon(false);
    listed.units.push_back(translation(-1, 0, 0));
    listed.units.push_back(translation(0, 1, -1));
    Job on_axis;  // one atom on a two-fold axis along c: turning it moves nothing
    on_axis.atoms = {{1, 0, 0, 0}};
    on_axis.groups = {carbon(false)};
    on_axis.cell = {10, 10, 1.4, 0, 0, 0};
    on_axis.units = {translation(0, 0, 0), Unit{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1}}};
    Job screw = screw_chain(false);  // atoms off the axis: the screw holds no translation
    screw.units.resize(2);
    Job turned_back = on_axis;       // a unit at −T holds T
    turned_back.units[1].T = {0, 0, -2};
    for (const Case& c : {Case{"plain", listed, {{1, 0, 0}, {0, 1, -1}}}, Case{"on axis", on_axis, {{0, 0, 1}}},
                          Case{"screw", screw, {}}, Case{"turned, -T", turned_back, {{0, 0, 2}}}}) {
        auto m = load(c.job);
        std::set<I3> expect_missing = as_set(reached_translations(*m));
        for (const I3& T : c.held) {
            EXPECT_EQ(expect_missing.erase(T), 1u) << c.name << " should reach " << T[0] << T[1] << T[2];
            EXPECT_TRUE(held_by_units(*m, T)) << c.name;
        }
        EXPECT_EQ(as_set(missing_translations(*m)), expect_missing) << c.name;
    }
}

TEST(Lattice, CompletionAppendsPlainUnitsAndWarnsOnlyWhenAsked) {
    auto off = load(silicon(false));
    EXPECT_EQ(complete_lattice(*off).size(), 21u);
    EXPECT_EQ(off->trans.NUNIT, 1);
    auto on = load(silicon(true));
    EXPECT_EQ(on->trans.LSUM, 1);
    const auto added = complete_lattice(*on);
    ASSERT_EQ(on->trans.NUNIT, 22);
    EXPECT_EQ(on->trans.NUNITD, 1);
    for (int u = 2; u <= 22; ++u) {
        for (int i = 1; i <= 9; ++i) EXPECT_EQ(on->trans.UNT(i, u), (i == 1 || i == 5 || i == 9) ? 1.0f : 0.0f);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(on->trans.UNT(10 + k, u), float(added[static_cast<std::size_t>(u - 2)].T[static_cast<std::size_t>(k)]));
    }
    // Completing twice adds nothing more: the job's units now hold them all.
    on->trans.NUNITD = on->trans.NUNIT;
    EXPECT_TRUE(missing_translations(*on).empty());
    // The notice names the count, the nearest pair and the switch.
    const std::string notice = missing_notice(complete_lattice(*load(silicon(false))), 3);
    EXPECT_NE(notice.find("job 3: "), std::string::npos) << notice;
    EXPECT_NE(notice.find("21 lattice translations"), std::string::npos) << notice;
    EXPECT_NE(notice.find("2.352 A"), std::string::npos) << notice;  // the Si–Si bond
    EXPECT_NE(notice.find("columns 7-12"), std::string::npos) << notice;
}

TEST(Lattice, UnitsAreBoundedByMemoryNotByACount) {
    // One orbital in a 0.9 Å cube: some 700 translations, far beyond the
    // eight unit cards, in a few megabytes.
    Job dense;
    dense.atoms = {{1, 0, 0, 0}};
    dense.groups = {Group{"H", {{1, 0, 1.3, -1.0}}}};
    dense.cell = {0.9, 0, 0, 0, 0, 0};
    dense.units = {translation(0, 0, 0)};
    dense.complete_sum = true;
    auto m = load(dense);
    EXPECT_GT(complete_lattice(*m).size(), 500u);
    EXPECT_EQ(m->trans.NUNIT, int(brute_force(*m, 12).size()) + 1);
    calcsh(*m, m->trans.NUNIT, 1);
    EXPECT_EQ(m->snf.SMAT.bytes(), std::size_t(m->trans.NUNIT) * sizeof(float));
}

TEST(Lattice, DegenerateCellsRefusedOnlyWhenCompleting) {
    // Transfer matrices the cell check would refuse, set by hand: without
    // the switch the job goes on without a warning; with it the search is
    // refused with a message.
    struct Case {
        const char* name;
        float T33;
    };
    for (const Case& c : {Case{"flat", 1e-6f}, Case{"no volume", 0.0f}}) {
        for (bool complete : {false, true}) {
            auto m = load(silicon(complete));
            m->trans.TRM(6) = c.T33;
            if (complete) {
                EXPECT_THROW(complete_lattice(*m), recordio::IoError) << c.name;
            } else {
                EXPECT_TRUE(complete_lattice(*m).empty()) << c.name;
                EXPECT_EQ(m->trans.NUNIT, 1) << c.name;
            }
        }
    }
}

TEST(Lattice, GeneratedUnitsAreListedAndBuiltInParallelAlike) {
    auto m = load(silicon(true));
    m->inout.LCOD = 9;
    m->io.capture(9);
    complete_lattice(*m);
    calcsh(*m, m->trans.NUNIT, 1);
    EXPECT_NE(m->io.captured(9).find(" 22TH UNIT"), std::string::npos);
    EXPECT_EQ(m->snf.SMAT.bytes(), std::size_t(8 * 8 * 22) * sizeof(float));
    for (int threads : {2, 3}) {
        auto p = load(silicon(true));
        complete_lattice(*p);
        calcsh(*p, p->trans.NUNIT, threads);
        EXPECT_EQ(p->snf.SMAT.a, m->snf.SMAT.a) << threads;
        EXPECT_EQ(p->snf.HMAT.a, m->snf.HMAT.a) << threads;
    }
}

#ifdef KRENO_HAVE_LAPACK
// ---------------------------------------------------------------------------
// Bands against an independent lattice sum: every translation within 12 bohr
// by a search of its own, overlap blocks by quadrature, the weighted
// Wolfsberg–Helmholz formula in double precision, LAPACK for the bands.

struct PairBlock {
    int a, b;            // home atom, translated atom
    std::array<double, 3> T;
    double S[4][4], H[4][4];  // s, p(m = −1, 0, +1) of each atom
};

std::vector<PairBlock> reference_blocks(const Model& m, double zeta, double hs, double hp, double K) {
    const auto& M = m.trans.TRM;
    auto cart = [&](double x, double y, double z) {
        return std::array<double, 3>{M(1) * x + double(M(2)) * y + double(M(3)) * z, M(4) * y + double(M(5)) * z,
                                     double(M(6)) * z};
    };
    const ref::Shell shells[2] = {{3, 0, zeta}, {3, 1, zeta}};
    const double hii[4] = {hs, hp, hp, hp};
    std::vector<PairBlock> out;
    const int box = 6;
    for (int t1 = -box; t1 <= box; ++t1)
        for (int t2 = -box; t2 <= box; ++t2)
            for (int t3 = -box; t3 <= box; ++t3)
                for (int a = 1; a <= m.atom.NAT; ++a)
                    for (int b = 1; b <= m.atom.NAT; ++b) {
                        const auto h = cart(m.atom.X(a), m.atom.Y(a), m.atom.Z(a));
                        const auto x = cart(m.atom.X(b) + t1, m.atom.Y(b) + t2, m.atom.Z(b) + t3);
                        const std::array<double, 3> d{x[0] - h[0], x[1] - h[1], x[2] - h[2]};
                        const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 1.88973;
                        if (R > 12.0) continue;
                        // The box reaches well beyond the cut-off.
                        EXPECT_LT(std::max({std::abs(t1), std::abs(t2), std::abs(t3)}), box);
                        PairBlock p{a, b, {double(t1), double(t2), double(t3)}, {}, {}};
                        if (R < 1e-8) {
                            for (int i = 0; i < 4; ++i) p.S[i][i] = 1.0;
                        } else {
                            for (int si = 0; si < 2; ++si)
                                for (int sj = 0; sj < 2; ++sj) {
                                    const ref::Block blk = ref::overlap_block(shells[si], shells[sj], d, R);
                                    for (int i = 0; i < 2 * si + 1; ++i)
                                        for (int j = 0; j < 2 * sj + 1; ++j)
                                            p.S[si == 0 ? 0 : 1 + i][sj == 0 ? 0 : 1 + j] = blk.s[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                                }
                        }
                        for (int i = 0; i < 4; ++i)
                            for (int j = 0; j < 4; ++j) {
                                const double Hi = hii[i], Hj = hii[j], D = (Hi - Hj) / (Hi + Hj);
                                p.H[i][j] = R < 1e-8 ? (i == j ? Hi : 0.0)
                                                     : 0.5 * p.S[i][j] * (Hi + Hj) * (K + D * D + D * D * D * D * (1 - K));
                            }
                        out.push_back(p);
                    }
    return out;
}

std::vector<double> reference_bands(const std::vector<PairBlock>& blocks, int nat, std::array<double, 3> k) {
    const int n = 4 * nat;
    std::vector<std::complex<double>> S(static_cast<std::size_t>(n * n)), H(S.size());
    for (const PairBlock& p : blocks) {
        const double phase = ref::kPi * (k[0] * p.T[0] + k[1] * p.T[1] + k[2] * p.T[2]);
        const std::complex<double> z(std::cos(phase), std::sin(phase));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const std::size_t at = static_cast<std::size_t>((4 * (p.a - 1) + i) + (4 * (p.b - 1) + j) * n);
                S[at] += z * p.S[i][j];
                H[at] += z * p.H[i][j];
            }
    }
    std::vector<double> w(static_cast<std::size_t>(n)), rwork(static_cast<std::size_t>(3 * n));
    std::vector<std::complex<double>> work(static_cast<std::size_t>(4 * n));
    const int itype = 1, lwork = 4 * n;
    int info = 0;
    zhegv_(&itype, "N", "U", &n, H.data(), &n, S.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    for (double& e : w) e *= 13.6058;
    return w;
}

// Γ, X and L of the fcc lattice in the deck's k convention (a component of 1
// is the zone boundary along that axis), with the multiplicities of the
// eight s/p bands of the diamond structure there.
struct Special {
    const char* name;
    std::array<double, 3> k;
    std::vector<int> multiplicity;
};
const Special kSpecial[] = {{"G", {0, 0, 0}, {1, 3, 3, 1}},
                            {"X", {1, 0, 1}, {2, 2, 2, 2}},
                            {"L", {1, 1, 1}, {1, 1, 2, 2, 1, 1}}};

TEST(LatticeBands, SiliconCompletedMatchesAnIndependentLatticeSum) {
    auto m = built(silicon(true));
    const auto blocks = reference_blocks(*m, 1.383, -1.27153, -0.67619, 1.75);
    for (const Special& p : kSpecial) {
        const auto got = program_bands(*m, p.k);
        const auto want = reference_bands(blocks, 2, p.k);
        for (std::size_t b = 0; b < want.size(); ++b) EXPECT_NEAR(got[b], want[b], 2e-3) << p.name << " band " << b + 1;
        // Degenerate levels stay together; distinct ones stay apart.
        std::size_t b = 0;
        for (int mult : p.multiplicity) {
            for (int i = 1; i < mult; ++i) EXPECT_NEAR(got[b + i], got[b], 1e-4) << p.name << " band " << b + i + 1;
            b += static_cast<std::size_t>(mult);
            if (b < got.size()) {
                EXPECT_GT(got[b] - got[b - 1], 0.1) << p.name << " band " << b + 1;
            }
        }
    }
    // The added units enter the band gradient as listed ones do: dE/dk
    // against central differences of the independent bands (double
    // precision, so the differences carry no rounding noise to speak of).
    expect_gradients_match(
        *m, {0.31, 0.17, 0.55}, [&](std::array<double, 3> k) { return reference_bands(blocks, 2, k); }, 8, 1e-5, 5e-5);
    // The levels at Γ of the crystal summed to 12 bohr, as the independent
    // sum above (quadrature blocks, LAPACK) gives them, to 0.01 eV: a change
    // of both would show here.
    const auto gamma = program_bands(*m, {0, 0, 0});
    const double levels[8] = {-26.72, -7.48, -7.48, -7.48, -3.05, -3.05, -3.05, 152.8};
    for (int b = 0; b < 8; ++b) EXPECT_NEAR(gamma[static_cast<std::size_t>(b)], levels[b], 0.01) << b + 1;
}

TEST(LatticeBands, SiliconTruncatedToTheHomeUnitIsFarOff) {
    // The same crystal without the switch keeps its one unit: the gap at Γ
    // is nothing like the crystal's.
    auto m = built(silicon(false));
    const auto gamma = program_bands(*m, {0, 0, 0});
    auto full = built(silicon(true));
    const auto want = program_bands(*full, {0, 0, 0});
    EXPECT_GT(std::fabs(gamma[4] - gamma[3] - (want[4] - want[3])), 1.0);
}

TEST(LatticeBands, GrapheneCompletedPiBandsMeetAtK) {
    struct Case {
        bool complete;
        double lo, hi;  // bounds on the gap between bands 4 and 5 at K, eV
    };
    for (const Case c : {Case{true, 0.0, 1e-4}, Case{false, 0.01, 1.0}}) {
        auto m = built(graphene(c.complete));
        const auto e = program_bands(*m, {2.0 / 3.0, 2.0 / 3.0, 0});
        EXPECT_GE(e[4] - e[3], c.lo) << c.complete;
        EXPECT_LE(e[4] - e[3], c.hi) << c.complete;
    }
}

TEST(LatticeBands, ScrewChainCompletedEqualsTwoAtomCellCompleted) {
    // The screw units within reach are listed; the switch adds the plain
    // translations along the chain to both descriptions.
    Job two = two_atom_chain(false);
    two.units.resize(1);
    two.complete_sum = true;
    Job screw = screw_chain(false);
    screw.units = {screw.units[0], screw.units[1], screw.units[3], screw.units[5]};  // screws at ½, 1½, 2½
    screw.complete_sum = true;
    auto mt = built(two);
    auto ms = built(screw);
    EXPECT_EQ(mt->trans.NUNIT, 1 + 3);  // c, 2c, 3c
    EXPECT_EQ(ms->trans.NUNIT, 4 + 2);  // c, 2c
    EXPECT_LT(screw_mismatch(*mt, *ms), 5e-4);
}
#endif

}  // namespace
}  // namespace kreno::geometry
