// Orbitals of rotated units: the shell rotation matrices, and a zigzag chain
// written as a one-atom cell with a screw unit against the same chain as a
// two-atom cell with plain translations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/calcsh.h"
#include "geometry/geometry_fixture.h"
#include "geometry/rotation.h"
#include "geometry/zigzag.h"
#include "integrals/quadrature.h"

namespace kreno::geometry {
namespace {

using namespace fixture;

// A model with a given transfer matrix and one unit matrix (unit 2).
std::unique_ptr<Model> with_unit(std::array<float, 6> trm, std::array<float, 9> R) {
    auto m = std::make_unique<Model>();
    for (int k = 1; k <= 6; ++k) m->trans.TRM(k) = trm[k - 1];
    for (int k = 1; k <= 9; ++k) {
        m->trans.UNT(k, 1) = (k == 1 || k == 5 || k == 9) ? 1.0f : 0.0f;
        m->trans.UNT(k, 2) = R[k - 1];
    }
    return m;
}

constexpr std::array<float, 6> kCube{5, 0, 0, 5, 0, 5};

// Image of each function as ±(one function): {order of the image, sign},
// in the order of m ascending.
struct Signed {
    int m;
    int sign;
};

void expect_images(const ShellRotation& D, const std::vector<Signed>& p,
                   const std::vector<Signed>& d, const char* what) {
    for (int n = -1; n <= 1; ++n)
        for (int k = -1; k <= 1; ++k) {
            const Signed& e = p[static_cast<std::size_t>(n + 1)];
            EXPECT_NEAR(D.p(k + 2, n + 2), k == e.m ? e.sign : 0, 1e-12)
                << what << ": p image of m=" << n << ", component m=" << k;
        }
    for (int n = -2; n <= 2; ++n)
        for (int k = -2; k <= 2; ++k) {
            const Signed& e = d[static_cast<std::size_t>(n + 2)];
            EXPECT_NEAR(D.d(k + 3, n + 3), k == e.m ? e.sign : 0, 1e-12)
                << what << ": d image of m=" << n << ", component m=" << k;
        }
}

TEST(Rotation, MirrorInversionAndQuarterTurn) {
    // Orders: p −1 y, 0 z, +1 x; d −2 xy, −1 yz, 0 z², +1 xz, +2 x² − y².
    // Mirror z → −z: p_z, d_yz and d_xz change sign.
    expect_images(orbital_rotation(*with_unit(kCube, {1, 0, 0, 0, 1, 0, 0, 0, -1}), 2),
                  {{-1, 1}, {0, -1}, {1, 1}}, {{-2, 1}, {-1, -1}, {0, 1}, {1, -1}, {2, 1}},
                  "mirror");
    // Inversion: every p changes sign, every d stays.
    expect_images(orbital_rotation(*with_unit(kCube, {-1, 0, 0, 0, -1, 0, 0, 0, -1}), 2),
                  {{-1, -1}, {0, -1}, {1, -1}}, {{-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}},
                  "inversion");
    // 90° about z, (x, y, z) → (−y, x, z): x → y, y → −x; xz → yz, yz → −xz,
    // xy → −xy, x² − y² → −(x² − y²).
    expect_images(orbital_rotation(*with_unit(kCube, {0, -1, 0, 1, 0, 0, 0, 0, 1}), 2),
                  {{1, -1}, {0, 1}, {-1, 1}}, {{-2, -1}, {1, -1}, {0, 1}, {-1, 1}, {2, -1}},
                  "quarter turn");
}

// The image of a function, f(Rcᵀ r), against the combination the shell
// matrix gives, at random points, for operations of a hexagonal cell.
TEST(Rotation, ShellMatricesCarryTheRealHarmonics) {
    Job j;
    j.cell = {2.5, 0, 4.0, 0, 0, 120};
    j.units = {translation(0, 0, 0)};
    const std::array<float, 9> ops[] = {
        {1, -1, 0, 1, 0, 0, 0, 0, 1},     // 60° about c
        {0, -1, 0, 1, -1, 0, 0, 0, -1},   // 120° about c with the mirror: S3
        {0, 1, 0, 1, 0, 0, 0, 0, -1},     // 2-fold about a + b
        {-1, 1, 0, 0, 1, 0, 0, 0, 1},     // mirror
        {-1, 0, 0, 0, -1, 0, 0, 0, -1},   // inversion
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(-1, 1);
    for (const auto& R : ops) {
        auto m = load(j);
        for (int k = 1; k <= 9; ++k) m->trans.UNT(k, 1) = R[k - 1];
        const auto Rc = cartesian_rotation(*m, 1);
        const ShellRotation D = orbital_rotation(*m, 1);
        for (int trial = 0; trial < 20; ++trial) {
            const double r[3] = {U(rng), U(rng), U(rng)};
            double s[3] = {};  // Rcᵀ r
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) s[a] += Rc(b + 1, a + 1) * r[b];
            for (int l = 1; l <= 2; ++l) {
                double at_r[5], at_s[5];
                integrals::testref::solid_harmonics(l, r[0], r[1], r[2], at_r);
                integrals::testref::solid_harmonics(l, s[0], s[1], s[2], at_s);
                for (int n = 0; n <= 2 * l; ++n) {
                    double combo = 0;
                    for (int k = 0; k <= 2 * l; ++k)
                        combo += (l == 1 ? D.p(k + 1, n + 1) : D.d(k + 1, n + 1)) * at_r[k];
                    EXPECT_NEAR(combo, at_s[n], 1e-5) << "l=" << l << " m=" << n - l;
                }
            }
        }
    }
}

#ifdef KRENO_HAVE_LAPACK
TEST(Rotation, ScrewChainBandsEqualTwoAtomCellBands) {
    // The deck's right angles come out about 1e-6 off (degree conversion), so
    // the screw is a rigid motion only to that order; the diffuse d set
    // magnifies it. With exact right angles the two agree to rounding.
    struct Case {
        bool with_d, exact_angles;
        double tolerance;  // eV
    };
    for (const Case c : {Case{false, false, 5e-4}, Case{true, false, 5e-3},
                         Case{false, true, 1e-9}, Case{true, true, 1e-9}}) {
        auto build = [&](const Job& j) {
            auto m = load(j);
            if (c.exact_angles) m->trans.TRM(2) = m->trans.TRM(3) = m->trans.TRM(5) = 0.0f;
            calcsh(*m, m->trans.NUNIT, 1);
            return m;
        };
        auto two = build(two_atom_chain(c.with_d));
        auto screw = build(screw_chain(c.with_d));
        ASSERT_EQ(two->symorb.NORB, 2 * screw->symorb.NORB);
        EXPECT_LT(screw_mismatch(*two, *screw), c.tolerance)
            << (c.with_d ? "s/p/d" : "s/p") << (c.exact_angles ? ", exact angles" : "");
    }
}

TEST(Rotation, OrbitalsLeftAlongCrystalAxesGiveWrongScrewBands) {
    auto two = load(two_atom_chain(false));
    calcsh(*two, two->trans.NUNIT, 1);
    auto screw = load(screw_chain(false));
    overlaps(*screw, screw->trans.NUNIT, 1);
    for (int i = 1; i <= screw->symorb.NORB; ++i) screw->snf.SMAT(i, i, 1) = 1.0f;
    hamiltonian(*screw, screw->trans.NUNIT);
    EXPECT_GT(screw_mismatch(*two, *screw), 1.0);
}
#endif

// calcsh before the orbitals were carried: overlaps, unit-1 diagonal, H.
void crystal_axis_calcsh(Model& m) {
    overlaps(m, m.trans.NUNIT, 1);
    for (int i = 1; i <= m.symorb.NORB; ++i) m.snf.SMAT(i, i, 1) = 1.0f;
    hamiltonian(m, m.trans.NUNIT);
}

TEST(Rotation, PlainTranslationsKeepTheirMatricesBitForBit) {
    Job j = two_atom_chain(true);
    j.cell = {4.0, 4.5, 2.5, 80, 100, 110};
    j.units.push_back(Unit{{1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0}});  // one mirror unit
    auto carried = load(j);
    auto plain = load(j);
    calcsh(*carried, carried->trans.NUNIT, 2);
    crystal_axis_calcsh(*plain);
    const int n = carried->symorb.NORB;
    for (int u = 1; u <= 4; ++u)
        for (int jj = 1; jj <= n; ++jj) {
            EXPECT_EQ(std::memcmp(&carried->snf.SMAT(1, jj, u), &plain->snf.SMAT(1, jj, u),
                                  sizeof(float) * n), 0) << "unit " << u;
            EXPECT_EQ(std::memcmp(&carried->snf.HMAT(1, jj, u), &plain->snf.HMAT(1, jj, u),
                                  sizeof(float) * n), 0) << "unit " << u;
        }
    // The mirror unit does change: its p_z columns change sign (a
    // non-orthogonal cell mixes in a little of the other axes too).
    int changed = 0;
    for (int i = 1; i <= n; ++i)
        for (int jj = 1; jj <= n; ++jj) changed += carried->snf.SMAT(i, jj, 5) != plain->snf.SMAT(i, jj, 5);
    EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace kreno::geometry
