// The example decks: the s/p/d layer's coordinate and matrix listings with a
// few blocks checked against quadrature, and the screw chain against the
// same chain written as a two-atom cell.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver.h"
#include "geometry/calcsh.h"
#include "geometry/swrite.h"
#include "geometry/zigzag.h"

namespace kreno::geometry {
namespace {

using namespace fixture;
namespace ref = integrals::testref;

// Reads an example's title card and job, as the driver does.
std::unique_ptr<Model> example(const std::string& name) {
    std::ifstream in(std::string(KRENO_EXAMPLES) + "/" + name + "/kreno.dat");
    std::stringstream text;
    text << in.rdbuf();
    auto m = std::make_unique<Model>();
    integrals::makedn(m->kkik, TABLE_L, MAX_N);
    m->io.attach_text(5, text.str());
    m->io.capture(6);
    driver::read_title(*m);
    input::aread(*m);
    input::begin(*m);
    return m;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(Examples, SpdLayerListingsAndElementsAgainstQuadrature) {
    auto m = example("spd-layer");
    ASSERT_EQ(m->inout.LOUT, 6);
    ASSERT_EQ(m->inout.LCOD, 6);
    const auto& o = m->symorb;
    ASSERT_EQ(o.NORB, 17);
    ASSERT_EQ(m->trans.NUNIT, 5);
    calcsh(*m, m->trans.NUNIT);
    swrite(*m);
    const std::string out = m->io.captured(6);
    EXPECT_EQ(count(out, "RECTANGULAR COODINATES OF THE"), 5u);
    EXPECT_LT(out.find("THE  4TH UNIT"), out.find("THE  5TH UNIT"));
    EXPECT_EQ(count(out, "TH UNIT)"), 5u);
    EXPECT_EQ(count(out, "  S MATRIX"), 5u);
    EXPECT_EQ(count(out, "  H MATRIX"), 5u);
    // Unit 2 is the home cell one period along a: Cu at (3.85, 0, 0).
    EXPECT_NE(out.find("       1    1      3.85000   0.00000   0.00000\n"), std::string::npos);

    // Cu shells against the first oxygen's shells, units 1 and 2 (the O at
    // +a/2 and at +3a/2), from the quadrature with the deck's contraction.
    auto terms = [&](int i) { return radial_terms(*m, i); };
    for (int u = 1; u <= 2; ++u)
        for (int i0 : {1, 2, 5})        // Cu 4s, 4p, 3d
            for (int j0 : {10, 11}) {   // O 2s, 2p
                const double R = (u - 0.5) * 3.85 * 1.88973;
                ref::Block want{};
                for (auto [zi, ci] : terms(i0))
                    for (auto [zj, cj] : terms(j0)) {
                        const auto b = ref::overlap_block({o.NQN(i0), o.LQN(i0), zi},
                                                          {o.NQN(j0), o.LQN(j0), zj}, {1, 0, 0}, R);
                        for (int p = 0; p < 5; ++p)
                            for (int q = 0; q < 5; ++q) want.s[p][q] += ci * cj * b.s[p][q];
                    }
                for (int i = i0; i <= i0 + 2 * o.LQN(i0); ++i)
                    for (int j = j0; j <= j0 + 2 * o.LQN(j0); ++j) {
                        const double w = want.s[i - i0][j - j0];
                        EXPECT_NEAR(m->snf.SMAT(i, j, u), w, 2e-5 + 2e-5 * std::fabs(w))
                            << "u=" << u << " i=" << i << " j=" << j;
                    }
            }
}

#ifdef KRENO_HAVE_LAPACK
TEST(Examples, ScrewChainMatchesTheTwoAtomCell) {
    auto screw = example("screw-chain");
    ASSERT_EQ(screw->trans.NUNIT, 6);
    calcsh(*screw, screw->trans.NUNIT);
    auto two = load(two_atom_chain(false));
    calcsh(*two, two->trans.NUNIT);
    EXPECT_LT(screw_mismatch(*two, *screw), 5e-4);
}
#endif

}  // namespace
}  // namespace kreno::geometry
