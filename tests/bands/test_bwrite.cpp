// The band report of one k-point: table columns, the inverse gradients and
// their placeholder, the energy record and the coefficient block.
#include <gtest/gtest.h>

#include "support/files.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bands/bwrite.h"

namespace kreno::bands {
namespace {

constexpr int LFIN = 9;

using support::lines;

std::unique_ptr<Model> report_model(int NORB, int LMO) {
    auto m = std::make_unique<Model>();
    m->symorb.NORB = NORB;
    m->inout.LFIN = LFIN;
    m->inout.LMO = LMO;
    m->inout.XK = 0.5f;
    m->inout.YK = 0.25f;
    m->inout.ZK = 0.0f;
    for (int b = 1; b <= NORB; ++b) {
        m->on.EIGVL(b) = -1.0 + 0.01 * b;
        for (int i = 1; i <= NORB; ++i) m->on.CMO(i, b) = cplx(0.001 * i + b, -0.5 * i);
    }
    m->par.MOB = 1;
    m->par.MOE = NORB;
    m->io.capture(LFIN);
    m->io.capture(7);
    if (LMO != LFIN) m->io.capture(LMO);
    return m;
}

TEST(Bwrite, TableHeaderAndBandLine) {
    auto m = report_model(1, 0);
    m->on.EIGVL(1) = -1.0;
    m->par.OCC(1) = 2.0f;
    m->on.DEDK(1, 1) = 0.5f;
    m->on.DEDK(1, 2) = -0.25f;
    m->on.DEDK(1, 3) = 0.0f;
    bwrite(*m);
    EXPECT_EQ(lines(m->io.captured(LFIN)),
              (std::vector<std::string>{
                  "",
                  "",
                  "    N        (RY)           (EV)     ELECTRON   DE/DKX    DE/DKY    DE/DKZ     DX(E)     DY(E)"
                  "     DZ(E)",
                  "    1       -1.00000      -13.60580   2.00000   0.50000  -0.25000   0.00000   2.00000  -4.00000"
                  "   9.99999",
              }));
    EXPECT_EQ(m->io.captured(7), "   0.50000   0.25000   0.00000 -13.60580\n");
}

// The inverse gradient: below 1e-5 in magnitude the placeholder, from 1e-5
// on the reciprocal, which for magnitudes under 1e-4 overflows F10.5.
TEST(Bwrite, InverseGradientColumns) {
    struct Case {
        float g;
        const char* shown;
    };
    const Case cases[] = {
        {0.0f, "   9.99999"},  {0.5f, "   2.00000"},  {-0.25f, "  -4.00000"},  {9.9e-6f, "   9.99999"},
        {-9.9e-6f, "   9.99999"}, {1e-5f, "**********"}, {5e-5f, "**********"}, {-9e-5f, "**********"},
        {0.125f, "   8.00000"},
    };
    for (const Case& c : cases) {
        auto m = report_model(1, 0);
        for (int K = 1; K <= 3; ++K) m->on.DEDK(1, K) = c.g;
        bwrite(*m);
        const std::string line = lines(m->io.captured(LFIN)).at(3);
        ASSERT_EQ(line.size(), 105u);
        EXPECT_EQ(line.substr(75), std::string(c.shown) + c.shown + c.shown) << "gradient " << c.g;
    }
}

// 3 + NORB values at 150 per line: 147 bands fill one line, 148 spill one.
TEST(Bwrite, EnergyRecordLines) {
    for (int NORB : {147, 148}) {
        auto m = report_model(NORB, 0);
        bwrite(*m);
        const std::vector<std::string> en = lines(m->io.captured(7));
        ASSERT_EQ(en.size(), NORB == 147 ? 1u : 2u);
        EXPECT_EQ(en[0].size(), 1500u);
        if (NORB == 148) {
            EXPECT_EQ(en[1], "   6.53078");  // 13.6058 x (-1 + 1.48)
        }
    }
}

TEST(Bwrite, CoefficientBlock) {
    struct Case {
        int LMO, MOB, MOE;
        std::vector<int> bands;  // expected listed bands
    };
    const Case cases[] = {
        {0, 1, 7, {}},          // no listing unit
        {21, 1, 7, {}},         // outside 1..20
        {12, 3, 3, {3}},        // one band
        {12, 5, 30, {5, 6, 7}}, // stops at NORB
        {20, 1, 7, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        auto m = report_model(7, c.LMO);
        m->par.MOB = c.MOB;
        m->par.MOE = c.MOE;
        bwrite(*m);
        EXPECT_EQ(lines(m->io.captured(LFIN)).size(), 3u + 7u);  // the table is always written
        EXPECT_EQ(lines(m->io.captured(7)).size(), 1u);
        const std::vector<std::string> mo = lines(m->io.captured(c.LMO));
        if (c.bands.empty()) {
            EXPECT_TRUE(mo.empty()) << "LMO " << c.LMO;
            continue;
        }
        // "", "", title, then per band "", "", energy line, two coefficient lines.
        ASSERT_EQ(mo.size(), 3u + 5u * c.bands.size()) << "LMO " << c.LMO;
        EXPECT_EQ(mo[2], " COEFFICIENTS OF MO");
        for (std::size_t n = 0; n < c.bands.size(); ++n) {
            const int b = c.bands[n];
            const std::size_t at = 3 + 5 * n;
            char expect[40];
            std::snprintf(expect, sizeof expect, "    E (%3d ) = %10.5f", b, -1.0 + 0.01 * b);
            EXPECT_EQ(mo[at + 2], expect);
            // Six coefficients, real then imaginary part, to a line.
            EXPECT_EQ(mo[at + 3].size(), 120u);
            char first[24];
            std::snprintf(first, sizeof first, "%10.5f%10.5f", 0.001 + b, -0.5);
            EXPECT_EQ(mo[at + 3].substr(0, 20), first);
            char last[24];
            std::snprintf(last, sizeof last, "%10.5f%10.5f", 0.007 + b, -3.5);
            EXPECT_EQ(mo[at + 4], last);
        }
    }
}

}  // namespace
}  // namespace kreno::bands
