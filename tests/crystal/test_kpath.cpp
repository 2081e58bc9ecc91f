// k-point paths: Cartesian lengths against hand-computed distances, the
// sharing of points, the cards as the program's deck reader sees them, and
// the kreno-kpath command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "apps/apps.h"
#include "common/error.h"
#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "recordio/record.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;
using std::numbers::pi;

struct DistanceCase {
    const char* name;
    Cell cell;
    Vec3 k1, k2;
    double expected;  // Å⁻¹, from the closed forms below
};

double deg(double d) { return d * pi / 180; }

// Hand-derived lengths |π B Δk|. Cubic a: B = I/a. Hexagonal a, c, γ = 120°:
// |b1| = 2/(√3 a), so ΓM = 2π/(√3 a), ΓK = 4π/(3a) with K = (2/3, 2/3, 0),
// MK = 2π/(3a). Monoclinic (β unique): a1 = (a,0,0), a3 = c(cos β, 0, sin β),
// so b1 = (1, 0, −cot β)/a, b2 = (0, 1/b, 0), b3 = (0, 0, 1/(c sin β)).
const double HA = 2.46, MA = 5, MB = 6, MC = 7, MBETA = deg(110);
const DistanceCase kCases[] = {
    {"cubic GX", {3.75, 0, 0, 0, 0, 0}, {0, 0, 0}, {1, 0, 0}, pi / 3.75},
    {"cubic XM", {3.75, 0, 0, 0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 0.8377580409572781},
    {"cubic MG", {3.75, 0, 0, 0, 0, 0}, {1, 1, 0}, {0, 0, 0}, pi * std::sqrt(2.0) / 3.75},
    {"cubic GR", {3.75, 0, 0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, pi * std::sqrt(3.0) / 3.75},
    {"hexagonal GM", {HA, HA, 10, 90, 90, 120}, {0, 0, 0}, {1, 0, 0}, 2 * pi / (std::sqrt(3.0) * HA)},
    {"hexagonal MK", {HA, HA, 10, 90, 90, 120}, {1, 0, 0}, {2. / 3, 2. / 3, 0}, 2 * pi / (3 * HA)},
    {"hexagonal KG", {HA, HA, 10, 90, 90, 120}, {2. / 3, 2. / 3, 0}, {0, 0, 0}, 4 * pi / (3 * HA)},
    {"hexagonal GA", {HA, HA, 10, 90, 90, 120}, {0, 0, 0}, {0, 0, 1}, pi / 10},
    {"monoclinic GX", {MA, MB, MC, 90, 110, 90}, {0, 0, 0}, {1, 0, 0}, pi / (MA * std::sin(MBETA))},
    {"monoclinic GY", {MA, MB, MC, 90, 110, 90}, {0, 0, 0}, {0, 1, 0}, pi / MB},
    {"monoclinic GZ", {MA, MB, MC, 90, 110, 90}, {0, 0, 0}, {0, 0, 1}, pi / (MC * std::sin(MBETA))},
    {"monoclinic XZ", {MA, MB, MC, 90, 110, 90}, {1, 0, 0}, {0, 0, 1},
     pi / std::sin(MBETA) * std::sqrt(1 / (MA * MA) + 1 / (MC * MC) + 2 * std::cos(MBETA) / (MA * MC))},
    {"monoclinic half", {MA, MB, MC, 90, 110, 90}, {0.5, 0.5, 0}, {0.5, 0.5, 0.5}, pi / (2 * MC * std::sin(MBETA))},
};

TEST(KPath, CartesianLengthsMatchHandComputedDistances) {
    for (const DistanceCase& c : kCases) {
        const Mat3 b = reciprocal(cell_matrix(transfer_matrix(c.cell)));
        EXPECT_NEAR(k_distance(b, c.k1, c.k2), c.expected, 1e-12 * c.expected) << c.name;
    }
}

TEST(KPath, CellFromADeckGivesTheSameLengths) {
    // The deck reader's single-precision cell, via the program's own reader.
    const Deck deck = read_deck_text(
        cubic_job("MONOCLINIC          ", "       5.0       6.0       7.0      90.0     110.0      90.0"), "mono.dat", 1);
    const Mat3 b = reciprocal(cell_matrix(deck.jobs.at(0).trm));
    for (const DistanceCase& c : kCases) {
        if (!std::string(c.name).starts_with("monoclinic")) continue;
        EXPECT_NEAR(k_distance(b, c.k1, c.k2), c.expected, 2e-6 * c.expected) << c.name;
    }
}

TEST(KPath, BadCellsAreRefused) {
    EXPECT_THROW(transfer_matrix({-1, 0, 0, 0, 0, 0}), ToolError);
    EXPECT_THROW(transfer_matrix({3, 3, 3, 90, 90, 180}), ToolError);
    EXPECT_THROW(transfer_matrix({3, 3, 3, 120, 120, 120}), ToolError);  // flat: the three vectors in a plane
}

TEST(KPath, ParsesLabelsFractionsAndJumps) {
    const auto p = parse_path(" X 1 0 0, K 3/4 3/4 0 | U 1 1/4 1/4 ,G 0 0 -0.5");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1].label, "K");
    EXPECT_DOUBLE_EQ(p[1].k[0], 0.75);
    EXPECT_FALSE(p[1].jump);
    EXPECT_TRUE(p[2].jump);
    EXPECT_DOUBLE_EQ(p[2].k[2], 0.25);
    EXPECT_DOUBLE_EQ(p[3].k[2], -0.5);
    for (const char* bad : {"G 0 0 0", "G 0 0 0, X 1 0", "G 0 0 0,, X 1 0 0", "0 0 0, X 1 0 0",
                            "G 0 0 0, X 1.5 0 0", "G 0 0 0, X 1/0 0 0", "G 0 0 0, X a 0 0"})
        EXPECT_THROW(parse_path(bad), ToolError) << bad;
}

TEST(KPath, TotalIsSharedInProportionToLength) {
    // Lengths 1 : 2 share 30 steps exactly as 10 : 20.
    EXPECT_EQ(share_steps({0.5, 1.0}, 30), (std::vector<int>{10, 20}));
    // A very short segment still gets its step.
    EXPECT_EQ(share_steps({1e-3, 1.0}, 5), (std::vector<int>{1, 4}));

    // Graphene Γ–M–K–Γ: lengths √3 : 1 : 2, 60 points.
    const Mat3 b = reciprocal(cell_matrix(transfer_matrix({2.46, 2.46, 10, 90, 90, 120})));
    const auto path = parse_path("G 0 0 0, M 1 0 0, K 2/3 2/3 0, G 0 0 0");
    const auto pts = make_path(path, b, {Spacing::Kind::Total, 60});
    ASSERT_EQ(pts.size(), 60u);
    const double sum = std::sqrt(3.0) + 1 + 2;
    const double share[] = {std::sqrt(3.0) / sum, 1 / sum, 2 / sum};
    std::vector<std::size_t> at;  // indices of the special points
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (!pts[i].label.empty()) at.push_back(i);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_EQ(at.front(), 0u);
    EXPECT_EQ(at.back(), 59u);
    for (int s = 0; s < 3; ++s) EXPECT_LE(std::abs(double(at[s + 1] - at[s]) - 59 * share[s]), 1.0) << s;
    EXPECT_EQ(pts[at[2]].label, "K");
    EXPECT_DOUBLE_EQ(pts[at[2]].k[0], 2.0 / 3);
}

TEST(KPath, PerSegmentStepsAndJumps) {
    const Mat3 b = reciprocal(cell_matrix(transfer_matrix({4, 0, 0, 0, 0, 0})));
    const auto pts = make_path(parse_path("X 1 0 0, K 3/4 3/4 0 | U 1 1/4 1/4, G 0 0 0"), b, {Spacing::Kind::PerSegment, 4});
    ASSERT_EQ(pts.size(), 10u);  // X, 3 between, K|U; U, 3 between, G
    EXPECT_EQ(pts[0].label, "X");
    EXPECT_EQ(pts[4].label, "K|U");
    EXPECT_EQ(pts[5].label, "U");
    EXPECT_EQ(pts[9].label, "G");
    EXPECT_DOUBLE_EQ(pts[2].k[0], 0.875);
    EXPECT_DOUBLE_EQ(pts[7].k[1], 0.125);
    // With a total, each piece starts with its own point: 10 = 2 + 8 steps.
    EXPECT_EQ(make_path(parse_path("X 1 0 0, K 3/4 3/4 0 | U 1 1/4 1/4, G 0 0 0"), b, {Spacing::Kind::Total, 10}).size(), 10u);
    EXPECT_THROW(make_path(parse_path("X 1 0 0, K 3/4 3/4 0 | U 1 1/4 1/4, G 0 0 0"), b, {Spacing::Kind::Total, 3}), ToolError);
    EXPECT_THROW(make_path(parse_path("G 0 0 0, G 0 0 0, X 1 0 0"), b, {Spacing::Kind::PerSegment, 4}), ToolError);
}

TEST(KPath, CardsReadBackThroughTheProgramsReader) {
    const Mat3 b = reciprocal(cell_matrix(transfer_matrix({2.46, 2.46, 10, 90, 90, 120})));
    const auto pts = make_path(parse_path("G 0 0 0, M 1 0 0, K 2/3 2/3 0 | A -1/3 1/4 1, G 0 0 0"), b,
                               {Spacing::Kind::PerSegment, 3});
    EXPECT_EQ(kpoint_card(pts[6]), "   0.66667   0.66667   0.00000 K|A");
    std::string cards;
    for (const PathPoint& p : pts) cards += kpoint_card(p) + "\n";
    cards += sentinel_card() + "\n";

    // The k-point read of the program: "(3F10.0)" until kx is above 1.
    recordio::Units io;
    io.attach_text(5, cards);
    const recordio::Format card("(3F10.0)");
    std::size_t n = 0;
    while (true) {
        float k[3];
        io.read(5, card, {&k[0], &k[1], &k[2]});
        if (k[0] > 1.0f) break;
        ASSERT_LT(n, pts.size());
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(k[i], pts[n].k[i], 5e-6) << n;
        ++n;
    }
    EXPECT_EQ(n, pts.size());

    // The same cards after a whole job, read with the deck reader.
    const Deck deck = read_deck_text(
        cubic_job("HEXAGONAL           ", "      2.46      2.46      10.0      90.0      90.0     120.0") + cards + "   0\n",
        "hex.dat");
    ASSERT_EQ(deck.jobs.size(), 1u);
    ASSERT_EQ(deck.jobs[0].kpoints.size(), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(deck.jobs[0].kpoints[i].label, pts[i].label) << i;
    EXPECT_FLOAT_EQ(deck.jobs[0].kpoints[7].k[0], -0.33333f);
}

struct Cli {
    int status;
    std::string out, err;
};

Cli kpath(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int s = kpath_main(args, out, err);
    return {s, out.str(), err.str()};
}

TEST(KPathCli, CellOrDeckGiveTheSameCards) {
    const fs::path dir = scratch("kpath-cli");
    spit(dir / "kreno.dat", slurp(KRENO_EXAMPLES "/graphene/kreno.dat"));
    const std::string path = "G 0 0 0, M 1 0 0, K 2/3 2/3 0, G 0 0 0";
    const Cli from_cell = kpath({"--cell", "2.46", "2.46", "10", "90", "90", "120", "--path", path, "--total", "60"});
    const Cli from_deck = kpath({"--deck", (dir / "kreno.dat").string(), "--job", "2", "--path", path, "--total", "60"});
    ASSERT_EQ(from_cell.status, 0) << from_cell.err;
    ASSERT_EQ(from_deck.status, 0) << from_deck.err;
    EXPECT_EQ(from_cell.out, from_deck.out);
    std::istringstream in(from_cell.out);
    std::string line, last;
    int n = 0;
    while (std::getline(in, line)) ++n, last = line;
    EXPECT_EQ(n, 61);
    EXPECT_EQ(last, "       2.0");
    EXPECT_TRUE(from_cell.out.starts_with("   0.00000   0.00000   0.00000 G\n"));
}

TEST(KPathCli, BadInputSaysWhatIsWrong) {
    const std::string path = "G 0 0 0, X 1 0 0, M 1 1 0, G 0 0 0";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--cell", "4", "0", "0", "0", "0", "0", "--path", path, "--per-segment", "34"}, "at most 100 k-points"},
        {{"--cell", "4", "0", "0", "0", "0", "0", "--path", path, "--total", "101"}, "at most 100 k-points"},
        {{"--cell", "4", "0", "0", "0", "0", "0", "--path", path}, "--per-segment N or --total N"},
        {{"--path", path, "--total", "20"}, "either --deck or --cell"},
        {{"--cell", "4", "x", "0", "0", "0", "0", "--path", path, "--total", "20"}, "\"x\" is not a number"},
        {{"--cell", "4", "0", "0", "0", "0", "0", "--path", path, "--total", "0"}, "not a positive whole number"},
        {{"--cell", "4", "0", "0", "0", "0", "0", "--path", path, "--total", "20", "--split"}, "needs --deck"},
        {{"--deck", "/nonexistent/kreno.dat", "--path", path, "--total", "20"}, "cannot be opened"},
        {{"--deck", KRENO_EXAMPLES "/graphene/kreno.dat", "--job", "3", "--path", path, "--total", "20"}, "not 3"},
        {{"--frobnicate"}, "unknown option"},
    };
    for (const auto& c : cases) {
        const Cli r = kpath(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // A 100th point is the last card the job reads: no sentinel after it.
    const Cli full = kpath({"--cell", "4", "0", "0", "0", "0", "0", "--path", path, "--per-segment", "33"});
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(std::count(full.out.begin(), full.out.end(), '\n'), 100);
    EXPECT_TRUE(full.out.ends_with("   0.00000   0.00000   0.00000 G\n"));
}

TEST(KPathCli, WholeDeckAndSplitWriteDecksThatReadBack) {
    const fs::path dir = scratch("kpath-split");
    const Cli w = kpath({"--deck", KRENO_EXAMPLES "/graphene/kreno.dat", "--path", "G 0 0 0, M 1 0 0, K 2/3 2/3 0, G 0 0 0",
                         "--total", "60", "--whole-deck", "-o", (dir / "whole.dat").string()});
    ASSERT_EQ(w.status, 0) << w.err;
    const Deck whole = read_deck((dir / "whole.dat").string());
    ASSERT_EQ(whole.jobs.size(), 1u);
    EXPECT_EQ(whole.jobs[0].title, "GRAPHENE SP LAYER");
    EXPECT_EQ(whole.jobs[0].kpoints.size(), 60u);
    EXPECT_EQ(whole.jobs[0].kpoints.back().label, "G");

    const Cli r = kpath({"--deck", KRENO_EXAMPLES "/reo3/kreno.dat", "--path", "G 0 0 0, X 1 0 0, M 1 1 0, G 0 0 0, R 1 1 1",
                         "--total", "250", "--split", "-o", (dir / "split.dat").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Deck deck = read_deck((dir / "split.dat").string());
    ASSERT_EQ(deck.jobs.size(), 3u);  // 100 + 100 + 52, the last point of a part repeated
    EXPECT_EQ(deck.jobs[0].kpoints.size(), 100u);
    EXPECT_EQ(deck.jobs[1].kpoints.size(), 100u);
    EXPECT_EQ(deck.jobs[2].kpoints.size(), 52u);
    EXPECT_EQ(deck.jobs[1].kpoints.front().k, deck.jobs[0].kpoints.back().k);
    EXPECT_EQ(deck.jobs[2].kpoints.back().label, "R");
    EXPECT_EQ(deck.jobs[0].title, "REO3 CUBIC CRYSTAL");
    EXPECT_EQ(deck.jobs[2].norb, deck.jobs[0].norb);
}

// The card that ends the unit list, with the switch that converges the
// lattice sum and its tolerance, is copied into every job written; so is one
// after eight unit cards.
TEST(KPathCli, WholeDeckAndSplitKeepTheUnitTerminator) {
    const fs::path dir = scratch("kpath-terminator");
    std::string silicon = read_file(KRENO_EXAMPLES "/silicon/kreno.dat");
    const std::string terminator = "  99.0   2.01.E-07\n";
    ASSERT_NE(silicon.find("  99.0   2.0\n"), std::string::npos);
    silicon.replace(silicon.find("  99.0   2.0\n"), 13, terminator);
    spit(dir / "silicon.dat", silicon);
    std::string eight = silicon;
    std::string more;
    for (int t = 1; t <= 7; ++t)
        more += "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   " + std::to_string(t) + ".0   0.0   0.0\n";
    eight.insert(eight.find(terminator), more);
    spit(dir / "eight.dat", eight);
    struct Case {
        const char* name;
        std::string deck;
        const char* mode;
        std::size_t jobs;
    };
    for (const Case& c : {Case{"whole", (dir / "silicon.dat").string(), "--whole-deck", 1},
                          Case{"split", (dir / "silicon.dat").string(), "--split", 3},
                          Case{"eight, split", (dir / "eight.dat").string(), "--split", 3}}) {
        const fs::path out = dir / (std::string(c.name) + ".dat");
        const Cli r = kpath({"--deck", c.deck, "--path", "L 1 1 1, G 0 0 0, X 1 0 1", "--total",
                             c.jobs == 1 ? "40" : "250", c.mode, "-o", out.string()});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        const std::string text = read_file(out.string());
        std::size_t n = 0;
        for (auto p = text.find("\n" + terminator); p != std::string::npos; p = text.find("\n" + terminator, p + 1)) ++n;
        EXPECT_EQ(n, c.jobs) << c.name;
        const Deck deck = read_deck(out.string());
        ASSERT_EQ(deck.jobs.size(), c.jobs) << c.name;
        EXPECT_EQ(deck.jobs[0].norb, 8) << c.name;
        EXPECT_EQ(deck.jobs[0].kpoints.front().label, "L") << c.name;
    }
}

TEST(KPathCli, BinaryHelpAndExitStatus) {
    const fs::path dir = scratch("kpath-binary");
    EXPECT_EQ(shell("'" KRENO_KPATH "' --help > " + quoted(dir / "help.txt")), 0);
    EXPECT_NE(slurp(dir / "help.txt").find("--per-segment"), std::string::npos);
    EXPECT_EQ(shell("'" KRENO_KPATH "' --total 5 2> " + quoted(dir / "err.txt")), 2);
    EXPECT_TRUE(slurp(dir / "err.txt").starts_with("kreno-kpath: "));
}

}  // namespace
}  // namespace kreno::tools
