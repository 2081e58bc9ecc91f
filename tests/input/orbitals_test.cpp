// Orbital list, MO print range and the filling of occupations.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "input/orbitals.h"

namespace kreno::input {
namespace {

struct Shell {
    int n, l;
    float z, h;
    int kz;
};

// A model whose atoms use the given groups; group j holds the given shells.
std::unique_ptr<Model> model_of(const std::vector<int>& atoms, const std::vector<std::vector<Shell>>& groups) {
    auto m = std::make_unique<Model>();
    m->atom.NAT = static_cast<int>(atoms.size());
    for (int a = 1; a <= m->atom.NAT; ++a) m->atom.NSP(a) = atoms[a - 1];
    for (int j = 1; j <= static_cast<int>(groups.size()); ++j) {
        const auto& g = groups[j - 1];
        m->orbl.NAOB(j) = static_cast<int>(g.size());
        for (int k = 1; k <= m->orbl.NAOB(j); ++k) {
            const Shell& s = g[k - 1];
            m->orbl.NQ(k, j) = s.n;
            m->orbl.LQ(k, j) = s.l;
            m->orbl.ZQ(k, j) = s.z;
            m->orbl.HQ(k, j) = s.h;
            m->orbl.KZQ(k, j) = s.kz;
        }
    }
    m->par.OCC(1) = 2.0f;
    m->par.OCC(2) = 2.0f;
    return m;
}

struct Function {
    int n, l, mq, atom, kz;
    float zeta, h;
};

void expect_list(const Model& m, const std::vector<Function>& want) {
    const Symorb& s = m.symorb;
    ASSERT_EQ(s.NORB, static_cast<int>(want.size()));
    for (int i = 1; i <= s.NORB; ++i) {
        const Function& f = want[i - 1];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.NQN(i), f.n);
        EXPECT_EQ(s.LQN(i), f.l);
        EXPECT_EQ(s.MQN(i), f.mq);
        EXPECT_EQ(s.IAT(i), f.atom);
        EXPECT_EQ(s.KZ(i), f.kz);
        EXPECT_EQ(s.ZETA(i), f.zeta);
        EXPECT_EQ(s.HII(i), f.h);
    }
}

TEST(Begin, OneAtomWithSAndPShells) {
    auto m = model_of({1}, {{{2, 0, 1.625f, -1.5f, 0}, {2, 1, 1.625f, -0.8f, 0}}});
    begin(*m);
    expect_list(*m, {{2, 0, 0, 1, 0, 1.625f, -1.5f},
                     {2, 1, -1, 1, 0, 1.625f, -0.8f},
                     {2, 1, 0, 1, 0, 1.625f, -0.8f},
                     {2, 1, 1, 1, 0, 1.625f, -0.8f}});
}

// Atoms in input order, each with its own group's shells; a multi-zeta
// shell (exponent zero or negative) gives ZETA = 0 and its set number.
TEST(Begin, AtomsInOrderAndMultiZetaShells) {
    auto m = model_of({2, 1, 2}, {{{1, 0, 1.3f, -1.0f, 0}},
                                  {{3, 2, 0.0f, -0.5f, 1}, {4, 0, -1.0f, -0.7f, 2}}});
    begin(*m);
    std::vector<Function> want;
    for (int a : {1, 3}) {
        if (a == 3) want.push_back({1, 0, 0, 2, 0, 1.3f, -1.0f});
        for (int mq = -2; mq <= 2; ++mq) want.push_back({3, 2, mq, a, 1, 0.0f, -0.5f});
        want.push_back({4, 0, 0, a, 2, 0.0f, -0.7f});
    }
    expect_list(*m, want);
}

TEST(Begin, GroupWithoutShellsGivesNoFunctions) {
    auto m = model_of({1, 2}, {{{1, 0, 1.3f, -1.0f, 0}}, {}});
    m->orbl.NAOB(2) = -1;
    begin(*m);
    expect_list(*m, {{1, 0, 0, 1, 0, 1.3f, -1.0f}});
}

TEST(Begin, PrintRange) {
    struct Case {
        int mob, moe, want_mob, want_moe;
    };
    // One s+p atom: NORB = 4.
    const Case cases[] = {{0, 7, 1, 4}, {-3, 2, 1, 4}, {5, 3, 5, 5}, {5, 300, 5, 300}, {2, 2, 2, 2}};
    for (const Case& c : cases) {
        auto m = model_of({1}, {{{2, 0, 1.6f, -1.5f, 0}, {2, 1, 1.6f, -0.8f, 0}}});
        m->par.MOB = c.mob;
        m->par.MOE = c.moe;
        begin(*m);
        EXPECT_EQ(m->par.MOB, c.want_mob) << c.mob << "," << c.moe;
        EXPECT_EQ(m->par.MOE, c.want_moe) << c.mob << "," << c.moe;
    }
}

// A zero second occupation makes OCC(1) the electron count: pairs from the
// bottom, the remainder in the next band, zeros up to NORB.
TEST(Begin, Occupations) {
    struct Case {
        std::vector<float> given, want;
    };
    const Case cases[] = {
        {{9.0f}, {2, 2, 2, 2, 1, 0, 0, 0}},
        {{8.0f}, {2, 2, 2, 2, 0, 0, 0, 0}},
        {{1.0f}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {{7.5f}, {2, 2, 2, 1.5f, 0, 0, 0, 0}},
        {{0.0f}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{2.0f, 2.0f, 1.0f}, {2, 2, 1, 0, 0, 0, 0, 0}},
        {{2.0f, 0.0f, 2.0f}, {2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Two s+p atoms: NORB = 8; stale values beyond the given ones.
        auto m = model_of({1, 1}, {{{2, 0, 1.6f, -1.5f, 0}, {2, 1, 1.6f, -0.8f, 0}}});
        for (int i = 1; i <= MXOCC; ++i) m->par.OCC(i) = 0.0f;
        for (std::size_t i = 0; i < c.given.size(); ++i) m->par.OCC(static_cast<int>(i) + 1) = c.given[i];
        if (c.given.size() == 1 || c.given[1] == 0.0f)
            for (int i = 4; i <= 8; ++i) m->par.OCC(i) = 9.0f;  // must be cleared up to NORB
        begin(*m);
        for (int i = 1; i <= 8; ++i) EXPECT_EQ(m->par.OCC(i), c.want[i - 1]) << "OCC(" << i << ") for " << c.given[0];
    }
}

// 399.5 electrons fill 199 pairs and put 1.5 into OCC(200), past NORB.
TEST(Begin, LargestElectronCountStaysInsideOcc) {
    auto m = model_of({1}, {{{1, 0, 1.3f, -1.0f, 0}}});
    m->par.OCC(1) = 399.5f;
    m->par.OCC(2) = 0.0f;
    begin(*m);
    EXPECT_EQ(m->par.OCC(199), 2.0f);
    EXPECT_EQ(m->par.OCC(200), 1.5f);
}

}  // namespace
}  // namespace kreno::input
