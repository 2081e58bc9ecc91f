// Crystals whose overlaps reach far beyond 12 bohr, from structure file to
// bands and zone averages as a user runs them: kreno-deck writes the
// converged lattice sum, kreno and kreno-dos run to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace testing;

// Every energy of en1.dat (fields of 10 columns after the three of k).
std::vector<double> energies(const std::string& en1) {
    std::vector<double> e;
    std::istringstream in(en1);
    std::string line;
    while (std::getline(in, line))
        for (std::size_t at = 30; at + 10 <= line.size(); at += 10) e.push_back(std::stod(line.substr(at, 10)));
    return e;
}

std::string fcc(const char* a, const char* b, double lattice) {
    char text[512];
    const double h = lattice / 2;
    std::snprintf(text, sizeof text,
                  "%s%s rock salt\n1.0\n0 %.4f %.4f\n%.4f 0 %.4f\n%.4f %.4f 0\n%s %s\n1 1\nDirect\n0 0 0\n0.5 0.5 0.5\n", a,
                  b, h, h, h, h, h, h, a, b);
    return text;
}

const std::string AL = "Al\n1.0\n0 2.025 2.025\n2.025 0 2.025\n2.025 2.025 0\nAl\n1\nDirect\n0 0 0\n";
const std::string MGB2 =
    "MgB2\n1.0\n3.086 0 0\n-1.543 2.672554 0\n0 0 3.524\nMg B\n1 2\nDirect\n0 0 0\n0.3333333 0.6666667 0.5\n"
    "0.6666667 0.3333333 0.5\n";
// Rutile, P4_2/mnm: Ti at 2a, O at 4f with x = 0.3048.
const std::string RUTILE =
    "rutile\n1.0\n4.5937 0 0\n0 4.5937 0\n0 0 2.9587\nTi O\n2 4\nDirect\n0 0 0\n0.5 0.5 0.5\n0.3048 0.3048 0\n"
    "0.6952 0.6952 0\n0.8048 0.1952 0.5\n0.1952 0.8048 0.5\n";
// Anatase, I4_1/amd, in its body-centred conventional cell: Ti at 4a and O
// at 8e with z = 0.2081.
const std::string ANATASE =
    "anatase\n1.0\n3.785 0 0\n0 3.785 0\n0 0 9.514\nTi O\n4 8\nDirect\n0 0 0\n0.5 0.5 0.5\n0 0.5 0.25\n0.5 0 0.75\n"
    "0 0 0.2081\n0 0 0.7919\n0.5 0.5 0.7081\n0.5 0.5 0.2919\n0 0.5 0.4581\n0 0.5 0.0419\n0.5 0 0.9581\n"
    "0.5 0 0.5419\n";

TEST(ConvergedCrystals, RunFromStructureFileToZoneAverages) {
    struct Case {
        const char* name;
        std::string text;
        bool below_500;  // every band below 500 eV
    };
    const Case cases[] = {
        {"nacl.vasp", fcc("Na", "Cl", 5.69), true}, {"mgo.vasp", fcc("Mg", "O", 4.21), true},
        {"al.vasp", AL, true},                      {"mgb2.vasp", MGB2, true},
        // Ti 4p with O 2s/2p make a nearly dependent basis in the oxides
        // (smallest eigenvalue of S(k) about 1.5e-3 in rutile, 6e-3 in
        // anatase): their top bands lie at (K − 1)|H|/λ, 2.7 keV and 0.7 keV,
        // the same with any tolerance, and come with the warning.
        {"rutile.vasp", RUTILE, false},          {"anatase.vasp", ANATASE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch(std::string("converged-") + c.name);
        spit(dir / c.name, c.text);
        ASSERT_EQ(shell("'" KRENO_DECK "' " + quoted(dir / c.name) + " --total 20 -o " + quoted(dir / "kreno.dat") +
                        " 2> " + quoted(dir / "deck.err")),
                  0)
            << slurp(dir / "deck.err");
        EXPECT_NE(slurp(dir / "kreno.dat").find("\n  99.0   2.0\n"), std::string::npos);
        ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' 2> kreno.err"), 0) << slurp(dir / "kreno.err");
        const std::string out = slurp(dir / "kreno.out");
        EXPECT_NE(out.find("LATTICE SUM CONVERGED TO OVERLAPS OF 1.0E-08"), std::string::npos);
        const std::vector<double> e = energies(slurp(dir / "en1.dat"));
        ASSERT_FALSE(e.empty());
        const double top = *std::max_element(e.begin(), e.end());
        if (c.below_500) {
            EXPECT_LT(top, 500.0);
        }
        // No band above 1 keV without a word.
        if (top > 1000.0) {
            EXPECT_NE(slurp(dir / "kreno.err").find("nearly linearly dependent"), std::string::npos);
        }
        ASSERT_EQ(shell("'" KRENO_DOS "' --deck " + quoted(dir / "kreno.dat") + " --mesh 4 4 4 -o " +
                        quoted(dir / "zone") + " > /dev/null 2> " + quoted(dir / "dos.err")),
                  0)
            << slurp(dir / "dos.err");
        EXPECT_EQ(slurp(dir / "dos.err").find("not positive definite"), std::string::npos);
    }
}

// A layer made with --vacuum: the vacuum is wider than the converged sum
// reaches (C 2p–2p: 18 bohr), so no unit crosses it; with the 12-bohr
// cut-off in mind it was 7.4 Å and 27 units coupled the layer to its images.
TEST(ConvergedCrystals, VacuumOfALayerIsWiderThanTheSumReaches) {
    const fs::path dir = scratch("converged-layer");
    spit(dir / "g.vasp", "graphene\n1.0\n2.46 0 0\n-1.23 2.130422 0\n0 0 3.35\nC\n2\nDirect\n0.333333 0.666667 0\n"
                         "0.666667 0.333333 0\n");
    ASSERT_EQ(shell("'" KRENO_DECK "' " + quoted(dir / "g.vasp") + " --vacuum c --total 10 -o " + quoted(dir / "kreno.dat") +
                    " 2> /dev/null"),
              0);
    ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' 2> /dev/null"), 0);
    // The third row of every unit block ends with its translation along c.
    std::istringstream out(slurp(dir / "kreno.out"));
    std::string line;
    int units = 0;
    while (std::getline(out, line))
        if (line.find("TH UNIT") != std::string::npos) {
            std::string row;
            for (int r = 0; r < 3; ++r) std::getline(out, row);
            const auto open = row.rfind('('), close = row.rfind(')');
            ASSERT_NE(open, std::string::npos) << row;
            EXPECT_EQ(std::stod(row.substr(open + 1, close - open - 1)), 0.0) << row;
            ++units;
        }
    EXPECT_GT(units, 20);
}

// With the 12-bohr sum NaCl's overlap matrix is not positive definite: both
// programs say where and name the shells that still overlap at the cut-off.
TEST(ConvergedCrystals, TwelveBohrSumNamesTheShellsLeftOverlapping) {
    const fs::path dir = scratch("converged-nacl-12");
    spit(dir / "nacl.vasp", fcc("Na", "Cl", 5.69));
    ASSERT_EQ(shell("'" KRENO_DECK "' " + quoted(dir / "nacl.vasp") + " --cutoff-12 --total 20 -o " +
                    quoted(dir / "kreno.dat") + " 2> /dev/null"),
              0);
    EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' 2> kreno.err"), 3);
    EXPECT_EQ(shell("'" KRENO_DOS "' --deck " + quoted(dir / "kreno.dat") + " --mesh 2 2 2 -o " + quoted(dir / "zone") +
                    " > /dev/null 2> " + quoted(dir / "dos.err")),
              3);
    for (auto [file, where] : {std::pair{"kreno.err", "job 1, k-point 3 (0, 1, 1)"}, std::pair{"dos.err", "k = (1, 0, 0)"}}) {
        const std::string said = slurp(dir / file);
        SCOPED_TRACE(said);
        EXPECT_NE(said.find(where), std::string::npos);
        EXPECT_NE(said.find("the overlap of Na 3p and Na 3p is still 0.2"), std::string::npos);
        EXPECT_NE(said.find("a 2 in columns 7-12 of the card that ends the unit list"), std::string::npos);
    }
}

}  // namespace
}  // namespace kreno::tools
