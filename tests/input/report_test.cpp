// Input report: the example deck's report, written out and checked column by
// column by hand, and the report's own edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "input/deck.h"
#include "input/deck_cards.h"
#include "input/orbitals.h"
#include "input/report.h"

namespace kreno::input {
namespace {

using namespace kreno::input::fixture;

std::string stars(int n) { return std::string(static_cast<std::size_t>(n), '*'); }

const std::string kBanner =
    "1\n\n\n PROGRAM KRENO *** MOLECULAR ORBITAL CALCULATION BASED ON THE EXTENDED HUCKEL METHOD " +
    stars(46) + "\n";

void set_title(Model& m, const char* t20) {
    for (int w = 1; w <= 5; ++w)
        for (int c = 0; c < 4; ++c) m.inout.TITLE(w)[static_cast<std::size_t>(c)] = t20[(w - 1) * 4 + c];
}

// The chain example: title card as the driver reads it, then the job.
TEST(Awrite, ExampleChainReport) {
    const std::string path = std::string(KRENO_EXAMPLES) + "/chain/kreno.dat";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();

    auto m = std::make_unique<Model>();
    m->io.attach_text(5, text.str(), "kreno.dat");
    m->io.capture(6);
    static const recordio::Format title_card("(5I4,5A4)");
    Inout& io = m->inout;
    m->io.read(5, title_card, {&io.LIN, &io.LOUT, &io.LFIN, &io.LMO, &io.LCOD, &io.TITLE(1),
                               &io.TITLE(2), &io.TITLE(3), &io.TITLE(4), &io.TITLE(5)});
    if (io.LIN <= 0 || io.LIN > 99) io.LIN = 5;
    if (io.LFIN <= 0 || io.LFIN > 99) io.LFIN = 6;

    aread(*m);
    begin(*m);
    awrite(*m);

    const std::string unit_rows = "     (   1.00000   0.00000   0.00000 )     (";
    auto unit = [&](int u, const char* t1) {
        return "\n  " + std::to_string(u) + "TH UNIT\n" + unit_rows + t1 + " )\n" +
               "     (   0.00000   1.00000   0.00000 )     (   0.00000 )\n" +
               "     (   0.00000   0.00000   1.00000 )     (   0.00000 )\n";
    };
    const std::string expected =
        kBanner +
        "\n"
        "     TRANS-POLYACETYLENE                      INPUT AND OUTPUT FILE ( LIN= 5  LOUT= 0  LFIN= 6  LMO= 0  LCOD= 0 )\n"
        "\n"
        " NUMBER OF ATOMS=   4\n"
        "      NSP    X         Y         Z\n"
        "   1   1    0.00000   0.00000   0.00000\n"
        "   2   1    0.50000   0.06687   0.00000\n"
        "   3   2    0.00000  -0.10900   0.00000\n"
        "   4   2    0.50000   0.17587   0.00000\n"
        "\n"
        " ATOMS ARE DIVIDED INTO  2 GROUPS\n"
        " GROUP ATOM NAOB\n"
        "    1 C       2\n"
        "          ( 2 0 )  Z=    1.62500     H=   -1.57286\n"
        "          ( 2 1 )  Z=    0.00000     H=   -0.83788\n"
        "              ( 2 ZETA   1.20000   0.70000   2.60000   0.37780   0.00000   0.00000 )\n"
        "    2 H       1\n"
        "          ( 1 0 )  Z=    1.30000     H=   -0.99957\n"
        "\n"
        "\n"
        " CONSK=    1.75000   CON=    1.00000   IRES= 0\n"
        "\n"
        "\n"
        " ISTOP=  0   MOB=  1   MOE= 10\n"
        "\n"
        "\n"
        " TRANSFER MATRIX\n"
        "      2.46000   0.00001   0.00001\n"
        "               10.00000   0.00001\n"
        "                         10.00000\n"
        "\n"
        "\n"
        " NEXT UNITS ARE INCLUDED (NUNIT=  3 )\n" +
        unit(1, "   0.00000") + unit(2, "   1.00000") + unit(3, "   2.00000");
    EXPECT_EQ(m->io.captured(6), expected);
    // Ten functions, five doubly occupied bands.
    EXPECT_EQ(m->symorb.NORB, 10);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(m->par.OCC(i), i <= 5 ? 2.0f : 0.0f) << i;
    EXPECT_EQ(m->io.where(5), "kreno.dat:24");  // k-point cards follow
}

// No atoms and no units; values too wide for their fields show as asterisks;
// the cubic cell's near-zero off-diagonal terms show as 0.00001.
TEST(Awrite, EmptyCellReport) {
    auto m = model_with("    \n   0\n   0\n  0.0\n      1.75\n   1   11000\n       5.0\n   99.\n");
    m->inout.LOUT = 100;
    m->inout.LCOD = -3;
    set_title(*m, "EMPTY CELL          ");
    aread(*m);
    begin(*m);
    awrite(*m);
    const std::string expected =
        kBanner +
        "\n"
        "     EMPTY CELL                               INPUT AND OUTPUT FILE ( LIN= 5  LOUT=**  LFIN= 6  LMO= 0  LCOD=-3 )\n"
        "\n"
        " NUMBER OF ATOMS=   0\n"
        "      NSP    X         Y         Z\n"
        "\n"
        " ATOMS ARE DIVIDED INTO  0 GROUPS\n"
        " GROUP ATOM NAOB\n"
        "\n"
        "\n"
        " CONSK=    1.75000   CON=    0.00000   IRES= 0\n"
        "\n"
        "\n"
        " ISTOP=  1   MOB=  1   MOE=***\n"
        "\n"
        "\n"
        " TRANSFER MATRIX\n"
        "      5.00000   0.00001   0.00001\n"
        "                5.00000   0.00001\n"
        "                          5.00000\n"
        "\n"
        "\n"
        " NEXT UNITS ARE INCLUDED (NUNIT=  0 )\n";
    EXPECT_EQ(m->io.captured(6), expected);
}

// Zeta lines follow the reader's set numbering across groups; a negative
// exponent is a multi-zeta shell like a zero one.
TEST(Awrite, ZetaLinesFollowTheSetNumbering) {
    auto m = model_with("   2\n" + atom_card(1) + atom_card(2) + kEnd +                        //
                        header_card("A", "") + shell_card(2, 0, "") +                           //
                        zeta_card(1, {"1.1", "1.0"}) + kEnd +                                   //
                        header_card("B", "") + shell_card(3, 0, "-1.0") +                       //
                        zeta_card(1, {"2.2", "1.0"}) + shell_card(3, 1, "1.5") +                //
                        shell_card(3, 2, "0.0") + zeta_card(1, {"3.3", "1.0"}) + kEnd + kTail);
    set_title(*m, "ZETA SETS           ");
    aread(*m);
    begin(*m);
    awrite(*m);
    const std::string groups =
        " GROUP ATOM NAOB\n"
        "    1 A       1\n"
        "          ( 2 0 )  Z=    0.00000     H=   -1.00000\n"
        "              ( 1 ZETA   1.10000   1.00000   0.00000   0.00000   0.00000   0.00000 )\n"
        "    2 B       3\n"
        "          ( 3 0 )  Z=   -1.00000     H=   -1.00000\n"
        "              ( 1 ZETA   2.20000   1.00000   0.00000   0.00000   0.00000   0.00000 )\n"
        "          ( 3 1 )  Z=    1.50000     H=   -1.00000\n"
        "          ( 3 2 )  Z=    0.00000     H=   -1.00000\n"
        "              ( 1 ZETA   3.30000   1.00000   0.00000   0.00000   0.00000   0.00000 )\n"
        "\n";
    EXPECT_NE(m->io.captured(6).find(groups), std::string::npos) << m->io.captured(6);
    EXPECT_EQ(m->orbl.NZS, 4);  // one past the last set shown
    // The negative-exponent shell is expanded in its set.
    EXPECT_EQ(m->symorb.KZ(2), 2);
    EXPECT_EQ(m->symorb.ZETA(2), 0.0f);
}

}  // namespace
}  // namespace kreno::input
