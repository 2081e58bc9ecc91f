// kreno-deck on the structure files people have: one small file per case
// (tests/crystal/structures), each with the deck it must give (composition,
// cell volume per atom against the lattice constants by hand, the path's
// lattice) or the refusal it must give, and what standard error must say.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "apps/apps.h"
#include "crystal/deckfile.h"
#include "crystal/structure.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

const std::string FILES = KRENO_TEST_DATA "/crystal/structures/";

struct DeckRun {
    int status = -1;
    std::string err;
    fs::path deck;
};

// kreno-deck on `text` saved as `name` in a scratch folder.
DeckRun deck_of(const std::string& name, const std::string& text, const std::vector<std::string>& options) {
    const fs::path dir = scratch("files-" + name);
    spit(dir / name, text);
    DeckRun r;
    r.deck = dir / "kreno.dat";
    std::vector<std::string> args{(dir / name).string(), "-o", r.deck.string(), "--total", "30"};
    args.insert(args.end(), options.begin(), options.end());
    std::ostringstream out, err;
    r.status = deck_main(args, out, err);
    r.err = err.str();
    return r;
}

Vec3 col(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }
Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double dot(const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string formula;  // the deck's composition; empty: refused
    double per_atom = 0;  // Å³ per atom; Å² for a layer (lattice ending in 2D), Å for a chain
    std::string lattice;
    int electrons = -1;            // checked when not -1
    std::vector<std::string> said{};      // on standard error
    std::vector<std::string> not_said{};  // never on standard error
};

const double S3 = std::sqrt(3.0);

TEST(StructureFiles, EachCaseGivesItsDeckOrItsRefusal) {
    const std::vector<Case> cases{
        // VASP 4: symbols from the first line, else --elements.
        {"nacl-vasp4.vasp", {}, "Na Cl", std::pow(5.64, 3) / 8, "FCC", 8,
         {"nacl-vasp4.vasp:1: no element line above the atom counts", "Na4 Cl4 (conventional) -> Na Cl (primitive FCC)"}},
        {"nacl-vasp4-comment.vasp", {}, "", 0, "", -1,
         {"nacl-vasp4-comment.vasp:6: the atom counts have no element symbols above them",
          "\"rock salt, conventional cell\"", "--elements \"Na Cl\""}},
        {"nacl-vasp4-comment.vasp", {"--elements", "Na Cl"}, "Na Cl", std::pow(5.64, 3) / 8, "FCC", 8, {}},
        {"nacl-vasp4-comment.vasp", {"--elements", "Na"}, "", 0, "", -1,
         {":6: 2 atom counts (the VASP 4 layout, no element line) but 1 element in --elements \"Na\""}},
        {"zno.vasp", {"--elements", "Zn S"}, "", 0, "", -1, {"zno.vasp:6: the file names its elements"}},
        // Zn counts the electrons of its s and p shells: 2 + 6 per ZnO.
        {"zno.vasp", {}, "Zn2 O2", S3 / 2 * 3.25 * 3.25 * 5.207 / 4, "HEX", 16, {}},
        {"hf.vasp", {}, "", 0, "", -1, {"hf.vasp:6: element Hf is not in the parameter table"}},
        // CIF labels and type symbols.
        {"mno-labels.cif", {}, "Mn O", std::pow(4.445, 3) / 8, "FCC", 13, {}},
        {"cao-watow.cif", {}, "", 0, "", -1,
         {"cao-watow.cif:17: the site \"WatOW\" does not say which element it is", "--label WatOW=SYMBOL"},
         {"element W"}},
        {"cao-watow.cif", {"--label", "WatOW=O"}, "Ca O", std::pow(4.81, 3) / 8, "FCC", 8, {}},
        {"cao-types.cif", {}, "Ca O", std::pow(4.81, 3) / 8, "FCC", 8, {}},
        {"brucite-hoh.cif", {}, "", 0, "", -1,
         {"brucite-hoh.cif:18: the site \"HOh1\" does not say which element it is", "--label HOh1=H"},
         {"element Ho"}},
        {"brucite-hoh.cif", {"--label", "HOh1=H"}, "Mg O2 H2", S3 / 2 * 3.142 * 3.142 * 4.766 / 5, "HEX", 16, {}},
        {"mno-labels.cif", {"--label", "Mn2=Fe"}, "", 0, "", -1,
         {"--label Mn2=Fe: no site of the file has the label or type symbol Mn2"}},
        // The formula sum.
        {"cao-formula.cif", {}, "", 0, "", -1,
         {"cao-formula.cif:3: the sites make Ca4 O4 (Ca O), not the file's _chemical_formula_sum 'Ca O H2'",
          "--ignore-formula"}},
        {"cao-formula.cif", {"--ignore-formula"}, "Ca O", std::pow(4.81, 3) / 8, "FCC", 8, {}},
        // Symmetry from a Hall symbol, or an H-M symbol with its origin note.
        {"diamond-hall.cif", {}, "C2", std::pow(3.567, 3) / 8, "FCC", 8, {}},
        {"diamond-origin.cif", {}, "C2", std::pow(3.567, 3) / 8, "FCC", 8, {}},
        // Partial occupancy.
        {"bi2te2se.cif", {}, "", 0, "", -1,
         {"bi2te2se.cif:18: a deck holds whole atoms",
          "Te1 0.66667 + Se1 0.33333 (line 18), Te2 0.66667 + Se2 0.33333 (line 20)", "--occupancy majority"}},
        {"bi2te2se.cif", {"--occupancy", "majority"}, "Bi2 Te3", S3 / 2 * 4.28 * 4.28 * 29.86 / 15, "RHL1",
         2 * 5 + 3 * 6,
         {"bi2te2se.cif:18: site Te1 + Se1 (Te 0.66667, Se 0.33333): Te kept (--occupancy majority)",
          "bi2te2se.cif:20: site Te2 + Se2"}},
        {"nacl-vacancy.cif", {}, "", 0, "", -1, {"nacl-vacancy.cif:16: ", "Na1 0.9 (line 16)", "vacancy"}},
        {"nacl-vacancy.cif", {"--occupancy", "majority"}, "", 0, "", -1, {"Na1 0.9 (line 16)", "no option fills"}},
        // The primitive cell by default; the file's with --keep-cell.
        {"cu-conventional.vasp", {}, "Cu", std::pow(3.615, 3) / 4, "FCC", 11,
         {"cu-conventional.vasp: Cu4 (conventional) -> Cu (primitive FCC); --keep-cell keeps the file's cell"}},
        {"cu-conventional.vasp", {"--keep-cell"}, "Cu4", std::pow(3.615, 3) / 4, "FCC", 44, {}, {"primitive"}},
        {"k-bcc.vasp", {}, "K", std::pow(5.23, 3) / 2, "BCC", 1, {}, {"warning"}},
        // A layer found by its vacuum, or kept 3D.
        {"mos2-slab.vasp", {}, "Mo S2", S3 / 2 * 3.16 * 3.16 / 3, "HEX2D", 18,
         {"mos2-slab.vasp: no overlap reaches across c (a gap of 16.8 Å", "a layer in the plane of a and b (--bulk keeps the file's 3D cell)"}},
        {"mos2-slab.vasp", {"--bulk"}, "Mo S2", S3 / 2 * 3.16 * 3.16 * 20 / 3, "HEX", 18, {}, {"layer"}},
        {"graphene.xyz", {}, "C2", S3 / 2 * 2.46 * 2.46 / 2, "HEX2D", 8, {}},
        // Supercells of a layer and of a chain come back to their own cells.
        {"graphene-2x2.xyz", {}, "C2", S3 / 2 * 2.46 * 2.46 / 2, "HEX2D", 8,
         {"graphene-2x2.xyz: C8 (the file's cell) -> C2 (primitive HEX2D)"}},
        {"chain-box.vasp", {}, "C2", 2.46 / 2, "CHAIN", 8,
         {"chain-box.vasp: no overlap reaches across b and c (gaps of 7.3 Å across b, 8.0 Å across c",
          "a chain along a", "C4 (the file's cell) -> C2 (primitive CHAIN)"}},
        // Two lattice vectors nearly one: every atom on its own image
        // (the symmetry search crashed on it).
        {"si-flat-cell.vasp", {}, "", 0, "", -1,
         {"si-flat-cell.vasp: the lattice vectors make a translation b - c only 0.0003 Å long"}},
        // Atoms no neighbour comes near.
        {"co-apart.vasp", {}, "Co", std::pow(4.2, 3), "CUB", 9,
         {"co-apart.vasp:6: warning: Co has no neighbour near it: the nearest, Co, is 4.20 Å away, where a bond "
          "would be about 2.52 Å"}},
    };
    for (const Case& c : cases) {
        std::string what = c.file;
        for (const std::string& o : c.options) what += " " + o;
        SCOPED_TRACE(what);
        const DeckRun r = deck_of(c.file, slurp(FILES + c.file), c.options);
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        for (const std::string& s : c.not_said) EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
        if (c.formula.empty()) {
            EXPECT_EQ(r.status, TOOL_BAD_INPUT) << r.err;
            EXPECT_FALSE(fs::exists(r.deck));
            continue;
        }
        ASSERT_EQ(r.status, TOOL_OK) << r.err;
        EXPECT_NE(r.err.find(": " + c.formula + ", lattice " + c.lattice + ", "), std::string::npos) << r.err;
        const Deck d = read_deck(r.deck.string());
        const DeckJob& j = d.jobs.at(0);
        const Mat3 m = cell_matrix(j.trm);
        const Vec3 ab = cross(col(m, 0), col(m, 1));
        const double measure = c.lattice == "CHAIN"       ? std::sqrt(dot(col(m, 0), col(m, 0)))
                               : c.lattice.ends_with("2D") ? std::sqrt(dot(ab, ab))
                                                           : std::abs(dot(col(m, 2), ab));
        EXPECT_NEAR(measure / static_cast<double>(j.atoms.size()), c.per_atom, 2e-4 * c.per_atom);
        if (c.electrons >= 0) {
            double total = 0;
            for (double o : j.occ) total += o;
            EXPECT_EQ(total, c.electrons);
        }
        // The title card says what the options changed.
        const bool majority = std::find(c.options.begin(), c.options.end(), "majority") != c.options.end();
        EXPECT_EQ(d.lines.at(0).find("(majority occupancy)") != std::string::npos, majority) << d.lines[0];
    }
}

// The shortest translation against a search over every combination of
// the basis vectors with coefficients up to 12 (fcc, a/sqrt 2, and a
// triclinic cell) or a known one hidden in a flat cell, each lattice in
// bases skewed by whole-number matrices of determinant 1.
TEST(StructureFiles, ShortestTranslationAgainstASearch) {
    auto product = [](const Mat3& x, const Mat3& y) {
        Mat3 z{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) z[i][j] += x[i][k] * y[k][j];
        return z;
    };
    auto searched = [](const Mat3& m) {
        double best = 1e300;
        for (int p = -12; p <= 12; ++p)
            for (int q = -12; q <= 12; ++q)
                for (int r = -12; r <= 12; ++r) {
                    if (!p && !q && !r) continue;
                    const Vec3 t = cartesian(m, {double(p), double(q), double(r)});
                    best = std::min(best, std::sqrt(dot(t, t)));
                }
        return best;
    };
    const double a = 5.43;
    const Mat3 fcc{Vec3{0, a / 2, a / 2}, Vec3{a / 2, 0, a / 2}, Vec3{a / 2, a / 2, 0}};
    const Mat3 tri{Vec3{4.1, 0.7, -1.3}, Vec3{0.2, 5.3, 0.9}, Vec3{0.4, -0.6, 7.2}};
    // Columns (3, 0, 0), (3, 0.2, 0), (0, 4, 1e-4): every translation has
    // z a whole multiple of 1e-4, those with z = 0 are at least 0.2
    // long, so the shortest is (0, 0, 1e-4) = c - 20 (b - a), beyond the
    // search.
    const Mat3 hidden{Vec3{3.0, 3.0, 0.0}, Vec3{0.0, 0.2, 4.0}, Vec3{0.0, 0.0, 0.0001}};
    const std::vector<Mat3> skews{
        {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}},
        {Vec3{1, 3, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}},
        {Vec3{2, 1, 1}, Vec3{1, 1, 0}, Vec3{3, 2, 2}},   // det 1
        {Vec3{1, -4, 2}, Vec3{0, 1, -3}, Vec3{0, 0, 1}},
        {Vec3{5, 2, 0}, Vec3{2, 1, 0}, Vec3{-3, 4, 1}},  // det 1
    };
    const std::vector<std::pair<Mat3, double>> lattices{{fcc, 0}, {tri, 0}, {hidden, 1e-4}};  // 0: searched
    for (const auto& [base, known] : lattices)
        for (const Mat3& u : skews) {
            const Mat3 m = product(base, u);
            const Translation t = shortest_translation(m);
            EXPECT_NEAR(t.length, known > 0 ? known : searched(m), 1e-9);
            const Vec3 v = cartesian(m, t.n);
            EXPECT_NEAR(std::sqrt(dot(v, v)), t.length, 1e-9);
        }
    EXPECT_NEAR(shortest_translation(fcc).length, a / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(translation_text({2, -1, 1}), "2a - b + c");
    EXPECT_EQ(translation_text({0, 1, -1}), "b - c");
    EXPECT_EQ(translation_text({-1, 0, 0}), "-a");
}

// pbc flags in every spelling writers use, the key in any case.
TEST(StructureFiles, ExtendedXyzPbcSpellings) {
    const std::string text = slurp(FILES + "graphene.xyz");
    const std::string flags = "pbc=\"T T F\"";
    ASSERT_NE(text.find(flags), std::string::npos);
    for (const std::string spelling : {"pbc=\"T T F\"", "pbc=\"1 1 0\"", "PBC=\"True True False\"", "Pbc=\"t t f\"",
                                       "pbc=\"TRUE,TRUE,false\"", "pbc=\"[True, True, False]\"", "pbc=\"1 1 1\""}) {
        SCOPED_TRACE(spelling);
        std::string t = text;
        t.replace(t.find(flags), flags.size(), spelling);
        const DeckRun r = deck_of("graphene.xyz", t, {});
        ASSERT_EQ(r.status, TOOL_OK) << r.err;
        EXPECT_NE(r.err.find(": C2, lattice HEX2D, "), std::string::npos) << r.err;
        // With all three periodic, the 15 Å cell along c is found empty.
        EXPECT_EQ(r.err.find("no overlap reaches across c") != std::string::npos, spelling == "pbc=\"1 1 1\"")
            << r.err;
    }
    std::string t = text;
    t.replace(t.find(flags), flags.size(), "pbc=\"T T X\"");
    const DeckRun r = deck_of("graphene.xyz", t, {});
    EXPECT_EQ(r.status, TOOL_BAD_INPUT);
    EXPECT_NE(r.err.find("graphene.xyz:2: pbc: \"X\" is none of T, F, True, False, 1, 0"), std::string::npos) << r.err;
}

// Which symmetry a CIF's cell is built from: the operations, else the Hall
// symbol, else the H-M symbol with its setting. Diamond: C at 8a, (0 0 0)
// in origin choice 1 and (1/8 1/8 1/8) in origin choice 2; the wrong origin
// puts 16 atoms in the cell, the primitive cell then holding C4.
TEST(StructureFiles, CifSymmetryFromOperationsHallOrSymbol) {
    const std::string base = slurp(FILES + "diamond-origin.cif");
    const std::string symbol_line = "_symmetry_space_group_name_H-M 'F d -3 m {origin @ centre (-3m)}'";
    const std::string site_line = "C1 0.125 0.125 0.125";
    ASSERT_NE(base.find(symbol_line), std::string::npos);
    ASSERT_NE(base.find(site_line), std::string::npos);
    struct Row {
        std::string symmetry, x, formula, said;
    };
    const std::string choice2 = "_symmetry_space_group_name_H-M 'F d -3 m :2'";
    const std::vector<Row> rows{
        {choice2, "0.125", "C2", ""},
        {"_symmetry_space_group_name_H-M 'F d -3 m Z'", "0.125", "C2", ""},
        {"_space_group_name_H-M_alt 'F d -3 m S'", "0", "C2", ""},
        {"_symmetry_space_group_name_H-M 'F d -3 m :1'", "0", "C2", ""},
        {"_symmetry_space_group_name_H-M 'F d -3 m'", "0", "C2", ""},
        {"_symmetry_space_group_name_H-M Fd3m", "0", "C2", ""},
        // No choice named: 1/8 apart in either, and nothing to tell.
        {"_symmetry_space_group_name_H-M 'F d -3 m'", "0.125", "C4",
         "warning: space group 'F d -3 m' names no origin choice, and the atoms lie apart in either; read in "
         "origin choice 1"},
        // ... unless Z tells.
        {"_symmetry_space_group_name_H-M 'F d -3 m'\n_cell_formula_units_Z 8", "0.125", "C2",
         "names no origin choice; the coordinates are read in origin choice 2"},
        // The S of a group with one origin is only a mark.
        {"_symmetry_space_group_name_H-M 'P m -3 m S'", "0", "C", ""},
        // Hall before H-M, operations before both.
        {"_symmetry_space_group_name_Hall '-F 4vw 2vw 3'\n_symmetry_space_group_name_H-M 'F d -3 m :1'", "0.125",
         "C2", ""},
        {"_symmetry_space_group_name_Hall '-F 4vw 2vw 3'\nloop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'", "0.125", "C",
         ""},
        // An unknown Hall symbol gives way to the H-M symbol, said.
        {"_symmetry_space_group_name_Hall '-F 9zz'\n" + choice2, "0.125", "C2", "Hall symbol '-F 9zz' (line"},
        {"_symmetry_space_group_name_H-M 'F d -3 m :3'", "0.125", "", "the table has no setting \"3\" of F d -3 m"},
        {"_symmetry_space_group_name_H-M 'Q 9'", "0.125", "", "space group 'Q 9' (line 4) is not known"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symmetry + " x=" + row.x);
        std::string t = base;
        t.replace(t.find(symbol_line), symbol_line.size(), row.symmetry);
        t.replace(t.find(site_line), site_line.size(), "C1 " + row.x + " " + row.x + " " + row.x);
        const DeckRun r = deck_of("c.cif", t, {});
        if (!row.said.empty()) {
            EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
        }
        if (row.formula.empty()) {
            EXPECT_EQ(r.status, TOOL_BAD_INPUT) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, TOOL_OK) << r.err;
        EXPECT_NE(r.err.find(": " + row.formula + ", lattice "), std::string::npos) << r.err;
    }
}

// A file of the sites of one element only, 3.98 Å apart, as one that lists
// the Co sites of a compound and nothing else: said, with the deck made.
TEST(StructureFiles, LonelyAtomsOfAPartialFileAreNamed) {
    const std::string cif = R"(data_co
_chemical_formula_sum Co
_cell_length_a 5.6337
_cell_length_b 5.6337
_cell_length_c 5.6337
_cell_angle_alpha 90
_cell_angle_beta 90
_cell_angle_gamma 90
loop_
_atom_site_type_symbol
_atom_site_label
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
Co CO1 0.0 0.0 0.0
Co CO2 0.5 0.5 0.0
Co CO3 0.0 0.5 0.5
Co CO4 0.5 0.0 0.5
)";
    const DeckRun r = deck_of("co.cif", cif, {});
    ASSERT_EQ(r.status, TOOL_OK) << r.err;
    EXPECT_NE(r.err.find("co.cif:15: warning: Co (site CO1) has no neighbour near it: the nearest, Co, is 3.98 Å"),
              std::string::npos)
        << r.err;
    // One word per site of the file, not per atom of the cell.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

}  // namespace
}  // namespace kreno::tools
