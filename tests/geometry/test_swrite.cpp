// Layout of the S and H listing: labelled column blocks of twelve values per
// line, continuation lines indented under them, H only for LOUT ≤ 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "geometry/swrite.h"

namespace kreno::geometry {
namespace {

std::unique_ptr<Model> listing_model(int norb, int nunit, int lout) {
    auto m = std::make_unique<Model>();
    m->inout.LOUT = lout;
    m->trans.NUNIT = nunit;
    m->snf.fit(norb, nunit);
    auto& o = m->symorb;
    o.NORB = norb;
    for (int j = 1; j <= norb; ++j) {
        o.IAT(j) = 1 + (j - 1) / 9;  // nine functions (s, p, d) per atom
        const int k = (j - 1) % 9;
        o.NQN(j) = k == 0 ? 4 : (k < 4 ? 4 : 3);
        o.LQN(j) = k == 0 ? 0 : (k < 4 ? 1 : 2);
        o.MQN(j) = k == 0 ? 0 : (k < 4 ? k - 2 : k - 6);
    }
    for (int u = 1; u <= nunit; ++u)
        for (int j = 1; j <= norb; ++j)
            for (int k = 1; k <= norb; ++k) {
                m->snf.SMAT(k, j, u) = 0.0137f * k - 0.071f * j + 0.5f * u;
                m->snf.HMAT(k, j, u) = -1.9f * m->snf.SMAT(k, j, u) - 0.003f;
            }
    m->io.capture(lout);
    return m;
}

std::string f10(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%10.5f", v);
    return b;
}
std::string i2(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%2d", v);
    return b;
}

// The listing written out field by field.
std::string expected(const Model& m, bool with_h) {
    const auto& o = m.symorb;
    auto blocks = [&](const DynCube<float>& A, int u) {
        std::string s;
        for (int j = 1; j <= o.NORB; ++j) {
            s += " (" + i2(o.IAT(j)) + i2(o.NQN(j)) + i2(o.LQN(j)) + i2(o.MQN(j)) + ") ";
            for (int k = 1; k <= o.NORB; ++k) {
                if (k > 12 && (k - 1) % 12 == 0) s += "\n            ";
                s += f10(A(k, j, u));
            }
            s += "\n";
        }
        return s;
    };
    std::string s;
    for (int u = 1; u <= m.trans.NUNIT; ++u) {
        // Units from the 100th on (completed lattice sums) take three columns.
        s += "\n\n S AND H MATRICES (" + (u < 100 ? i2(u) : std::to_string(u)) + "TH UNIT)\n\n";
        s += "\n  S MATRIX\n" + blocks(m.snf.SMAT, u);
        if (with_h) s += "\n  H MATRIX\n" + blocks(m.snf.HMAT, u);
    }
    return s;
}

TEST(Swrite, LayoutForTwelveThirteenAndThirtyFunctions) {
    struct Case {
        int norb, nunit, lout;
        int lines_per_block;
    };
    for (const Case c : {Case{12, 1, 10, 1}, Case{13, 2, 10, 2}, Case{30, 1, 11, 3},
                         Case{30, 2, 7, 3}, Case{13, 1, 20, 2}, Case{2, 101, 10, 1}}) {
        auto m = listing_model(c.norb, c.nunit, c.lout);
        swrite(*m);
        const std::string got = m->io.captured(c.lout);
        const bool with_h = c.lout <= 10;
        EXPECT_EQ(got, expected(*m, with_h)) << "NORB=" << c.norb << " LOUT=" << c.lout;
        // 5 header lines per unit, 2 per matrix title, the blocks.
        const int matrices = with_h ? 2 : 1;
        const long lines = std::count(got.begin(), got.end(), '\n');
        EXPECT_EQ(lines, c.nunit * (4 + matrices * (2 + c.norb * c.lines_per_block)));
        EXPECT_EQ(got.find("H MATRIX") != std::string::npos, with_h);
    }
}

TEST(Swrite, ThirteenFunctionsLiteralBlock) {
    auto m = listing_model(13, 1, 11);
    swrite(*m);
    const std::string got = m->io.captured(11);
    // Column 5 is the d function of order −2 on atom 1; its thirteenth value
    // goes on an indented line of its own.
    const std::string line1 = " ( 1 3 2-2)    0.15870   0.17240   0.18610   0.19980   0.21350"
                              "   0.22720   0.24090   0.25460   0.26830   0.28200   0.29570"
                              "   0.30940\n               0.32310\n";
    EXPECT_NE(got.find(line1), std::string::npos) << got;
    EXPECT_EQ(got.rfind("\n\n S AND H MATRICES ( 1TH UNIT)\n\n\n  S MATRIX\n (", 0), 0u);
}

}  // namespace
}  // namespace kreno::geometry
