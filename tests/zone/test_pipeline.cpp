// kreno-dos stage by stage: each stage of zone/pipeline.h run on its own,
// against hand-counted models, sum rules, the sharing hook, and the files
// the whole program writes.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>

#include "apps/apps.h"
#include "plot/dosplot.h"
#include "support/companions.h"
#include "zone/pipeline.h"

namespace kreno::tools {
namespace {

using namespace testing;

// The stages up to the integrals for a deck in `dir`.
struct Run {
    DosOptions o;
    ZoneModel zm;
    Mesh mesh;
    ZoneData z;
    ZoneIntegrals r;
};

std::unique_ptr<Run> integrate(const DosOptions& o) {
    auto run = std::make_unique<Run>();
    run->o = o;
    run->zm = read_model(o.deck, o.job);
    std::ostringstream err;
    complete_model(run->zm, o, err);
    run->mesh = make_mesh(*o.mesh, o.shift);
    EXPECT_EQ(solve_states(run->zm, run->mesh, 1, Sharing{}, run->z, err), 0) << err.str();
    run->r = integrate_zone(run->zm, run->z, o, 1, Sharing{});
    return run;
}

TEST(Stages, ModelCountsElectronsAndFindsTheNamedBonds) {
    const fs::path dir = scratch("stages-model");
    spit(dir / "dimer.dat", DIMER_CHAIN);
    DosOptions o;
    o.deck = (dir / "dimer.dat").string();
    ZoneModel zm = read_model(o.deck, 1);
    EXPECT_EQ(zm.title, "DIMER CHAIN");
    EXPECT_DOUBLE_EQ(zm.electrons, 2.0);  // the deck's occupation card
    EXPECT_DOUBLE_EQ(zm.trm[0], 3.0);
    // The bond inside a dimer, the one to the next dimer, and every pair
    // closer than 2.3 Å: the same two.
    o.electrons = 1.5;
    o.coop = {{1, 2, {0, 0, 0}}, {2, 1, {1, 0, 0}}};
    o.bonds_r = 2.3;
    std::ostringstream err;
    complete_model(zm, o, err);
    EXPECT_DOUBLE_EQ(zm.electrons, 1.5);
    ASSERT_EQ(zm.cols.bonds.size(), 4u);
    const double expected[] = {0.75, 2.25};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(zm.cols.bonds[k].distance, expected[k % 2], 1e-5) << k;
    EXPECT_EQ(zm.cols.shells.size(), 2u);  // one s shell per atom
    // A bond the units do not hold is refused with a reason.
    ZoneModel again = read_model(o.deck, 1);
    o.coop = {{1, 2, {0, 3, 0}}};
    o.bonds_r.reset();
    EXPECT_THROW(complete_model(again, o, err), ToolError);
}

TEST(Stages, StatesFollowTheSharingHook) {
    const fs::path dir = scratch("stages-states");
    spit(dir / "dimer.dat", DIMER_CHAIN);
    DosOptions o;
    o.deck = (dir / "dimer.dat").string();
    ZoneModel zm = read_model(o.deck, 1);
    std::ostringstream quiet;
    complete_model(zm, o, quiet);
    const Mesh mesh = make_mesh({8, 1, 1}, false);
    // Computed here: every point as compute_points gives it.
    ZoneData z;
    std::ostringstream err;
    ASSERT_EQ(solve_states(zm, mesh, 2, Sharing{}, z, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::size_t K = mesh.k.size(), N = 2, C = static_cast<std::size_t>(zm.cols.count());
    ASSERT_EQ(z.e.size(), K * N);
    std::vector<double> e(K * N), w(K * N * C);
    std::vector<int> all(K);
    std::iota(all.begin(), all.end(), 0);
    compute_points(*zm.m, mesh, all, zm.cols, 1, e.data(), w.data());
    for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(z.e[i], e[i]) << i;
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(z.w[i], w[i]) << i;
    // Shared: the hook's status passes through, its message is said.
    struct Case {
        int status;
        std::string message, says;
    };
    for (const Case& c : {Case{POINTS_WRITTEN_ELSEWHERE, "unused", ""}, Case{TOOL_BAD_INPUT, "kreno-dos: elsewhere\n", "kreno-dos: elsewhere\n"},
                          Case{DOS_FAILED, " at 0.5", "kreno-dos: the overlap matrix is not positive definite at a mesh point: at 0.5\n"}}) {
        Sharing share;
        share.points = [&](const Model&, const Mesh&, const Columns&, int, ZoneData&, std::string& message) {
            message = c.message;
            return c.status;
        };
        ZoneData shared;
        std::ostringstream said;
        EXPECT_EQ(solve_states(zm, mesh, 1, share, shared, said), c.status);
        // A failed point also names the shells still overlapping at the
        // 12-bohr cut-off (here H 1s), on a line of its own.
        EXPECT_EQ(said.str().substr(0, c.says.size()), c.says);
        EXPECT_EQ(said.str().find("ask for the converged lattice sum") != std::string::npos, c.status == DOS_FAILED);
    }
}

TEST(Stages, IntegralsKeepTheSumRulesOnTheirWindow) {
    const fs::path dir = scratch("stages-integrals");
    spit(dir / "kreno.dat", example("reo3"));
    DosOptions o;
    o.deck = (dir / "kreno.dat").string();
    o.mesh = std::array<int, 3>{4, 4, 4};
    o.coop = {{1, 2, {0, 0, 0}}};
    o.window_all = true;
    const auto run = integrate(o);
    const ZoneIntegrals& r = run->r;
    // The window: every band with 1 eV margin, on whole steps.
    double lo = run->z.e[0], hi = lo;
    for (double e : run->z.e) lo = std::min(lo, e), hi = std::max(hi, e);
    EXPECT_LE(r.emin, lo - 1);
    EXPECT_GT(r.emin, lo - 1 - o.step);
    EXPECT_GE(r.emin + (r.rows - 1) * r.step, hi + 1 - 1e-9);
    // 21 bands of two electrons: the integrated total runs from 0 to 42,
    // and the densities, averaged over their steps, add up to it.
    EXPECT_NEAR(r.integrated(0, 0), 0, 1e-12);
    EXPECT_NEAR(r.integrated(r.rows - 1, 0), 42, 1e-9);
    double sum = 0;
    for (int g = 0; g < r.rows; ++g) sum += r.density(g, 0) * r.step;
    EXPECT_NEAR(sum, 42, 1e-9);
    // Mulliken: the gross populations of the shells add up to the count.
    double gross = 0;
    for (std::size_t s = 0; s < run->zm.cols.shells.size(); ++s) gross += r.populations[s];
    EXPECT_NEAR(gross, 25, 1e-6);
    EXPECT_TRUE(r.finite());
    // A window of too many steps is refused before any table is made.
    DosOptions wide = o;
    wide.emin = -1e4;
    wide.emax = 1e4;
    EXPECT_THROW(integrate_zone(run->zm, run->z, wide, 1, Sharing{}), ToolError);
}

TEST(Stages, TablesNameEveryAtomShellGroupAndBond) {
    const fs::path dir = scratch("stages-tables");
    spit(dir / "kreno.dat", example("reo3"));
    DosOptions o;
    o.deck = (dir / "kreno.dat").string();
    o.mesh = std::array<int, 3>{2, 2, 2};
    o.coop = {{1, 2, {0, 0, 0}}, {1, 3, {0, -1, 0}}};
    o.valence = {{"RE", 7}};
    const auto run = integrate(o);
    std::ostringstream err;
    const ZoneTables t = zone_tables(o, run->zm, run->mesh, run->r, err);
    std::vector<std::string> names;
    for (const Projection& p : t.projections) names.push_back(p.name);
    const std::vector<std::string> expected = {
        "atom1_RE",   "atom2_O",    "atom3_O",    "atom4_O",    "atom1_RE_s", "atom1_RE_p", "atom1_RE_d", "atom2_O_s",
        "atom2_O_p",  "atom3_O_s",  "atom3_O_p",  "atom4_O_s",  "atom4_O_p",  "group1_RE",  "group2_O"};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(t.bonds.size(), 2u);
    EXPECT_EQ(t.bonds[0].name, "Re1-O2@0,0,0");
    EXPECT_EQ(t.bonds[1].name, "Re1-O3@0,-1,0");
    EXPECT_NE(t.dos_head.find("\n# energy_ev total integrated atom1_RE atom2_O"), std::string::npos);
    EXPECT_NE(t.coop_head.find("\n# energy_ev coop_Re1-O2@0,0,0 icoop_Re1-O2@0,0,0 coop_Re1-O3@0,-1,0 icoop_Re1-O3@0,-1,0\n"),
              std::string::npos);
    EXPECT_NE(t.cohp_head.find("\n# energy_ev cohp_Re1-O2@0,0,0 icohp_Re1-O2@0,0,0 cohp_Re1-O3@0,-1,0 icohp_Re1-O3@0,-1,0\n"),
              std::string::npos);
    EXPECT_EQ(err.str(), "");
    // A --valence name that is no group is refused before any work.
    DosOptions wrong = o;
    wrong.valence = {{"XE", 8}};
    ZoneModel zm = read_model(o.deck, 1);
    EXPECT_THROW(complete_model(zm, wrong, err), ToolError);
    // A row: the energy, the total, its integral, then the projections.
    std::string row;
    dos_row(t, run->r, 3, row);
    std::istringstream in(row);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 3 + expected.size());
    EXPECT_NEAR(v[0], run->r.emin + 3 * run->r.step, 5e-6);
}

TEST(Stages, OneByOneTheyWriteWhatTheProgramWrites) {
    const fs::path dir = scratch("stages-whole");
    spit(dir / "kreno.dat", example("reo3"));
    const std::string prefix = (dir / "p").string();
    std::ostringstream out, err;
    ASSERT_EQ(dos_main({"--deck", (dir / "kreno.dat").string(), "--mesh", "3", "3", "3", "--coop", "1-2", "--svg",
                        "--threads", "1", "-o", prefix},
                       out, err),
              TOOL_OK)
        << err.str();
    DosOptions o;
    o.deck = (dir / "kreno.dat").string();
    o.mesh = std::array<int, 3>{3, 3, 3};
    o.coop = {{1, 2, {0, 0, 0}}};
    o.svg = true;
    o.prefix = prefix;
    const auto run = integrate(o);
    const ZoneTables t = zone_tables(o, run->zm, run->mesh, run->r, err);
    std::string dos = t.dos_head, coop = t.coop_head;
    for (int g = 0; g < run->r.rows; ++g) dos_row(t, run->r, g, dos), coop_row(t, run->r, g, coop);
    EXPECT_EQ(dos, slurp(prefix + ".dos"));
    EXPECT_EQ(coop, slurp(prefix + ".coop"));
    EXPECT_EQ(t.summary, slurp(prefix + ".json"));
    EXPECT_EQ(dos_svg(dos_picture(t, run->r), o.emin, o.emax), slurp(prefix + "-dos.svg"));
    EXPECT_EQ(dos_svg(coop_picture(t, run->r), o.emin, o.emax), slurp(prefix + "-coop.svg"));
}

}  // namespace
}  // namespace kreno::tools
