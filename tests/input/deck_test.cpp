// Deck reader: card layout, sentinels, multi-zeta scan, cell and units, and
// the refusal of decks beyond the model's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "input/deck.h"
#include "input/deck_cards.h"

namespace kreno::input {
namespace {

using namespace kreno::input::fixture;

Word word(const char* s) { return Word{s[0], s[1], s[2], s[3]}; }

const std::string kUnitIdentity =
    "    1.    0.    0.    0.    1.    0.    0.    0.    1.    0.    0.    0.\n";

TEST(Aread, ReadsEveryFieldOfAJob) {
    const std::string deck = "   2\n" + atom_card(1, "0.1", "0.2", "0.3") +
                             atom_card(2, "0.5", "-0.25", "1.0") + kEnd +
                             header_card("C", "2") + shell_card(2, 0, "1.625", "-1.57286") +
                             shell_card(2, 1, "", "-0.83788") +
                             zeta_card(2, {"1.2", "0.6", "3.4", "0.5"}) + kEnd +
                             header_card("H", "") + shell_card(1, 0, "1.3", "-0.99957") + kEnd +
                             "   3\n 2.0 2.0 1.0\n"
                             "      1.75       0.5    1\n"
                             "   1   2   4\n"
                             "       5.0       6.0       7.0      80.0      70.0      60.0\n" +
                             kUnitIdentity +
                             "    0.    1.    0.   -1.    0.    0.    0.    0.    1.    0.    0.    1.\n"
                             "   99.\n"
                             "0.5\n";
    auto m = model_with(deck);
    aread(*m);

    EXPECT_EQ(m->atom.NAT, 2);
    EXPECT_EQ(m->atom.NATOM, 2);
    EXPECT_EQ(m->atom.NSP(2), 2);
    EXPECT_FLOAT_EQ(m->atom.X(1), 0.1f);
    EXPECT_FLOAT_EQ(m->atom.Y(2), -0.25f);
    EXPECT_FLOAT_EQ(m->atom.Z(2), 1.0f);
    EXPECT_EQ(m->par.NGROUP, 2);

    const Orbl& o = m->orbl;
    EXPECT_EQ(o.ANAME(1), word("C   "));
    EXPECT_EQ(o.ANAME(2), word("H   "));
    EXPECT_EQ(o.NAOB(1), 2);
    EXPECT_EQ(o.NAOB(2), 1);
    EXPECT_EQ(o.NQ(2, 1), 2);
    EXPECT_EQ(o.LQ(2, 1), 1);
    EXPECT_FLOAT_EQ(o.ZQ(1, 1), 1.625f);
    EXPECT_FLOAT_EQ(o.HQ(1, 1), -1.57286f);
    EXPECT_FLOAT_EQ(o.ZQ(2, 1), 0.0f);
    EXPECT_EQ(o.KZQ(1, 1), 0);
    EXPECT_EQ(o.KZQ(2, 1), 1);
    EXPECT_EQ(o.NQ(1, 2), 1);
    EXPECT_FLOAT_EQ(o.ZQ(1, 2), 1.3f);
    EXPECT_EQ(o.KZQ(1, 2), 0);
    EXPECT_EQ(o.NZS, 1);
    EXPECT_EQ(o.NZD(1), 2);

    EXPECT_EQ(o.NOCC, 3);
    EXPECT_FLOAT_EQ(m->par.OCC(3), 1.0f);
    EXPECT_FLOAT_EQ(m->par.CONSK, 1.75f);
    EXPECT_FLOAT_EQ(m->par.CON, 0.5f);
    EXPECT_EQ(m->par.IRES, 1);
    EXPECT_EQ(m->par.ISTOP, 1);
    EXPECT_EQ(m->par.MOB, 2);
    EXPECT_EQ(m->par.MOE, 4);

    EXPECT_EQ(m->trans.NUNIT, 2);
    EXPECT_FLOAT_EQ(m->trans.UNT(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(m->trans.UNT(2, 2), 1.0f);
    EXPECT_FLOAT_EQ(m->trans.UNT(4, 2), -1.0f);
    EXPECT_FLOAT_EQ(m->trans.UNT(12, 2), 1.0f);
    EXPECT_EQ(m->io.where(5), "deck:20");  // the k-point card is left unread
    EXPECT_EQ(m->io.captured(6), "");      // no warning
}

// The columns of TRM are the lattice vectors in Cartesian coordinates: their
// lengths and mutual angles must give back the cell.
TEST(Aread, TransferMatrixReproducesTheCell) {
    struct Case {
        const char* card;
        double a, b, c, alpha, beta, gamma;
    };
    const Case cases[] = {
        {"       3.0       4.0       5.0      80.0      70.0      60.0", 3, 4, 5, 80, 70, 60},
        {"       2.5                 6.0     120.0", 2.5, 2.5, 6, 120, 90, 90},
        {"       4.0       4.0       4.0      60.0      60.0      60.0", 4, 4, 4, 60, 60, 60},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.card);
        auto m = model_with("   0\n   0\n" + std::string("   0\n  2.0\n      1.75\n\n") + cs.card +
                            "\n   99.\n");
        aread(*m);
        const auto& t = m->trans.TRM;
        const double av[3] = {t(1), 0, 0}, bv[3] = {t(2), t(4), 0}, cv[3] = {t(3), t(5), t(6)};
        auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
        constexpr double rad = 0.01745328;
        EXPECT_NEAR(std::sqrt(dot(av, av)), cs.a, 1e-5);
        EXPECT_NEAR(std::sqrt(dot(bv, bv)), cs.b, 1e-5);
        EXPECT_NEAR(std::sqrt(dot(cv, cv)), cs.c, 1e-5);
        EXPECT_NEAR(dot(bv, cv), cs.b * cs.c * std::cos(cs.alpha * rad), 1e-4);
        EXPECT_NEAR(dot(av, cv), cs.a * cs.c * std::cos(cs.beta * rad), 1e-4);
        EXPECT_NEAR(dot(av, bv), cs.a * cs.b * std::cos(cs.gamma * rad), 1e-4);
        EXPECT_GT(t(6), 0.0f);
    }
}

// A cell exists when its metric (Gram) matrix is positive definite:
// 1 - cos2a - cos2b - cos2g + 2 cosa cosb cosg > 0 with positive lengths.
// Cells clearly inside are accepted; outside, or flat (180 degrees), refused.
TEST(Aread, CellsThatAreNoCellAreRefused) {
    struct Case {
        double a, alpha, beta, gamma;
    };
    const Case cases[] = {
        {2, 60, 60, 150}, {2, 60, 60, 60}, {2, 90, 90, 120}, {2, 100, 100, 100}, {2, 30, 40, 80},
        {2, 170, 170, 40}, {2, 80, 70, 60}, {2, 90, 90, 180}, {-2, 90, 90, 90}, {2, 140, 140, 100},
    };
    for (const Case& cs : cases) {
        char card[80];
        std::snprintf(card, sizeof card, "%10.1f%10.1f%10.1f%10.1f%10.1f%10.1f", cs.a, cs.a, cs.a, cs.alpha,
                      cs.beta, cs.gamma);
        SCOPED_TRACE(card);
        const double r = M_PI / 180, ca = std::cos(cs.alpha * r), cb = std::cos(cs.beta * r),
                     cg = std::cos(cs.gamma * r);
        const double gram = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
        ASSERT_FALSE(std::abs(gram) > 1e-12 && std::abs(gram) < 1e-3) << "a case too close to the edge to decide";
        const bool cell = cs.a > 0 && gram > 1e-3;
        auto m = model_with("   0\n   0\n   0\n  2.0\n      1.75\n\n" + std::string(card) + "\n   99.\n");
        if (cell) {
            EXPECT_NO_THROW(aread(*m));
        } else {
            try {
                aread(*m);
                ADD_FAILURE() << "accepted";
            } catch (const DeckError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("deck:7: cell card: ", 0), 0u) << e.what();
            }
        }
    }
}

// With only a given, the 90 degrees of the program's degree factor leave a
// cosine of about 1.13e-6 instead of zero.
TEST(Aread, CubicCellFromALone) {
    auto m = model_with("   0\n   0\n" + kTail);
    aread(*m);
    const auto& t = m->trans.TRM;
    EXPECT_FLOAT_EQ(t(1), 5.0f);
    EXPECT_FLOAT_EQ(t(4), 5.0f);
    EXPECT_FLOAT_EQ(t(6), 5.0f);
    // 5 cos(90 x 0.01745328) = 5.6e-6 in exact arithmetic; single precision
    // moves it by a few percent.
    for (int i : {2, 3, 5}) {
        EXPECT_GT(t(i), 5.0e-6f) << "TRM(" << i << ")";
        EXPECT_LT(t(i), 6.5e-6f) << "TRM(" << i << ")";
    }
}

// The atom list ends at a group-0 card, or after NAT + 1 cards.
TEST(Aread, BlankAtomCountEndsAtTheTerminator) {
    auto m = model_with("    \n" + atom_card(1) + atom_card(1) + atom_card(1) + kEnd +
                        header_card("C", "1") + shell_card(2, 0, "1.6") + kEnd + kTail);
    aread(*m);
    EXPECT_EQ(m->atom.NAT, 3);
    EXPECT_EQ(m->atom.NATOM, 3);
    EXPECT_EQ(m->orbl.NAOB(1), 1);
    EXPECT_FLOAT_EQ(m->par.OCC(1), 2.0f);
}

TEST(Aread, FullAtomCountTakesOneMoreCardAndNoTerminator) {
    auto m = model_with("   3\n" + atom_card(1) + atom_card(1) + atom_card(1) + atom_card(1, "0.5") +
                        header_card("C", "1") + shell_card(2, 0, "1.6") + kEnd + kTail);
    aread(*m);
    EXPECT_EQ(m->atom.NAT, 4);
    EXPECT_FLOAT_EQ(m->atom.X(4), 0.5f);
    EXPECT_EQ(m->orbl.ANAME(1), word("C   "));
    EXPECT_EQ(m->orbl.NAOB(1), 1);
}

TEST(Aread, EveryGroupUpToTheLargestHasABlock) {
    auto m = model_with("   0\n" + atom_card(3) + atom_card(1) + kEnd +               //
                        header_card("A", "1") + shell_card(1, 0, "1.0") + kEnd +     //
                        header_card("B", "") + shell_card(2, 0, "2.0") + kEnd +      //
                        header_card("C", "1") + shell_card(3, 0, "3.0") + kEnd + kTail);
    aread(*m);
    EXPECT_EQ(m->par.NGROUP, 3);
    EXPECT_EQ(m->orbl.ANAME(2), word("B   "));
    EXPECT_EQ(m->orbl.NAOB(2), 1);
    EXPECT_FLOAT_EQ(m->orbl.ZQ(1, 3), 3.0f);
    EXPECT_EQ(m->trans.NUNIT, 0);
}

TEST(Aread, ShellCountsAndBlockEnds) {
    // Blank count: the shells are counted up to the blank card.
    auto blank = model_with("   1\n" + atom_card(1) + kEnd + header_card("C", "") +
                            shell_card(2, 0, "1.6") + shell_card(2, 1, "1.6") +
                            shell_card(3, 2, "2.0") + "\n" + kTail);
    aread(*blank);
    EXPECT_EQ(blank->orbl.NAOB(1), 3);
    EXPECT_EQ(blank->orbl.LQ(3, 1), 2);

    // Negative count: the header is the whole block.
    auto none = model_with("   1\n" + atom_card(1) + kEnd + header_card("X", "-1") + kTail);
    aread(*none);
    EXPECT_EQ(none->orbl.NAOB(1), -1);
    EXPECT_FLOAT_EQ(none->par.CONSK, 1.75f);

    // Count + 1 valid shells: the extra card ends the block, is not a shell of
    // the group, but its zeta card is read and numbered.
    auto extra = model_with("   1\n" + atom_card(1) + kEnd + header_card("C", "1") +
                            shell_card(2, 0, "1.6") + shell_card(2, 1, "") +
                            zeta_card(1, {"1.5", "1.0"}) + kTail);
    aread(*extra);
    EXPECT_EQ(extra->orbl.NAOB(1), 1);
    EXPECT_EQ(extra->orbl.NQ(2, 1), 2);
    EXPECT_EQ(extra->orbl.KZQ(2, 1), 1);
    EXPECT_EQ(extra->orbl.NZS, 1);
    EXPECT_FLOAT_EQ(extra->par.CONSK, 1.75f);

    // Five shells and a sixth valid card: the sixth is consumed without being
    // stored or checked (it is never integrated).
    std::string deck = "   1\n" + atom_card(1) + kEnd + header_card("C", "5");
    for (int k = 1; k <= 5; ++k) deck += shell_card(k, 0, "1.0");
    deck += shell_card(4, 3, "") + zeta_card(1, {"1.5", "1.0"}) + kTail;
    auto sixth = model_with(deck);
    aread(*sixth);
    EXPECT_EQ(sixth->orbl.NAOB(1), 5);
    EXPECT_EQ(sixth->orbl.NQ(5, 1), 5);
    EXPECT_EQ(sixth->orbl.KZQ(5, 1), 0);
    EXPECT_EQ(sixth->orbl.NZS, 1);
    EXPECT_FLOAT_EQ(sixth->par.CONSK, 1.75f);
}

// The terms of a set are taken while the running product of coefficient and
// exponent stays at or above 1e-5; a disagreeing NZD is only reported.
TEST(Aread, ZetaCardScan) {
    struct Case {
        int nzd;
        std::vector<std::string> pairs;
        float zm[3], cm[3];
        const char* warning;
    };
    const std::string warn = "0***** WARNING *****\n NZD IS DEFFERENT FROM THE NUMBER OF ZETA ";
    const Case cases[] = {
        {2, {"1.2", "0.6", "3.4", "0.5"}, {1.2f, 3.4f, 0}, {0.6f, 0.5f, 0}, ""},
        {3, {"1.2", "0.6", "3.4", "0.5"}, {1.2f, 3.4f, 0}, {0.6f, 0.5f, 0}, "(NZD=3  IJ=3)"},
        {3, {"1.2", "0.6", "3.4", "0.5", "2.0", "0.3"}, {1.2f, 3.4f, 2.0f}, {0.6f, 0.5f, 0.3f}, ""},
        {3, {"1.2", "0.6", "3.4", "-0.5", "2.0", "0.3"}, {1.2f, 3.4f, 0}, {0.6f, -0.5f, 0}, "(NZD=3  IJ=2)"},
        {1, {"1.0", "0.000001", "2.0", "0.5"}, {1.0f, 0, 0}, {0.000001f, 0, 0}, "(NZD=1  IJ=1)"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(col(cs.nzd, 1) + " " + cs.pairs[3]);
        auto m = model_with("   1\n" + atom_card(1) + kEnd + header_card("C", "") +
                            shell_card(2, 1, "0.0") + zeta_card(cs.nzd, cs.pairs) +
                            shell_card(2, 0, "1.3") + kEnd + kTail);
        for (int t = 1; t <= 3; ++t) m->orbl.ZM(t, 1) = m->orbl.CM(t, 1) = 9.0f;  // an earlier job's set
        aread(*m);
        const Orbl& o = m->orbl;
        EXPECT_EQ(o.NAOB(1), 2);
        EXPECT_EQ(o.NZS, 1);
        EXPECT_EQ(o.NZD(1), cs.nzd);
        for (int t = 1; t <= 3; ++t) {
            EXPECT_FLOAT_EQ(o.ZM(t, 1), cs.zm[t - 1]) << t;
            EXPECT_FLOAT_EQ(o.CM(t, 1), cs.cm[t - 1]) << t;
        }
        EXPECT_EQ(m->io.captured(6), *cs.warning ? warn + cs.warning + "\n" : "");
    }
}

TEST(Aread, Occupations) {
    // 20 values: 18 on the first card, 2 on the second; the rest are cleared.
    std::string cards = "  20\n";
    for (int i = 1; i <= 20; ++i) cards += col(std::to_string(i) + ".", 4) + (i == 18 ? "\n" : "");
    auto list = model_with("   0\n   0\n" + cards + "\n      1.75\n\n       5.0\n   99.\n");
    list->par.OCC(21) = 7.0f;
    aread(*list);
    EXPECT_EQ(list->orbl.NOCC, 20);
    for (int i = 1; i <= 20; ++i) EXPECT_FLOAT_EQ(list->par.OCC(i), static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(list->par.OCC(21), 0.0f);
    EXPECT_FLOAT_EQ(list->par.CONSK, 1.75f);

    // Electron card: the count goes to OCC(1), OCC(2) marks the mode.
    auto electrons = model_with("   0\n   0\n   0\n  9.0    7\n      1.75\n\n       5.0\n   99.\n");
    electrons->par.OCC(2) = 1.0f;
    aread(*electrons);
    EXPECT_FLOAT_EQ(electrons->par.OCC(1), 9.0f);
    EXPECT_FLOAT_EQ(electrons->par.OCC(2), 0.0f);
}

TEST(Aread, UnitList) {
    auto none = model_with("   0\n   0\n   0\n  2.0\n      1.75\n\n       5.0\n  99.0\n");
    aread(*none);
    EXPECT_EQ(none->trans.NUNIT, 0);

    // Eight unit cards: no terminator, the next card is not read.
    std::string units;
    for (int u = 1; u <= 8; ++u) units += kUnitIdentity;
    auto eight = model_with("   0\n   0\n   0\n  2.0\n      1.75\n\n       5.0\n" + units + "0.5\n");
    aread(*eight);
    EXPECT_EQ(eight->trans.NUNIT, 8);
    EXPECT_EQ(eight->io.where(5), "deck:15");
}

// The card that ends the unit list: its second field switches the lattice
// sum completion on only for exactly 1; after eight unit cards it is read
// only when its first field reads 10 or more.
TEST(Aread, UnitTerminatorAndItsSwitch) {
    const std::string head = "   0\n   0\n   0\n  2.0\n      1.75\n\n       5.0\n";
    std::string eight;
    for (int u = 1; u <= 8; ++u) eight += kUnitIdentity;
    struct Case {
        const char* name;
        std::string units;  // unit cards and what follows them
        int nunit, lsum;
        std::string where;  // the card read last
    };
    const Case cases[] = {
        {"blank switch", kUnitIdentity + "  99.0\n", 1, 0, "deck:9"},
        {"switch on", kUnitIdentity + "  99.0   1.0\n", 1, 1, "deck:9"},
        {"switch 1 written 1.", kUnitIdentity + "   99.    1.\n", 1, 1, "deck:9"},
        {"zero", kUnitIdentity + "  99.0   0.0\n", 1, 0, "deck:9"},
        {"converged", kUnitIdentity + "  99.0   2.0\n", 1, 2, "deck:9"},
        {"converged, tolerance", kUnitIdentity + "  99.0   2.01.E-06\n", 1, 2, "deck:9"},
        {"other value", kUnitIdentity + "  99.0   3.0\n", 1, 0, "deck:9"},
        {"fraction", kUnitIdentity + "  99.0   1.5\n", 1, 0, "deck:9"},
        {"no units", "  10.0   1.0\n", 0, 1, "deck:8"},
        {"eight, terminator", eight + "  99.0   1.0\n", 8, 1, "deck:16"},
        {"eight, blank switch", eight + "  99.0\n", 8, 0, "deck:16"},
        {"eight, k-point", eight + "       0.5\n", 8, 0, "deck:15"},
        {"eight, sentinel", eight + "       2.0\n", 8, 0, "deck:15"},
        {"eight, sentinel in 1-6", eight + "   2.0\n", 8, 0, "deck:15"},
        {"eight, end of deck", eight, 8, 0, "deck:15"},
        {"eight, unreadable", eight + "  abc\n", 8, 0, "deck:15"},
    };
    for (const Case& c : cases) {
        auto m = model_with(head + c.units);
        aread(*m);
        EXPECT_EQ(m->trans.NUNIT, c.nunit) << c.name;
        EXPECT_EQ(m->trans.NUNITD, c.nunit) << c.name;
        EXPECT_EQ(m->trans.LSUM, c.lsum) << c.name;
        EXPECT_EQ(m->io.where(5), c.where) << c.name;
        if (c.lsum == 2) {
            EXPECT_EQ(m->trans.STOL, c.units.find("E-06") != std::string::npos ? 1e-6f : 1e-8f) << c.name;
        }
    }
    // A tolerance the converged sum cannot use is refused at its card.
    for (const char* tol : {"  -0.1", "   0.1", "1.E-12"}) {
        auto m = model_with(head + kUnitIdentity + "  99.0   2.0" + tol + "\n");
        try {
            aread(*m);
            ADD_FAILURE() << tol << " accepted";
        } catch (const DeckError& e) {
            EXPECT_NE(std::string(e.what()).find("deck:9: columns 13-18"), std::string::npos) << e.what();
        }
    }
}

// Multi-zeta s shells, each with its one-term zeta card.
std::string zeta_shells(int count) {
    std::string s;
    for (int k = 1; k <= count; ++k) s += shell_card(2, 0, "") + zeta_card(1, {"1.5", "1.0"});
    return s;
}

// Exactly at every limit: 60 atoms, 200 basis functions (48 x 4 + 3 + 5),
// 15 multi-zeta sets, 5 shells in a group, 200 occupation values.
TEST(Aread, DeckAtTheLimitsIsAccepted) {
    std::string deck = "    \n";
    for (int i = 1; i <= 48; ++i) deck += atom_card(1);
    for (int i = 1; i <= 3; ++i) deck += atom_card(2);
    for (int i = 1; i <= 8; ++i) deck += atom_card(3);
    deck += atom_card(6) + kEnd;
    deck += header_card("C", "2") + shell_card(2, 0, "1.6") + shell_card(2, 1, "1.6") + kEnd;
    deck += header_card("H", "1") + shell_card(1, 0, "1.3") + kEnd;
    deck += header_card("X", "-1");
    deck += header_card("U", "") + zeta_shells(5) + kEnd;
    deck += header_card("V", "5") + zeta_shells(5) + kEnd;
    deck += header_card("W", "5") + zeta_shells(5) + kEnd;
    deck += " 200\n";
    for (int c = 1; c <= 12; ++c) {
        for (int v = 1; v <= (c <= 11 ? 18 : 2); ++v) deck += " 2.0";
        deck += "\n";
    }
    deck += "      1.75\n\n       5.0\n   99.\n";
    auto m = model_with(deck);
    ASSERT_NO_THROW(aread(*m));
    EXPECT_EQ(m->atom.NAT, 60);
    EXPECT_EQ(m->par.NGROUP, 6);
    EXPECT_EQ(m->orbl.NZS, 15);
    EXPECT_EQ(m->orbl.NAOB(6), 5);
    EXPECT_EQ(m->orbl.KZQ(5, 6), 15);
    EXPECT_EQ(m->orbl.NOCC, 200);
    EXPECT_FLOAT_EQ(m->par.OCC(200), 2.0f);
    EXPECT_FLOAT_EQ(m->trans.TRM(1), 5.0f);
}

// Every refusal names the card (deck:line) and the limit.
TEST(Aread, RefusesDecksBeyondTheLimits) {
    const std::string one_atom = "   1\n" + atom_card(1) + kEnd;  // lines 1-3
    const std::string s_group = header_card("C", "") + shell_card(2, 0, "1.0") + kEnd;  // 3 lines
    std::string atoms61 = "    \n";
    for (int i = 1; i <= 61; ++i) atoms61 += atom_card(1);
    std::string atoms60 = "    \n";
    for (int i = 1; i <= 60; ++i) atoms60 += atom_card(1);
    std::string six_shells = one_atom + header_card("C", "");
    for (int k = 1; k <= 6; ++k) six_shells += shell_card(2, 0, "1.0");
    std::string sets16 = "   4\n" + atom_card(1) + atom_card(2) + atom_card(3) + atom_card(4) + kEnd;
    for (int j = 1; j <= 3; ++j) sets16 += header_card("Z", "") + zeta_shells(5) + kEnd;
    sets16 += header_card("Z", "") + zeta_shells(1);
    const std::string integrable_tail = " cannot be integrated (need 1 <= n <= 6 and 0 <= l <= 2, l < n)";
    const std::string electrons = ": the total electron count must be at least 0 and below 400";

    struct Case {
        std::string deck, message;
    };
    const Case cases[] = {
        {atoms61, "deck:62: atom card 61: 61 atoms: the limit is 60 atoms per cell"},
        {"   1\n" + atom_card(11), "deck:2: atom card 1: group number 11: group numbers run from 1 to 10"},
        {"   2\n" + atom_card(1) + atom_card(-2), "deck:3: atom card 2: group number -2: group numbers run from 1 to 10"},
        {one_atom + header_card("C", "6"), "deck:4: header card of group 1 (C   ): 6 shells: the limit is 5 shells per group"},
        {six_shells, "deck:10: shell card 6 of group 1 (C   ): the limit is 5 shells per group"},
        {one_atom + header_card("C", "3") + shell_card(2, 0, "1.0") + shell_card(2, 1, "1.0") + kEnd,
         "deck:7: group 1 (C   ): the header gives 3 shells but the block ends after 2"},
        {"   2\n" + atom_card(1) + atom_card(2) + kEnd + s_group + header_card("Si", "") +
             shell_card(3, 0, "1.4") + shell_card(4, 3, "1.0"),
         "deck:10: shell card 2 of group 2 (Si  ): n=4 l=3" + integrable_tail},
        {one_atom + header_card("C", "") + shell_card(7, 0, "1.0"), "deck:5: shell card 1 of group 1 (C   ): n=7 l=0" + integrable_tail},
        {one_atom + header_card("C", "") + shell_card(3, -1, "1.0"), "deck:5: shell card 1 of group 1 (C   ): n=3 l=-1" + integrable_tail},
        {one_atom + header_card("C", "") + shell_card(2, 2, "1.0"), "deck:5: shell card 1 of group 1 (C   ): n=2 l=2" + integrable_tail},
        {sets16, "deck:44: 16 multi-zeta sets: the limit is 15 sets per job"},
        {one_atom + header_card("C", "") + shell_card(2, 1, "") + zeta_card(4, {"1.0", "1.0"}),
         "deck:6: zeta card: NZD=4: the limit is 3 terms per multi-zeta set"},
        {atoms60 + kEnd + header_card("C", "") + shell_card(2, 0, "1.6") + shell_card(2, 1, "1.6") + kEnd,
         "deck:66: 240 basis functions: the limit is 200 per cell"},
        {one_atom + s_group + " 201\n", "deck:7: occupation-count card: 201 occupation values: the limit is 200"},
        {one_atom + s_group + "   0\n 400.\n", "deck:8: electron card: 400 electrons" + electrons},
        {one_atom + s_group + "    \n -2.0\n", "deck:8: electron card: -2 electrons" + electrons},
        {one_atom + s_group + "   2\n450. 0.0\n", "deck:8: occupation cards: 450 electrons" + electrons},
    };
    for (const Case& cs : cases) {
        auto m = model_with(cs.deck + kTail);
        try {
            aread(*m);
            ADD_FAILURE() << "accepted; expected: " << cs.message;
        } catch (const DeckError& e) {
            EXPECT_EQ(e.what(), cs.message);
        }
    }
}

TEST(Aread, ElectronCountJustBelowTheLimitIsAccepted) {
    auto m = model_with("   0\n   0\n   0\n399.5\n      1.75\n\n       5.0\n   99.\n");
    EXPECT_NO_THROW(aread(*m));
    EXPECT_FLOAT_EQ(m->par.OCC(1), 399.5f);
}

TEST(Aread, DeckEndingEarlyIsAReadError) {
    auto m = model_with("   1\n" + atom_card(1) + kEnd + header_card("C", "") + shell_card(2, 0, "1.0"));
    EXPECT_THROW(aread(*m), recordio::IoError);
}

}  // namespace
}  // namespace kreno::input
