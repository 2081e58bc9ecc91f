// kreno-deck: parameters (conversion and normalisation against hand values
// and quadrature), the structure readers, decks that the program's own
// reader takes back unchanged and that kreno runs, and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "apps/apps.h"
#include "common/error.h"
#include "crystal/deckcell.h"
#include "crystal/deckfile.h"
#include "crystal/ehparams.h"
#include "crystal/makedeck.h"
#include "crystal/structure.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

// ------------------------------------------------------------ parameters

const std::string TABLE_HEAD = "symbol\tZ\tvalence_electrons\tn\tl\tH_eV\tzeta1\tc1\tzeta2\tc2\n";

TEST(Parameters, Mo4dPairNormalisedAndConvertedByHand) {
    const ParameterTable t =
        read_parameter_table(TABLE_HEAD + "Mo\t42\t6\t4\td\t-10.500\t4.5400\t0.6097\t1.9000\t0.6097\n", "t.tsv");
    const DeckShell d = deck_shell(t.at("Mo").shells.at(0), "Mo");
    // By hand: S12 = (2 sqrt(4.54 * 1.90) / 6.44)^9 = 0.912114^9 = 0.436958;
    // c1² + c2² + 2 c1 c2 S12 = 2 * 0.6097² * 1.436958 = 1.068333;
    // c = 0.6097 / sqrt(1.068333) = 0.589879. H = -10.5 / 13.6058 = -0.771730 Ry.
    EXPECT_NEAR(slater_overlap(4, 4.54, 1.90), 0.436958, 1e-6);
    EXPECT_NEAR(d.h_ry, -0.771730, 1e-6);
    ASSERT_EQ(d.terms, 2);
    EXPECT_NEAR(d.coef[0], 0.589879, 1e-6);
    EXPECT_NEAR(d.coef[1], 0.589879, 1e-6);
    EXPECT_EQ(d.zeta[0], 4.54);
    EXPECT_EQ(d.zeta[1], 1.90);
}

// The norm of the contracted radial function by quadrature: independent of
// the closed-form overlap used above.
TEST(Parameters, TwoTermFunctionsHaveUnitNormByQuadrature) {
    const ParameterTable t = read_parameter_table(read_file(KRENO_TEST_DATA "/../data/eh-parameters.tsv"), "table");
    int checked = 0;
    for (const auto& [symbol, e] : t)
        for (const TableShell& s : e.shells) {
            if (s.zeta2 == 0 || s.l > 2) continue;
            const DeckShell d = deck_shell(s, symbol);
            auto radial = [&](double r) {
                double f = 0;
                for (int k = 0; k < 2; ++k) {
                    const double z = d.zeta[static_cast<std::size_t>(k)];
                    const double norm = std::pow(2 * z, d.n + 0.5) / std::sqrt(std::tgamma(2 * d.n + 1));
                    f += d.coef[static_cast<std::size_t>(k)] * norm * std::pow(r, d.n - 1) * std::exp(-z * r);
                }
                return r * r * f * f;
            };
            const int steps = 20000;
            const double h = 40.0 / steps;
            double sum = radial(0) + radial(40);
            for (int i = 1; i < steps; ++i) sum += (i % 2 ? 4 : 2) * radial(i * h);
            EXPECT_NEAR(sum * h / 3, 1, 1e-7) << symbol << " " << s.n << "d";
            ++checked;
        }
    EXPECT_GT(checked, 30);
}

TEST(Parameters, TableErrorsNameFileLineAndCause) {
    struct Row {
        std::string line, cause;
    };
    const std::vector<Row> rows{
        {"Si\t14\t4\t3\ts\t-17.3\t1.383\t1.0\t0.0\n", "9 columns where 10"},
        {"Qx\t14\t4\t3\ts\t-17.3\t1.383\t1.0\t0.0\t0.0\n", "\"Qx\" is not an element symbol"},
        {"Si\t15\t4\t3\ts\t-17.3\t1.383\t1.0\t0.0\t0.0\n", "not the atomic number of Si"},
        {"Si\t14\t4\t3\tg\t-17.3\t1.383\t1.0\t0.0\t0.0\n", "is not s, p, d or f"},
        {"Si\t14\t4\t3\ts\tabc\t1.383\t1.0\t0.0\t0.0\n", "H_eV \"abc\" is not a number"},
        {"Si\t14\t4\t3\ts\t-17.3\t1.383\t1.0\t0.0\t0.0\nSi\t14\t5\t3\tp\t-9.2\t1.383\t1.0\t0.0\t0.0\n",
         "t.tsv:3: Si has 5 valence electrons here and 4 at t.tsv:2"},
        {"Si\t14\t4\t3\ts\t-17.3\t1.383\t1.0\t0.0\t0.0\nSi\t14\t4\t3\ts\t-9.2\t1.383\t1.0\t0.0\t0.0\n",
         "t.tsv:3: Si lists this shell twice"},
    };
    for (const Row& r : rows) {
        try {
            read_parameter_table(TABLE_HEAD + r.line, "t.tsv");
            ADD_FAILURE() << r.cause;
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(r.cause), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("t.tsv:"), std::string::npos) << e.what();
        }
    }
}

// ------------------------------------------------------------ structures

const std::string SI_POSCAR = slurp(KRENO_EXAMPLES "/structures/si.vasp");

// Rutile with its sixteen operations written out (P4_2/mnm).
const std::string RUTILE_CIF = R"(data_rutile
_cell_length_a    4.5937(3)
_cell_length_b    4.5937(3)
_cell_length_c    2.9587(2)
_cell_angle_alpha 90
_cell_angle_beta  90
_cell_angle_gamma 90
loop_
_symmetry_equiv_pos_as_xyz
'x, y, z' '-x, -y, z' '-y+1/2, x+1/2, z+1/2' 'y+1/2, -x+1/2, z+1/2'
'-x+1/2, y+1/2, -z+1/2' 'x+1/2, -y+1/2, -z+1/2' 'y, x, -z' '-y, -x, -z'
'-x, -y, -z' 'x, y, -z' 'y+1/2, -x+1/2, -z+1/2' '-y+1/2, x+1/2, -z+1/2'
'x+1/2, -y+1/2, z+1/2' '-x+1/2, y+1/2, z+1/2' '-y, -x, z' 'y, x, z'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
_atom_site_occupancy
Ti1 Ti4+ 0 0 0 1.0
O1 O2- 0.3048(2) 0.3048(2) 0 1.0
)";

// Diamond-structure silicon named by its space group only (origin choice 1).
const std::string SI_CIF = R"(data_si
# the operations come from the symbol
_symmetry_space_group_name_H-M 'F d -3 m'
_cell_length_a 5.431
_cell_length_b 5.431
_cell_length_c 5.431
_cell_angle_alpha 90.0
_cell_angle_beta 90.0
_cell_angle_gamma 90.0
loop_
_atom_site_label
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
Si1 0.0 0.0 0.0
)";

// MoS2 as a layer: the c direction is not periodic.
const std::string MOS2_XYZ = R"(3
Lattice="3.16 0.0 0.0 -1.58 2.736640 0.0 0.0 0.0 20.0" Properties=species:S:1:pos:R:3 pbc="T T F"
Mo 0.000000 1.824427 10.000
S  1.580000 0.912213 11.586
S  1.580000 0.912213  8.414
)";

// The layer in a POSCAR whose cell cuts it: S at z = 0.87 is the image of
// one below Mo; --vacuum c must bring it back.
const std::string MOS2_CUT_POSCAR = R"(MoS2 cut by the cell
1.0
 3.16 0.0 0.0
 -1.58 2.736640 0.0
 0.0 0.0 12.0
Mo S
1 2
Direct
 0.3333333 0.6666667 0.0
 0.6666667 0.3333333 0.13217
 0.6666667 0.3333333 0.86783
)";

// The layer without a c vector, its atoms outside any cell along c.
const std::string MOS2_FLAT_XYZ = R"(3
Lattice="3.16 0.0 0.0 -1.58 2.736640 0.0 0.0 0.0 0.0" pbc="T T F"
Mo 0.000000 1.824427 -0.500
S  1.580000 0.912213  1.086
S  1.580000 0.912213 -2.086
)";

// A planar zigzag chain along a; b and c are marked as vacuum by the caller.
const std::string CHAIN_POSCAR = R"(zigzag carbon chain
1.0
 2.46 0.0 0.0
 0.0 8.0 0.0
 0.0 0.0 8.0
C
2
Cartesian
 0.00 0.00 0.0
 1.23 0.71 0.0
)";

// The same chain in extended XYZ, periodic along a only.
const std::string CHAIN_XYZ = R"(2
Lattice="2.46 0 0 0 8 0 0 0 8" pbc="T F F"
C 0.00 3.00 4.0
C 1.23 3.71 4.0
)";

std::set<std::pair<std::string, std::array<long, 3>>> site_set(const Structure& s) {
    std::set<std::pair<std::string, std::array<long, 3>>> out;
    for (const Site& site : s.sites) {
        std::array<long, 3> k{};
        for (int i = 0; i < 3; ++i) {
            double f = site.frac[i] - std::floor(site.frac[i]);
            k[static_cast<std::size_t>(i)] = std::lround(f * 1e4) % 10000;
        }
        out.insert({site.element, k});
    }
    return out;
}

TEST(Structures, CifOperationsExpandToTheWholeCell) {
    const Structure r = read_cif(RUTILE_CIF, "rutile.cif");
    // By hand: Ti at 2a (0,0,0), (1/2,1/2,1/2); O at 4f (x,x,0), (-x,-x,0),
    // (1/2+x,1/2-x,1/2), (1/2-x,1/2+x,1/2) with x = 0.3048.
    const std::set<std::pair<std::string, std::array<long, 3>>> want{
        {"Ti", {0, 0, 0}},      {"Ti", {5000, 5000, 5000}}, {"O", {3048, 3048, 0}},
        {"O", {6952, 6952, 0}}, {"O", {8048, 1952, 5000}},  {"O", {1952, 8048, 5000}}};
    EXPECT_EQ(site_set(r), want);
    EXPECT_NEAR(cell_constants(r.lattice).c, 2.9587, 1e-12);
    const Structure si = read_cif(SI_CIF, "si.cif");
    EXPECT_EQ(si.sites.size(), 8u);  // 8a of Fd-3m
    EXPECT_EQ(formula(si), "Si8");
}

TEST(Structures, PoscarScaleCartesianAndVolume) {
    const std::string body = "Si\n2\nCartesian\n0 0 0\n0.25 0.25 0.25\n";  // Cartesian, in units of the scale
    const Structure a = read_poscar(SI_POSCAR, "si.vasp");
    // Negative scale: the cell volume, here a³/4 of the fcc cell.
    const Structure b = read_poscar("si\n-40.0257\n0 0.5 0.5\n0.5 0 0.5\n0.5 0.5 0\n" + body, "vol.vasp");
    const Structure c = read_poscar("si\n5.43\n0 0.5 0.5\n0.5 0 0.5\n0.5 0.5 0\n" + body, "cart.vasp");
    for (const Structure* s : {&a, &b, &c}) {
        ASSERT_EQ(s->sites.size(), 2u);
        EXPECT_NEAR(cell_constants(s->lattice).a, 5.43 / std::sqrt(2.0), 1e-4);
        EXPECT_NEAR(cell_constants(s->lattice).alpha, 60, 1e-9);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s->sites[1].frac[i], 0.25, 1e-4);
    }
}

TEST(Structures, BadFilesNameFileLineAndCause) {
    struct Row {
        std::string name, text, cause;
    };
    const std::vector<Row> rows{
        {"cut.vasp", SI_POSCAR.substr(0, SI_POSCAR.find("\n     0.25") + 1),
         "cut.vasp:10: the file ends where atom 2 of 2 is expected"},
        {"old.vasp", "silicon\n1.0\n1 0 0\n0 1 0\n0 0 1\n2\nDirect\n0 0 0\n",
         "old.vasp:6: the atom counts have no element symbols above them"},
        {"xx.vasp", "x\n1.0\n3 0 0\n0 3 0\n0 0 3\nXq\n1\nDirect\n0 0 0\n",
         "xx.vasp:6: \"Xq\" is not the symbol of an element"},
        {"bad.vasp", "x\n1.0\n3 0 0\n0 3 0\n0 0 3\nSi\n1\nDirect\n0 zero 0\n",
         "bad.vasp:9: atom 1 of 1: \"zero\" is not a number"},
        {"nocell.cif",
         "data_x\nloop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nSi 0 0 0\n",
         "nocell.cif:1: data block \"x\" gives no _cell_length_a: the file has no cell"},
        {"elem.cif",
         "data_x\n_cell_length_a 3\n_cell_length_b 3\n_cell_length_c 3\n_cell_angle_alpha 90\n"
         "_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n_atom_site_label\n_atom_site_fract_x\n"
         "_atom_site_fract_y\n_atom_site_fract_z\nQq1 0 0 0\n",
         "elem.cif:13: the site \"Qq1\" does not say which element it is"},
        {"short.cif", "data_x\n_cell_length_a 3\nloop_\n_atom_site_label\n_atom_site_fract_x\nSi 0\n",
         "short.cif:1: data block \"x\" gives no _cell_length_b"},
        {"nolat.xyz", "1\nProperties=species:S:1:pos:R:3\nSi 0 0 0\n", "nolat.xyz:2: no Lattice="},
        {"cut.xyz", "2\nLattice=\"3 0 0 0 3 0 0 0 3\"\nSi 0 0 0\n",
         "cut.xyz:4: the file ends where atom 2 of 2 is expected"},
    };
    for (const Row& r : rows) {
        const fs::path dir = scratch("bad-" + r.name);
        spit(dir / r.name, r.text);
        std::ostringstream out, err;
        EXPECT_EQ(deck_main({(dir / r.name).string()}, out, err), TOOL_BAD_INPUT) << r.name;
        EXPECT_NE(err.str().find(r.cause), std::string::npos) << err.str();
        EXPECT_TRUE(out.str().empty());
    }
}

// ------------------------------------------------------------ decks

// Shortest distance between atoms i and j over translations along the
// periodic directions.
double distance(const Mat3& lattice, std::array<bool, 3> periodic, const Vec3& fi, const Vec3& fj) {
    double best = 1e300;
    for (int t0 = -2; t0 <= 2; ++t0)
        for (int t1 = -2; t1 <= 2; ++t1)
            for (int t2 = -2; t2 <= 2; ++t2) {
                const int t[3] = {t0, t1, t2};
                bool ok = true;
                for (int k = 0; k < 3; ++k) ok &= periodic[static_cast<std::size_t>(k)] || t[k] == 0;
                if (!ok) continue;
                const Vec3 r = cartesian(lattice, {fj[0] + t0 - fi[0], fj[1] + t1 - fi[1], fj[2] + t2 - fi[2]});
                best = std::min(best, std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
            }
    return best;
}

// The `count` shortest distances from atom i to the atoms and their images.
std::vector<double> neighbour_distances(const Mat3& lattice, std::array<bool, 3> periodic,
                                        const std::vector<Vec3>& frac, std::size_t i, std::size_t count) {
    std::vector<double> d;
    for (const Vec3& g : frac)
        for (int t0 = -2; t0 <= 2; ++t0)
            for (int t1 = -2; t1 <= 2; ++t1)
                for (int t2 = -2; t2 <= 2; ++t2) {
                    const int t[3] = {t0, t1, t2};
                    bool ok = true;
                    for (int k = 0; k < 3; ++k) ok &= periodic[static_cast<std::size_t>(k)] || t[k] == 0;
                    const Vec3 r =
                        cartesian(lattice, {g[0] + t0 - frac[i][0], g[1] + t1 - frac[i][1], g[2] + t2 - frac[i][2]});
                    const double x = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
                    if (ok && x > 1e-6) d.push_back(x);
                }
    std::sort(d.begin(), d.end());
    d.resize(std::min(d.size(), count));
    return d;
}

struct RoundTrip {
    std::string name, text;
    std::vector<std::string> options;
    std::string lattice;  // the path's lattice on the standard error line
    int electrons;
};

TEST(Decks, StructuresReadBackUnchangedAndRun) {
    const std::vector<RoundTrip> rows{
        {"si.vasp", SI_POSCAR, {}, "FCC", 8},
        {"si.cif", SI_CIF, {}, "FCC", 8},  // Si8 of the cubic cell -> the primitive Si2
        {"si.cif", SI_CIF, {"--keep-cell"}, "FCC", 32},
        {"rutile.cif", RUTILE_CIF, {}, "TET", 2 * 4 + 4 * 6},
        {"mos2.xyz", MOS2_XYZ, {}, "HEX2D", 6 + 2 * 6},
        {"mos2-flat.xyz", MOS2_FLAT_XYZ, {}, "HEX2D", 6 + 2 * 6},
        {"mos2-cut.vasp", MOS2_CUT_POSCAR, {"--vacuum", "c"}, "HEX2D", 6 + 2 * 6},
        {"chain.vasp", CHAIN_POSCAR, {"--vacuum", "b", "--vacuum", "c"}, "CHAIN", 8},
        {"chain.xyz", CHAIN_XYZ, {}, "CHAIN", 8},
    };
    for (const RoundTrip& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = scratch("trip-" + r.name);
        spit(dir / r.name, r.text);
        std::vector<std::string> args{(dir / r.name).string(), "-o", (dir / "kreno.dat").string(), "--total", "30"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        std::ostringstream out, err;
        ASSERT_EQ(deck_main(args, out, err), TOOL_OK) << err.str();
        EXPECT_NE(err.str().find("lattice " + r.lattice + ","), std::string::npos) << err.str();

        Structure s = read_structure((dir / r.name).string());
        // Distances in the file: its images count along every direction it
        // repeats, the vacuum ones included (a layer cut by the cell edge).
        const std::array<bool, 3> images = s.periodic;
        std::array<bool, 3> file_periodic = s.periodic;
        for (std::size_t i = 0; i + 1 < r.options.size(); ++i)
            if (r.options[i] == "--vacuum") file_periodic[static_cast<std::size_t>(r.options[i + 1][0] - 'a')] = false;
        s.periodic = file_periodic;
        const bool keep = std::find(r.options.begin(), r.options.end(), "--keep-cell") != r.options.end();
        Reduction reduction;
        const Structure wide = isolate(s, converged_reach(s, parameter_table(std::nullopt)));
        const Structure iso = keep ? wide : primitive_cell(wide, 1e-3, reduction);
        EXPECT_EQ(reduction.reduced, r.name == "si.cif" && !keep);
        const Deck d = read_deck((dir / "kreno.dat").string());
        ASSERT_EQ(d.jobs.size(), 1u);
        const DeckJob& j = d.jobs[0];
        // Cell and positions as written, within the deck's columns.
        // (The reader's degree factor 0.01745328 leaves cos 90° at 1.2e-6.)
        const Cell cc = cell_constants(iso.lattice);
        const std::array<double, 6> want = transfer_matrix(cc);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(j.trm[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)],
                        3e-6 * (cc.a + cc.b + cc.c))
                << i;
        ASSERT_EQ(j.atoms.size(), iso.sites.size());
        for (std::size_t a = 0; a < j.atoms.size(); ++a)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(j.atoms[a][i], iso.sites[a].frac[i], 1e-6);
        // Frame-free check: every interatomic distance of the file, along its
        // periodic directions, is kept by the deck's cell.
        const Mat3 deck_cell = cell_matrix(j.trm);
        std::array<bool, 3> deck_periodic{true, true, true};
        int dims = 0;
        for (bool p : file_periodic) dims += p;
        for (int k = dims; k < 3; ++k) deck_periodic[static_cast<std::size_t>(k)] = false;
        if (j.atoms.size() == s.sites.size()) {
            for (std::size_t a = 0; a < j.atoms.size(); ++a)
                for (std::size_t b = 0; b < j.atoms.size(); ++b)
                    EXPECT_NEAR(distance(deck_cell, deck_periodic, j.atoms[a], j.atoms[b]),
                                distance(s.lattice, images, s.sites[a].frac, s.sites[b].frac), 2e-4);
        } else {
            // A primitive cell: each of its atoms sees the neighbours, out to
            // the third shell, that an atom of the file sees.
            std::vector<Vec3> file_frac;
            for (const Site& site : s.sites) file_frac.push_back(site.frac);
            for (std::size_t a = 0; a < j.atoms.size(); ++a) {
                const std::vector<double> mine = neighbour_distances(deck_cell, deck_periodic, j.atoms, a, 28);
                bool matched = false;
                for (std::size_t k = 0; k < s.sites.size() && !matched; ++k) {
                    const std::vector<double> theirs = neighbour_distances(s.lattice, images, file_frac, k, 28);
                    matched = theirs.size() == mine.size() &&
                              std::equal(mine.begin(), mine.end(), theirs.begin(),
                                         [](double x, double y) { return std::abs(x - y) < 2e-4; });
                }
                EXPECT_TRUE(matched) << "deck atom " << a + 1;
            }
        }
        EXPECT_EQ(j.occ.empty() ? 0.0 : j.occ[0], r.electrons >= 2 ? 2.0 : r.electrons);
        double total = 0;
        for (double o : j.occ) total += o;
        EXPECT_EQ(total, r.electrons);
        EXPECT_FALSE(j.kpoints.empty());
        EXPECT_EQ(j.kpoints.front().label, dims == 1 ? "G" : j.kpoints.front().label);
        // The terminator asks for the converged lattice sum, and every
        // structure runs.
        EXPECT_NE(slurp(dir / "kreno.dat").find("\n" + std::string(UNIT_TERMINATOR) + "\n"), std::string::npos);
        EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' > /dev/null 2> stderr.txt"), 0)
            << slurp(dir / "stderr.txt");
        // Rutile's Ti 4s and 4p (zeta 1.075) still overlap strongly at the
        // 12-bohr cut-off: with every neighbour within it summed, S(k) at Γ
        // has an eigenvalue near -0.1, so the 12-bohr run ends at the
        // overlap check and names the shells and the converged sum.
        if (std::string(r.name) == "rutile.cif") {
            args.push_back("--cutoff-12");
            std::ostringstream out12, err12;
            ASSERT_EQ(deck_main(args, out12, err12), TOOL_OK) << err12.str();
            EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' > /dev/null 2> stderr.txt"), 3);
            const std::string said = slurp(dir / "stderr.txt");
            EXPECT_NE(said.find("is not positive definite"), std::string::npos) << said;
            EXPECT_NE(said.find("the overlap of Ti 4p and Ti 4p is still"), std::string::npos) << said;
            EXPECT_NE(said.find("2 in columns 7-12"), std::string::npos) << said;
        }
    }
}

TEST(Decks, ShellCardsAndTheirZetaCards) {
    const Structure s = read_extended_xyz(MOS2_XYZ, "mos2.xyz");
    ParameterTable t = read_parameter_table(read_file(KRENO_TEST_DATA "/../data/eh-parameters.tsv"), "table");
    const std::string deck = deck_head(isolate(s), t, {});
    // Mo 4d: blank zeta on the shell card, then "(I4,1X,6F10.0)" with the
    // normalised pair (hand values above); S 3s with its own exponent.
    EXPECT_NE(deck.find("\n   4   2              -0.77173\n   2     4.5400  0.589879    1.9000  0.589879\n"),
              std::string::npos)
        << deck;
    EXPECT_NE(deck.find("\n   3   0      2.1220  -1.46996\n"), std::string::npos) << deck;
    EXPECT_NE(deck.find("\nMo     3\n"), std::string::npos);
    // --charge 1 and --plain: 17 electrons, the plain formula.
    const std::string ion = deck_head(isolate(s), t, {1.0, true, false});
    EXPECT_NE(ion.find("\n   0\n 17.0    0\n      1.75       1.0    1\n   1   0   0\n"), std::string::npos) << ion;
    const std::string half = deck_head(isolate(s), t, {0.25, false, true});
    EXPECT_NE(half.find("\n   0\n17.75    0\n      1.75       1.0    0\n   0   0   0\n"), std::string::npos) << half;
}

TEST(Decks, WhatADeckCannotHoldIsRefused) {
    auto poscar = [](const std::string& elements, const std::string& counts, int n) {
        std::string t = "x\n1.0\n40 0 0\n0 40 0\n0 0 40\n" + elements + "\n" + counts + "\nDirect\n";
        for (int i = 0; i < n; ++i) t += std::to_string(0.02 * i) + " 0.1 0.1\n";
        return t;
    };
    struct Row {
        std::string what, text;
        std::vector<std::string> options;
        std::string params, cause;
    };
    const std::vector<Row> rows{
        {"61 atoms", poscar("H", "61", 61), {}, "", "61 atoms in the cell; a deck holds at most 60"},
        {"11 elements",
         poscar("H He Li Be B C N O F Ne Na", "1 1 1 1 1 1 1 1 1 1 1", 11),
         {},
         "",
         "11 elements; a deck holds at most 10 groups"},
        {"207 orbitals", poscar("Mo", "23", 23), {}, "", "207 orbitals in the cell; a deck holds at most 200"},
        {"not in the table", poscar("Ar", "1", 1), {}, "", ":6: element Ar is not in the parameter table"},
        {"f block", poscar("Ce", "1", 1), {}, "", "Ce is an f-block element"},
        {"f shell",
         poscar("Ce", "1", 1),
         {"--parameters"},
         "Ce\t58\t4\t4\tf\t-12.0\t5.0\t1.0\t0.0\t0.0\n",
         "Ce has a 4f shell; a deck holds s, p and d shells only"},
        {"too few orbitals",
         poscar("Hf", "1", 1),
         {"--parameters"},
         "Hf\t72\t4\t6\ts\t-7.0\t1.5\t1.0\t0.0\t0.0\n",
         "Hf has 4 valence electrons in the table for 1 orbital;"},
        {"charge", poscar("H", "1", 1), {"--charge", "2"}, "", "-1 electrons (after --charge) do not fit"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path dir = scratch("refuse");
        spit(dir / "x.vasp", r.text);
        // --bulk: the cell as it stands, however far apart its atoms.
        std::vector<std::string> args{(dir / "x.vasp").string(), "--bulk"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        if (!r.params.empty()) {
            spit(dir / "p.tsv", TABLE_HEAD + r.params);
            args.push_back((dir / "p.tsv").string());
        }
        std::ostringstream out, err;
        EXPECT_EQ(deck_main(args, out, err), TOOL_BAD_INPUT);
        EXPECT_NE(err.str().find(r.cause), std::string::npos) << err.str();
    }
}

TEST(Decks, ParametersFileReplacesAnElement) {
    const fs::path dir = scratch("override");
    spit(dir / "si.vasp", SI_POSCAR);
    spit(dir / "p.tsv", "# own silicon\n" + TABLE_HEAD + "Si\t14\t2\t3\ts\t-13.6058\t1.5\t1.0\t0.0\t0.0\n");
    std::ostringstream out, err;
    ASSERT_EQ(deck_main({(dir / "si.vasp").string(), "--parameters", (dir / "p.tsv").string()}, out, err), TOOL_OK)
        << err.str();
    EXPECT_NE(out.str().find("\nSi     1\n   3   0      1.5000  -1.00000\n   0\n"), std::string::npos) << out.str();
}

TEST(Decks, KpathAutoMatchesTheDeckWriter) {
    // kreno-kpath --path auto on the written deck gives the same cards.
    const fs::path dir = scratch("auto");
    spit(dir / "si.vasp", SI_POSCAR);
    std::ostringstream out, err;
    ASSERT_EQ(deck_main({(dir / "si.vasp").string(), "-o", (dir / "kreno.dat").string(), "--total", "40"}, out, err),
              TOOL_OK);
    std::ostringstream kout, kerr;
    ASSERT_EQ(kpath_main({"--deck", (dir / "kreno.dat").string(), "--path", "auto", "--total", "40"}, kout, kerr),
              TOOL_OK)
        << kerr.str();
    const std::string deck = slurp(dir / "kreno.dat");
    EXPECT_NE(deck.find(kout.str()), std::string::npos) << kout.str();
}

// The README's three commands, with the programs as built.
TEST(Decks, ReadmeRouteFromStructureToPicture) {
    const fs::path dir = scratch("readme-route");
    spit(dir / "si.vasp", SI_POSCAR);
    const std::string cmd = "cd " + quoted(dir) +
                            " && '" KRENO_DECK "' si.vasp > kreno.dat 2> deck.txt && '" KRENO_BINARY
                            "' > /dev/null 2> kreno.txt && '" KRENO_PLOT "' 2> plot.txt";
    ASSERT_EQ(shell(cmd), 0) << slurp(dir / "deck.txt") << slurp(dir / "kreno.txt") << slurp(dir / "plot.txt");
    const std::string svg = slurp(dir / "bands.svg");
    EXPECT_NE(svg.find("\u0393"), std::string::npos);  // Γ drawn from the "G" label
    EXPECT_NE(svg.find(">X<"), std::string::npos);
}

TEST(Decks, KpathAutoFromTheCellAlone) {
    // A body-centred cubic lattice given by its primitive cell: H lies at
    // (0, 0, 1) 2π/a in Cartesian form; with a = 3 the deck's k of any H
    // has |K| = 1/3 per Å.
    std::ostringstream out, err;
    ASSERT_EQ(kpath_main({"--cell", "2.598076", "2.598076", "2.598076", "109.471221", "109.471221", "109.471221",
                          "--path", "auto", "--per-segment", "2"},
                         out, err),
              TOOL_OK)
        << err.str();
    const Mat3 b = reciprocal(
        cell_matrix(transfer_matrix(Cell{2.598076, 2.598076, 2.598076, 109.471221, 109.471221, 109.471221})));
    int seen = 0;
    for (const std::string& line : support::lines(out.str())) {
        if (!line.ends_with(" H")) continue;
        const Vec3 k{std::stod(line.substr(0, 10)), std::stod(line.substr(10, 10)), std::stod(line.substr(20, 10))};
        Vec3 kc{};
        for (int i = 0; i < 3; ++i) kc[i] = (b[i][0] * k[0] + b[i][1] * k[1] + b[i][2] * k[2]) / 2;
        EXPECT_NEAR(std::sqrt(kc[0] * kc[0] + kc[1] * kc[1] + kc[2] * kc[2]), 1.0 / 3, 1e-5) << line;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(Decks, OwnKpointCardsGetTheirEndCard) {
    const fs::path dir = scratch("own-k");
    spit(dir / "si.vasp", SI_POSCAR);
    spit(dir / "k.txt", "       0.0       0.0       0.0 G\n       1.0       0.0       1.0 X\n");
    std::ostringstream out, err;
    ASSERT_EQ(deck_main({(dir / "si.vasp").string(), "--kpoints", (dir / "k.txt").string()}, out, err), TOOL_OK)
        << err.str();
    EXPECT_NE(
        out.str().find(
            "  99.0   2.0\n       0.0       0.0       0.0 G\n       1.0       0.0       1.0 X\n       2.0\n   0\n"),
        std::string::npos)
        << out.str();
    const Deck d = read_deck_text(out.str(), "deck");
    ASSERT_EQ(d.jobs.at(0).kpoints.size(), 2u);
    EXPECT_EQ(d.jobs[0].kpoints[1].label, "X");
}

TEST(Decks, OutputNeverOverwritesTheStructure) {
    const fs::path dir = scratch("same");
    spit(dir / "si.vasp", SI_POSCAR);
    std::ostringstream out, err;
    EXPECT_EQ(deck_main({(dir / "si.vasp").string(), "-o", (dir / "si.vasp").string()}, out, err), TOOL_BAD_INPUT);
    EXPECT_EQ(slurp(dir / "si.vasp"), SI_POSCAR);
}

}  // namespace
}  // namespace kreno::tools
