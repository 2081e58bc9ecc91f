// The primitive cell kreno-deck writes by default and the file's cell it
// keeps with --keep-cell describe one crystal: for fcc copper, the bands of
// the cubic cell are those of the primitive cell folded, and the density of
// states per atom is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "crystal/deckfile.h"
#include "crystal/structure.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

// A deck k component folded into (-1, 1] (a shift by 2 is a reciprocal
// lattice vector of the deck's cell).
double fold(double k) {
    while (k > 1 + 1e-12) k -= 2;
    while (k <= -1 + 1e-12) k += 2;
    return k;
}

std::string card(const Vec3& k) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.5f%10.5f%10.5f\n", k[0], k[1], k[2]);
    return buf;
}

// energy, DOS and integrated columns of a kreno-dos table.
std::vector<std::array<double, 3>> dos_rows(const fs::path& p) {
    std::vector<std::array<double, 3>> rows;
    for (const std::string& line : support::lines(slurp(p))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::array<double, 3> r{};
        in >> r[0] >> r[1] >> r[2];
        rows.push_back(r);
    }
    return rows;
}

TEST(Cells, FccCopperBandsFoldAndDosPerAtomAgree) {
    const fs::path dir = scratch("cells-cu");
    fs::copy_file(KRENO_TEST_DATA "/crystal/structures/cu-conventional.vasp", dir / "cu.vasp");
    // Wave vectors K in units of 2 pi / a along the cube's axes. In the cubic
    // cell (a_i = a e_i) the deck's k_i = K.a_i / pi = 2 K_i. The fcc
    // primitive vectors a/2 (0 1 1), a/2 (1 0 1), a/2 (1 1 0) give k = (Ky +
    // Kz, Kx + Kz, Kx + Ky); any primitive basis of 60 degrees is one of
    // these up to a symmetry of the cube, which leaves the bands alone. The
    // reciprocal lattice of the cube, (h k l), holds that of the fcc lattice
    // (h k l all even or all odd) four times: the cubic cell's bands at K
    // are the primitive cell's at K, K + (1 0 0), K + (0 1 0), K + (0 0 1).
    const std::vector<Vec3> ks{{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0.5}, {1, 0.5, 0}, {0.13, 0.37, 0.21}};
    const std::vector<Vec3> cosets{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::string cubic_cards, primitive_cards;
    for (const Vec3& k : ks) {
        cubic_cards += card({fold(2 * k[0]), fold(2 * k[1]), fold(2 * k[2])});
        for (const Vec3& g : cosets) {
            const Vec3 q{k[0] + g[0], k[1] + g[1], k[2] + g[2]};
            primitive_cards += card({fold(q[1] + q[2]), fold(q[0] + q[2]), fold(q[0] + q[1])});
        }
    }
    for (const char* sub : {"primitive", "cubic"}) fs::create_directories(dir / sub);
    spit(dir / "primitive" / "k.txt", primitive_cards);
    spit(dir / "cubic" / "k.txt", cubic_cards);
    ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_DECK "' cu.vasp --kpoints primitive/k.txt -o " +
                    "primitive/kreno.dat 2> primitive/deck.txt && '" KRENO_DECK "' cu.vasp --keep-cell --kpoints " +
                    "cubic/k.txt -o cubic/kreno.dat 2> cubic/deck.txt"),
              0)
        << slurp(dir / "primitive" / "deck.txt") << slurp(dir / "cubic" / "deck.txt");
    EXPECT_NE(slurp(dir / "primitive" / "deck.txt").find("Cu4 (conventional) -> Cu (primitive FCC)"),
              std::string::npos);
    const Deck primitive = read_deck((dir / "primitive" / "kreno.dat").string());
    const Deck cubic = read_deck((dir / "cubic" / "kreno.dat").string());
    const Cell pc = cell_constants(cell_matrix(primitive.jobs.at(0).trm));
    EXPECT_NEAR(pc.a, 3.615 / std::sqrt(2.0), 1e-5);
    for (double angle : {pc.alpha, pc.beta, pc.gamma}) EXPECT_NEAR(angle, 60, 1e-4);
    ASSERT_EQ(primitive.jobs[0].norb, 9);
    ASSERT_EQ(cubic.jobs.at(0).norb, 36);

    for (const char* sub : {"primitive", "cubic"})
        ASSERT_EQ(shell("cd " + quoted(dir / sub) + " && '" KRENO_BINARY "' > /dev/null 2> kreno.txt"), 0)
            << slurp(dir / sub / "kreno.txt");
    const auto pe = read_energies(slurp(dir / "primitive" / "en1.dat"), "primitive", primitive).at(0);
    const auto ce = read_energies(slurp(dir / "cubic" / "en1.dat"), "cubic", cubic).at(0);
    ASSERT_EQ(pe.size(), 4 * ks.size());
    ASSERT_EQ(ce.size(), ks.size());
    for (std::size_t i = 0; i < ks.size(); ++i) {
        std::vector<double> folded = ce[i].e, unfolded;
        for (std::size_t c = 0; c < 4; ++c) unfolded.insert(unfolded.end(), pe[4 * i + c].e.begin(), pe[4 * i + c].e.end());
        std::sort(folded.begin(), folded.end());
        std::sort(unfolded.begin(), unfolded.end());
        ASSERT_EQ(folded.size(), unfolded.size());
        for (std::size_t b = 0; b < folded.size(); ++b)
            EXPECT_NEAR(folded[b], unfolded[b], 5e-4) << "K " << i << " band " << b + 1;
    }

    // The density of states. The primitive cell's mesh of 8 steps along its
    // reciprocal vectors holds the points 2K (in the units above) with all
    // three components even or all three odd: the cubic cell's mesh of 4,
    // and that mesh shifted by half a step. With Gaussians at the mesh
    // points the DOS of one copper atom is then, at every energy, an eighth
    // of the sum of the two cubic DOS (four atoms each).
    const std::string common = " --method gauss --width 0.3 --window -20 6 --step 0.01 --no-projections";
    ASSERT_EQ(shell("cd " + quoted(dir / "primitive") + " && '" KRENO_DOS "' --mesh 8 8 8 -o fine" + common +
                    " > dos.txt 2>&1"),
              0)
        << slurp(dir / "primitive" / "dos.txt");
    ASSERT_EQ(shell("cd " + quoted(dir / "cubic") + " && '" KRENO_DOS "' --mesh 4 4 4 -o plain" + common +
                    " > dos.txt 2>&1 && '" KRENO_DOS "' --mesh 4 4 4 --shift -o shifted" + common + " >> dos.txt 2>&1"),
              0)
        << slurp(dir / "cubic" / "dos.txt");
    const auto one = dos_rows(dir / "primitive" / "fine.dos");
    const auto plain = dos_rows(dir / "cubic" / "plain.dos");
    const auto shifted = dos_rows(dir / "cubic" / "shifted.dos");
    ASSERT_GT(one.size(), 2000u);
    ASSERT_EQ(plain.size(), one.size());
    ASSERT_EQ(shifted.size(), one.size());
    double peak = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_NEAR(plain[i][0], one[i][0], 1e-9);
        EXPECT_NEAR(one[i][1], (plain[i][1] + shifted[i][1]) / 8, 2e-4) << one[i][0] << " eV";
        EXPECT_NEAR(one[i][2], (plain[i][2] + shifted[i][2]) / 8, 2e-4) << one[i][0] << " eV";
        peak = std::max(peak, one[i][1]);
    }
    EXPECT_GT(peak, 1.0);  // the d band is there
}

}  // namespace
}  // namespace kreno::tools
