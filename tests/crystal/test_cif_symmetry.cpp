// CIF operations of groups without inversion and with 1/4, 1/3 and 1/6
// translations, where a sign read wrongly (of a translation or of a
// rotation) moves atoms to other places. The cell the reader fills is held
// to the Wyckoff positions written out below from the International Tables'
// coordinate triplets, and to spglib's operations for the same setting.
#include <gtest/gtest.h>
#include <spglib.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/structure.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

struct Atom {
    std::string element;
    Vec3 f{};
};

// Equal modulo lattice translations, to well below a coordinate's rounding.
bool same_place(const Vec3& a, const Vec3& b) {
    for (int i = 0; i < 3; ++i) {
        const double d = a[i] - b[i];
        if (std::abs(d - std::round(d)) > 1e-9) return false;
    }
    return true;
}

// Each atom once, images under lattice translations counted once.
std::vector<Atom> distinct(const std::vector<Atom>& in) {
    std::vector<Atom> out;
    for (const Atom& a : in) {
        bool seen = false;
        for (const Atom& b : out) seen = seen || (a.element == b.element && same_place(a.f, b.f));
        if (!seen) out.push_back(a);
    }
    return out;
}

// The two lists hold the same atoms at the same places, one to one.
::testing::AssertionResult same_atoms(const std::vector<Atom>& got, const std::vector<Atom>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " atoms, expected " << want.size();
    std::vector<bool> used(got.size(), false);
    for (const Atom& w : want) {
        bool found = false;
        for (std::size_t i = 0; i < got.size() && !found; ++i)
            if (!used[i] && got[i].element == w.element && same_place(got[i].f, w.f)) used[i] = found = true;
        if (!found)
            return ::testing::AssertionFailure()
                   << "no " << w.element << " at " << w.f[0] << " " << w.f[1] << " " << w.f[2];
    }
    return ::testing::AssertionSuccess();
}

std::vector<Atom> read_atoms(const std::string& file) {
    const Structure s = read_structure(KRENO_TEST_DATA "/crystal/structures/" + file);
    std::vector<Atom> out;
    for (const Site& site : s.sites) out.push_back({site.element, site.frac});
    return out;
}

// spglib's setting of group `number` with origin choice `choice` ("" for a
// group with one), found by its table entry rather than its index.
int hall_of(int number, const std::string& choice) {
    for (int h = 1; h <= 530; ++h) {
        const SpglibSpacegroupType t = spg_get_spacegroup_type(h);
        if (t.number == number && choice == t.choice) return h;
    }
    return 0;
}

// The orbit of each atom under spglib's operations of setting `hall`.
std::vector<Atom> spglib_orbits(int hall, const std::vector<Atom>& asymmetric) {
    int rot[192][3][3];
    double tr[192][3];
    const int n = spg_get_symmetry_from_database(rot, tr, hall);
    std::vector<Atom> out;
    for (const Atom& a : asymmetric)
        for (int k = 0; k < n; ++k) {
            Vec3 p{};
            for (int i = 0; i < 3; ++i)
                p[i] = rot[k][i][0] * a.f[0] + rot[k][i][1] * a.f[1] + rot[k][i][2] * a.f[2] + tr[k][i];
            out.push_back({a.element, p});
        }
    return distinct(out);
}

// Triplets of one Wyckoff position at (x, y, z), repeated by the centring
// translations.
using Triplets = std::vector<Vec3>;
std::vector<Atom> wyckoff(const std::string& element, const Triplets& t, const std::vector<Vec3>& centring = {{0, 0, 0}}) {
    std::vector<Atom> out;
    for (const Vec3& c : centring)
        for (const Vec3& p : t) out.push_back({element, {p[0] + c[0], p[1] + c[1], p[2] + c[2]}});
    return out;
}

std::vector<Atom> joined(std::initializer_list<std::vector<Atom>> lists) {
    std::vector<Atom> out;
    for (const auto& p : lists) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// P 21 21 21, 4a at (x, y, z) = (0.11, 0.23, 0.37).
std::vector<Atom> p212121_by_hand() {
    const double x = 0.11, y = 0.23, z = 0.37;
    return wyckoff("Zn", {{x, y, z}, {-x + .5, -y, z + .5}, {-x, y + .5, -z + .5}, {x + .5, -y + .5, -z}});
}

// P 61 2 2: 12c at (0.12, 0.31, 0.08), 6a at x = 0.27, 6b at x = 0.41.
std::vector<Atom> p6122_by_hand() {
    const double x = 0.12, y = 0.31, z = 0.08;
    const Triplets c12{{x, y, z},
                       {-y, x - y, z + 1. / 3},
                       {-x + y, -x, z + 2. / 3},
                       {-x, -y, z + .5},
                       {y, -x + y, z + 5. / 6},
                       {x - y, x, z + 1. / 6},
                       {y, x, -z + 1. / 3},
                       {x - y, -y, -z},
                       {-x, -x + y, -z + 2. / 3},
                       {-y, -x, -z + 5. / 6},
                       {-x + y, y, -z + .5},
                       {x, x - y, -z + 1. / 6}};
    const double a = 0.27;
    const Triplets a6{{a, 0, 0}, {0, a, 1. / 3}, {-a, -a, 2. / 3}, {-a, 0, .5}, {0, -a, 5. / 6}, {a, a, 1. / 6}};
    const double b = 0.41;
    const Triplets b6{{b, 2 * b, .25},        {-2 * b, -b, 7. / 12}, {b, -b, 11. / 12},
                      {-b, -2 * b, .75},      {2 * b, b, 1. / 12},   {-b, b, 5. / 12}};
    return joined({wyckoff("Si", c12), wyckoff("O", a6), wyckoff("Ge", b6)});
}

// F d -3 m, origin choice 1: 8a and 32e at x = 0.32, with the F centring.
std::vector<Atom> fd3m1_by_hand() {
    const std::vector<Vec3> F{{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0}};
    const double x = 0.32;
    const Triplets e32{{x, x, x},
                       {-x, -x + .5, x + .5},
                       {-x + .5, x + .5, -x},
                       {x + .5, -x, -x + .5},
                       {x + .75, x + .25, -x + .75},
                       {-x + .25, -x + .25, -x + .25},
                       {x + .25, -x + .75, x + .75},
                       {-x + .75, x + .75, x + .25}};
    return joined({wyckoff("Si", {{0, 0, 0}, {.75, .25, .75}}, F), wyckoff("O", e32, F)});
}

struct Group {
    std::string file;
    int number;
    std::string choice;
    std::vector<Atom> asymmetric;        // the file's sites
    std::vector<Atom> (*by_hand)();      // the special and general positions written out
    std::size_t atoms;                   // the whole cell
};

const std::vector<Group> GROUPS{
    {"p212121-general.cif", 19, "", {{"Zn", {0.11, 0.23, 0.37}}}, p212121_by_hand, 4},
    {"p6122-sites.cif", 178, "",
     {{"Si", {0.12, 0.31, 0.08}}, {"O", {0.27, 0, 0}}, {"Ge", {0.41, 0.82, 0.25}}}, p6122_by_hand, 24},
    {"fd-3m-origin1.cif", 227, "1",
     {{"Si", {0, 0, 0}}, {"O", {0.32, 0.32, 0.32}}, {"C", {0.02, 0.09, 0.21}}}, nullptr, 8 + 32 + 192},
};

std::vector<Atom> only(const std::vector<Atom>& atoms, const std::vector<std::string>& elements) {
    std::vector<Atom> out;
    for (const Atom& a : atoms)
        if (std::find(elements.begin(), elements.end(), a.element) != elements.end()) out.push_back(a);
    return out;
}

TEST(CifSymmetry, SpecialAndGeneralPositionsAsTheTablesWriteThem) {
    for (const Group& g : GROUPS) {
        SCOPED_TRACE(g.file);
        const std::vector<Atom> got = read_atoms(g.file);
        EXPECT_EQ(got.size(), g.atoms);
        if (g.by_hand) {
            EXPECT_TRUE(same_atoms(got, distinct(g.by_hand())));
        } else {
            // 192i is left to spglib below; 8a and 32e by hand here.
            EXPECT_TRUE(same_atoms(only(got, {"Si", "O"}), distinct(fd3m1_by_hand())));
        }
    }
}

TEST(CifSymmetry, CellMatchesSpglibOperationsOfTheSameSetting) {
    for (const Group& g : GROUPS) {
        SCOPED_TRACE(g.file);
        const int hall = hall_of(g.number, g.choice);
        ASSERT_GT(hall, 0);
        const std::vector<Atom> want = spglib_orbits(hall, g.asymmetric);
        EXPECT_EQ(want.size(), g.atoms);
        EXPECT_TRUE(same_atoms(read_atoms(g.file), want));
    }
}

}  // namespace
}  // namespace kreno::tools
