// The k-point loop: Bloch sums against the double-precision lattice sum,
// band energies against the closed form of a 1s chain and LAPACK's zhegv,
// band gradients against central differences of independently computed
// band energies, and the card and unit handling of the loop.
#include <gtest/gtest.h>

#include "support/files.h"
#include <sched.h>

#include <cstring>

#include "model/cpus.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bands/bwrite.h"
#include "bands/calc.h"
#include "bands/gradient.h"
#include "bands/solut.h"

#if KRENO_HAVE_LAPACK
extern "C" void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n,
                       std::complex<double>* a, const int* lda, std::complex<double>* b, const int* ldb,
                       double* w, std::complex<double>* work, const int* lwork, double* rwork, int* info,
                       std::size_t, std::size_t);
#endif

namespace kreno::bands {
namespace {

constexpr double PI = 3.14159265358979323846;
using Translation = std::array<float, 3>;

// Real-space matrices of the largest job, filled by hand in the tests.
std::unique_ptr<Model> new_model() {
    auto m = std::make_unique<Model>();
    m->snf.fit(MXDIM, MXUNIT);
    return m;
}

// A crystal of N orbitals: unit 1 the home unit, units 2.. the given
// translations. S(1) is the identity plus a small symmetric part and every
// overlap element is small enough that S(k) is diagonally dominant, hence
// positive definite at every k; H couples strongly so that bands disperse.
void fill_crystal(Model& m, int N, const std::vector<Translation>& T, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int NUNIT = 1 + static_cast<int>(T.size());
    m.symorb.NORB = N;
    m.trans.NUNIT = NUNIT;
    for (int t = 2; t <= NUNIT; ++t)
        for (int c = 0; c < 3; ++c) m.trans.UNT(10 + c, t) = T[static_cast<std::size_t>(t - 2)][static_cast<std::size_t>(c)];
    const float s_off = 0.9f / static_cast<float>(N * (2 * NUNIT - 1));
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= j; ++i) {
            const float s = i == j ? 1.0f : s_off * u(rng);
            const float h = i == j ? -1.5f + 1.2f * static_cast<float>(i) / static_cast<float>(N) + 0.05f * u(rng)
                                   : 0.15f * u(rng);
            m.snf.SMAT(i, j, 1) = m.snf.SMAT(j, i, 1) = s;
            m.snf.HMAT(i, j, 1) = m.snf.HMAT(j, i, 1) = h;
        }
    for (int t = 2; t <= NUNIT; ++t)
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                m.snf.SMAT(i, j, t) = s_off * u(rng);
                m.snf.HMAT(i, j, t) = 0.2f * u(rng);
            }
}

using Dense = std::vector<std::complex<double>>;  // N x N, column-major

// S(k) or H(k) in double precision straight from the lattice sum
// A(1) + sum_u (z_u A(u) + conj(z_u) A(u)^T), z_u = exp(i pi k.T_u).
Dense lattice_sum(const Model& m, const DynCube<float>& A, const std::array<double, 3>& k) {
    const int N = m.symorb.NORB;
    Dense out(static_cast<std::size_t>(N) * N);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            std::complex<double> v = A(i, j, 1);
            for (int u = 2; u <= m.trans.NUNIT; ++u) {
                double kt = 0.0;
                for (int c = 0; c < 3; ++c) kt += k[static_cast<std::size_t>(c)] * m.trans.UNT(10 + c, u);
                const std::complex<double> z = std::polar(1.0, PI * kt);
                v += z * static_cast<double>(A(i, j, u)) + std::conj(z) * static_cast<double>(A(j, i, u));
            }
            out[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * N] = v;
        }
    return out;
}

// Bloch sums, solut and the gradient for one k-point, as calc does them.
void solve_point(Model& m, const std::array<double, 3>& k, GradientWork& work) {
    m.inout.XK = static_cast<float>(k[0]);
    m.inout.YK = static_cast<float>(k[1]);
    m.inout.ZK = static_cast<float>(k[2]);
    bloch_sums(m.snf, m.symorb.NORB, m.trans.NUNIT, phases(m.inout, m.trans), m.on);
    solut(m.on, m.symorb.NORB, m.io);
    band_gradient(m, work);
}

#if KRENO_HAVE_LAPACK
// Band energies in double precision, independent of the code under test.
std::vector<double> lapack_bands(const Model& m, const std::array<double, 3>& k) {
    Dense H = lattice_sum(m, m.snf.HMAT, k), S = lattice_sum(m, m.snf.SMAT, k);
    int itype = 1, n = m.symorb.NORB, info = 0, lwork = 4 * n;
    std::vector<double> w(static_cast<std::size_t>(n)), rwork(static_cast<std::size_t>(3 * n));
    Dense work(static_cast<std::size_t>(lwork));
    zhegv_(&itype, "N", "U", &n, H.data(), &n, S.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1,
           1);
    EXPECT_EQ(info, 0);
    return w;
}
#endif

TEST(BlochSums, MatchTheLatticeSum) {
    struct Case {
        std::vector<Translation> T;
        std::array<double, 3> k;
    };
    const std::vector<Translation> cell = {{1, 0, 0}, {0, 1, 0}, {1, -1, 2}};
    const Case cases[] = {
        {{}, {0.3, 0.2, 0.1}},             // home unit alone
        {cell, {0.0, 0.0, 0.0}},           // all phases zero
        {cell, {0.37, -0.61, 0.23}},       // general point
        {cell, {1.0, 0.5, -0.5}},          // zone boundary along x
    };
    for (const Case& c : cases) {
        auto m = new_model();
        fill_crystal(*m, 7, c.T, 11);  // 28 packed elements: a whole vector and a remainder
        m->inout.XK = static_cast<float>(c.k[0]);
        m->inout.YK = static_cast<float>(c.k[1]);
        m->inout.ZK = static_cast<float>(c.k[2]);
        const Phases ph = phases(m->inout, m->trans);
        bloch_sums(m->snf, 7, m->trans.NUNIT, ph, m->on);
        // The packed sums of the k-point loop: the same bits on every path.
        UnitPairs pairs;
        pack_unit_pairs(m->snf, 7, m->trans.NUNIT, pairs);
        for (kernels::Isa isa : {kernels::Isa::scalar, kernels::Isa::avx2, kernels::Isa::avx512}) {
            if (isa == kernels::Isa::avx512 && kernels::best_isa() != isa) continue;
            if (isa == kernels::Isa::avx2 && kernels::best_isa() == kernels::Isa::scalar) continue;
            auto packed = new_model();
            bloch_sums(pairs, ph, packed->on, isa);
            for (int j = 1; j <= 7; ++j)
                for (int i = 1; i <= 7; ++i) {
                    EXPECT_EQ(packed->on.SK(i, j), m->on.SK(i, j)) << i << "," << j;
                    EXPECT_EQ(packed->on.HK(i, j), m->on.HK(i, j)) << i << "," << j;
                }
        }
        const Dense S = lattice_sum(*m, m->snf.SMAT, c.k), H = lattice_sum(*m, m->snf.HMAT, c.k);
        for (int j = 1; j <= 7; ++j)
            for (int i = 1; i <= 7; ++i) {
                const std::size_t at = static_cast<std::size_t>(i - 1 + (j - 1) * 7);
                EXPECT_NEAR(std::abs(m->on.SK(i, j) - S[at]), 0.0, 2e-6) << i << "," << j;
                EXPECT_NEAR(std::abs(m->on.HK(i, j) - H[at]), 0.0, 2e-6) << i << "," << j;
                if (c.T.empty()) {  // the home unit passes through unchanged
                    EXPECT_EQ(m->on.SK(i, j), std::complex<double>(m->snf.SMAT(i, j, 1), 0.0));
                    EXPECT_EQ(m->on.HK(i, j), std::complex<double>(m->snf.HMAT(i, j, 1), 0.0));
                }
            }
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(m->on.SK(i, i).imag(), 0.0);
    }
}

// One 1s function per cell with on-site alpha and nearest-neighbour s, beta:
// eps(k) = (alpha + 2 beta cos pi k) / (1 + 2 s cos pi k). One unit at +1
// gives the pair of neighbours, since the Bloch sum adds its transpose with
// the opposite phase; units at +1 and -1 each count both neighbours and so
// need half the coupling.
TEST(Chain1s, EnergiesAndGradientsFollowTheClosedForm) {
    const double alpha = -1.0, beta = -0.35, s = 0.2;
    struct Form {
        std::vector<Translation> T;
        float scale;
    };
    const Form forms[] = {{{{1, 0, 0}}, 1.0f}, {{{1, 0, 0}, {-1, 0, 0}}, 0.5f}};
    for (const Form& f : forms) {
        auto m = new_model();
        m->symorb.NORB = 1;
        m->trans.NUNIT = 1 + static_cast<int>(f.T.size());
        m->snf.SMAT(1, 1, 1) = 1.0f;
        m->snf.HMAT(1, 1, 1) = static_cast<float>(alpha);
        for (int u = 2; u <= m->trans.NUNIT; ++u) {
            m->trans.UNT(10, u) = f.T[static_cast<std::size_t>(u - 2)][0];
            m->snf.SMAT(1, 1, u) = f.scale * static_cast<float>(s);
            m->snf.HMAT(1, 1, u) = f.scale * static_cast<float>(beta);
        }
        m->par.CON = 1.0f;
        GradientWork work;
        for (double k : {0.0, 0.2, 0.5, 0.8, 1.0}) {
            solve_point(*m, {k, 0.0, 0.0}, work);
            const double c = std::cos(PI * k), d = 1.0 + 2.0 * s * c;
            const double eps = (alpha + 2.0 * beta * c) / d;
            const double slope = 2.0 * PI * std::sin(PI * k) * (s * alpha - beta) / (d * d);
            EXPECT_NEAR(m->on.EIGVL(1), eps, 1e-6) << "k=" << k;
            EXPECT_NEAR(m->on.DEDK(1, 1), slope, 1e-5) << "k=" << k;
            EXPECT_EQ(m->on.DEDK(1, 2), 0.0f);  // no translation along y or z
            EXPECT_EQ(m->on.DEDK(1, 3), 0.0f);
        }
    }
}

#if KRENO_HAVE_LAPACK
// An s/p-like cell (one s and three p functions on each of two atoms) at a
// general k-point: the band energies of the whole chain Bloch sums -> solut
// against zhegv on the double-precision S(k), H(k).
TEST(BandEnergies, MatchZhegvAtAGeneralPoint) {
    auto m = new_model();
    fill_crystal(*m, 8, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}}, 5);
    GradientWork work;
    const std::array<double, 3> k = {0.31, -0.47, 0.73};
    solve_point(*m, k, work);
    const std::vector<double> ref = lapack_bands(*m, k);
    for (int b = 1; b <= 8; ++b) EXPECT_NEAR(m->on.EIGVL(b), ref[static_cast<std::size_t>(b - 1)], 2e-6) << b;
}

// dE/dk against central differences of zhegv band energies (step 1e-4, so
// the difference is exact to about 1e-8), at general points where all bands
// are apart. CON scales every gradient.
TEST(BandGradient, MatchesCentralDifferences) {
    struct Case {
        const char* name;
        int N;
        std::vector<Translation> T;
        std::array<double, 3> k;
    };
    const Case cases[] = {
        {"chain", 4, {{1, 0, 0}, {2, 0, 0}}, {0.37, 0.0, 0.0}},
        {"chain near the zone boundary", 4, {{1, 0, 0}, {2, 0, 0}}, {0.83, 0.2, -0.1}},
        {"3D cell with a diagonal unit", 6, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, {0.29, -0.53, 0.66}},
        {"3D cell, oblique units", 6, {{1, 0, 0}, {1, 1, 0}, {0, -1, 1}, {2, 1, -1}}, {-0.71, 0.42, 0.18}},
    };
    const float CON = 2.5f;
    const double h = 1e-4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = new_model();
        fill_crystal(*m, c.N, c.T, 23);
        m->par.CON = CON;
        GradientWork work;
        solve_point(*m, c.k, work);
        const std::vector<double> e0 = lapack_bands(*m, c.k);
        for (int b = 1; b < c.N; ++b)
            ASSERT_GT(e0[static_cast<std::size_t>(b)] - e0[static_cast<std::size_t>(b - 1)], 1e-3)
                << "bands " << b << " and " << b + 1 << " too close for the test";
        for (int K = 1; K <= 3; ++K) {
            std::array<double, 3> kp = c.k, km = c.k;
            kp[static_cast<std::size_t>(K - 1)] += h;
            km[static_cast<std::size_t>(K - 1)] -= h;
            const std::vector<double> ep = lapack_bands(*m, kp), em = lapack_bands(*m, km);
            for (int b = 1; b <= c.N; ++b) {
                const std::size_t at = static_cast<std::size_t>(b - 1);
                const double ref = CON * (ep[at] - em[at]) / (2.0 * h);
                EXPECT_NEAR(m->on.DEDK(b, K), ref, 1e-4 * std::max(std::abs(ref), 1e-2))
                    << "band " << b << " direction " << K;
            }
        }
    }
}
#endif

// The directions may run on two threads; the gradients must be the same bit
// for bit when the process is held to one processor.
TEST(BandGradient, SameOnOneProcessor) {
    auto m = new_model();
    fill_crystal(*m, 6, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, 23);
    GradientWork work;
    solve_point(*m, {0.29, -0.53, 0.66}, work);
    const auto free = m->on.DEDK;
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: the run held to one is the run already made";
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    ASSERT_EQ(kreno::available_cpus(), 1);
    m->on.DEDK = {};
    band_gradient(*m, work);
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(std::memcmp(free.data(), m->on.DEDK.data(), sizeof free), 0);
}

// --- the loop over k-point cards -------------------------------------------

constexpr int LIN = 8, LFIN = 9;

std::string card(double x, double y, double z) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f", x, y, z);
    return buf;
}

// A two-orbital chain whose cards are read from unit 8; report units captured.
std::unique_ptr<Model> deck_model(const std::string& cards, int LMO) {
    auto m = new_model();
    fill_crystal(*m, 2, {{1, 0, 0}}, 3);
    m->inout.LIN = LIN;
    m->inout.LFIN = LFIN;
    m->inout.LMO = LMO;
    m->par.CON = 1.0f;
    m->io.attach_text(LIN, cards);
    for (int unit : {6, 7, LFIN}) m->io.capture(unit);
    if (LMO != LFIN && LMO > 0) m->io.capture(LMO);
    return m;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using support::lines;

// The processor time after "C-TIME=" differs from run to run.
std::string mask_time(const std::string& s) {
    std::string out = s;
    for (std::size_t at = out.find("C-TIME="); at != std::string::npos; at = out.find("C-TIME=", at + 1))
        out.replace(at + 7, 10, "##########");
    return out;
}

TEST(Calc, SentinelAsFirstCardPrintsNothing) {
    auto m = deck_model(card(1.5, 0, 0) + "\n" + card(0.25, 0, 0) + "\n", LFIN);
    calc(*m);
    EXPECT_EQ(m->io.captured(LFIN), "");
    EXPECT_EQ(m->io.captured(6), "");
    EXPECT_EQ(m->io.captured(7), "");
    float x = 0, y = 0, z = 0;  // the sentinel is consumed, the next card is not
    m->io.read(LIN, recordio::Format("(3F10.0)"), {&x, &y, &z});
    EXPECT_EQ(x, 0.25f);
}

TEST(Calc, EachPointHasHeaderTableEnergyRecordAndEndLine) {
    auto m = deck_model(card(1.0, 0, 0) + "\n" + card(0.5, -0.25, 0.125) + "\n" + card(2.0, 0, 0) + "\n", LFIN);
    calc(*m);
    const std::string fin = m->io.captured(LFIN);
    const std::vector<std::string> out = lines(fin);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[2], " *****  1TH POINT *****  ( K(X), K(Y), K(Z) ) = (  1.000,  0.000,  0.000)");
    EXPECT_NE(fin.find(" *****  2TH POINT *****  ( K(X), K(Y), K(Z) ) = (  0.500, -0.250,  0.125)"),
              std::string::npos);
    EXPECT_EQ(count(fin, "TH POINT"), 2);  // LMO == LFIN: the header once
    EXPECT_EQ(count(fin, "DE/DKX"), 2);
    const std::vector<std::string> en = lines(m->io.captured(7));
    ASSERT_EQ(en.size(), 2u);
    EXPECT_EQ(en[0].substr(0, 30), "   1.00000   0.00000   0.00000");
    EXPECT_EQ(en[1].size(), 50u);
    const std::string six = m->io.captured(6);
    EXPECT_EQ(count(six, "\n END OF ONE POINT C-TIME="), 2);
    EXPECT_EQ(six.substr(0, 26), "\n END OF ONE POINT C-TIME=");
}

TEST(Calc, StopsAfterOneHundredPoints) {
    std::string cards;
    for (int p = 1; p <= 101; ++p) cards += card(p / 1000.0, 0, 0) + "\n";
    auto m = deck_model(cards, LFIN);
    calc(*m);
    const std::string fin = m->io.captured(LFIN);
    EXPECT_EQ(count(fin, "TH POINT"), 100);
    EXPECT_NE(fin.find(" *****100TH POINT"), std::string::npos);
    EXPECT_EQ(lines(m->io.captured(7)).size(), 100u);
    float x = 0, y = 0, z = 0;  // the 101st card is still there
    m->io.read(LIN, recordio::Format("(3F10.0)"), {&x, &y, &z});
    EXPECT_EQ(x, 0.101f);
}

TEST(Calc, HeaderIsCopiedToAnyOtherLMO) {
    // 21 is outside the listing range: the header copy goes there all the
    // same, the coefficient block does not.
    auto m = deck_model(card(0.5, 0, 0) + "\n" + card(9.0, 0, 0) + "\n", 21);
    calc(*m);
    EXPECT_EQ(lines(m->io.captured(21)),
              (std::vector<std::string>{"", "", " *****  1TH POINT *****  ( K(X), K(Y), K(Z) ) = (  0.500,  0.000,  0.000)"}));
    EXPECT_EQ(count(m->io.captured(LFIN), "TH POINT"), 1);
    // A negative unit takes the copy and shows nothing.
    auto n = deck_model(card(0.5, 0, 0) + "\n" + card(9.0, 0, 0) + "\n", -4);
    EXPECT_NO_THROW(calc(*n));
    EXPECT_EQ(count(n->io.captured(LFIN), "TH POINT"), 1);
}

TEST(Calc, GradientSwitchAndSingleUnit) {
    // ISTOP != 0: DEDK keeps what it held.
    auto m = deck_model(card(0.3, 0, 0) + "\n" + card(5.0, 0, 0) + "\n", LFIN);
    m->par.ISTOP = 1;
    for (int b = 1; b <= 2; ++b)
        for (int K = 1; K <= 3; ++K) m->on.DEDK(b, K) = 0.125f * static_cast<float>(b + K);
    calc(*m);
    for (int b = 1; b <= 2; ++b)
        for (int K = 1; K <= 3; ++K) EXPECT_EQ(m->on.DEDK(b, K), 0.125f * static_cast<float>(b + K));
    // NUNIT = 1: the home-unit matrices and zero gradients.
    auto one = deck_model(card(0.3, 0.7, 0.1) + "\n" + card(5.0, 0, 0) + "\n", LFIN);
    one->trans.NUNIT = 1;
    one->on.DEDK(1, 1) = 7.0f;
    calc(*one);
    for (int b = 1; b <= 2; ++b)
        for (int K = 1; K <= 3; ++K) EXPECT_EQ(one->on.DEDK(b, K), 0.0f);
    EXPECT_EQ(one->on.SK(1, 2), std::complex<double>(one->snf.SMAT(1, 2, 1), 0.0));
}

// Points are solved side by side but reported in deck order: whatever stops
// the list (an unreadable card, the end of the deck, an overlap that is not
// positive definite, the 100-point cap) leaves the same records on every
// unit, and the same cards unread, on any number of processors. The chain has
// S(k) = 1 + 1.2 cos(pi k), negative at k = 1.
TEST(Calc, SameRecordsAndStopOnAnyProcessorCount) {
    struct Case {
        const char* what;
        std::string cards;
        int headers, tables;  // on LFIN
        const char* stop;     // "", "io" or "overlap"
    };
    std::string hundred_and_one;
    for (int p = 1; p <= 101; ++p) hundred_and_one += card(p / 1000.0, 0, 0) + "\n";
    const std::string a = card(0.0, 0, 0) + "\n" + card(0.25, 0, 0) + "\n";
    // Longer lists keep more points in flight than records are kept for.
    std::string twelve;
    for (int p = 0; p < 12; ++p) twelve += card(p / 30.0, 0, 0) + "\n";
    const std::vector<Case> cases = {
        {"overlap not positive at point 3", a + card(1.0, 0, 0) + "\n" + card(0.5, 0, 0) + "\n" + card(2, 0, 0) + "\n",
         3, 2, "overlap"},
        {"unreadable third card", a + "       abc\n" + card(0.5, 0, 0) + "\n", 2, 2, "io"},
        {"deck ends without a sentinel", a, 2, 2, "io"},
        {"101 cards", hundred_and_one, 100, 100, ""},
        {"overlap not positive at point 13 of 16",
         twelve + card(1.0, 0, 0) + "\n" + card(0.1, 0, 0) + "\n" + card(0.2, 0, 0) + "\n" + card(0.3, 0, 0) + "\n" +
             card(2, 0, 0) + "\n",
         13, 12, "overlap"},
        {"unreadable 13th card", twelve + "       abc\n" + card(0.5, 0, 0) + "\n", 12, 12, "io"},
        {"twelve points", twelve + card(2, 0, 0) + "\n", 12, 12, ""},
    };
    for (const Case& c : cases) {
        std::string first[4];
        for (int cpus : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(cpus) + " processors");
            auto m = new_model();
            m->symorb.NORB = 1;
            m->trans.NUNIT = 2;
            m->trans.UNT(10, 2) = 1.0f;
            m->snf.SMAT(1, 1, 1) = 1.0f;
            m->snf.SMAT(1, 1, 2) = 0.6f;
            m->snf.HMAT(1, 1, 1) = -1.0f;
            m->snf.HMAT(1, 1, 2) = -0.3f;
            m->par.CON = 1.0f;
            m->inout.LIN = LIN;
            m->inout.LFIN = LFIN;
            m->inout.LMO = LFIN;
            m->machine.cpus = cpus;
            m->io.attach_text(LIN, c.cards);
            for (int unit : {6, 7, LFIN}) m->io.capture(unit);
            std::string stop;
            try {
                calc(*m);
            } catch (const recordio::IoError&) {
                stop = "io";
            } catch (const StopRun& s) {
                stop = s.status == 3 ? "overlap" : "other";
            }
            EXPECT_EQ(stop, c.stop);
            const std::string got[4] = {m->io.captured(6), m->io.captured(7), m->io.captured(LFIN), stop};
            EXPECT_EQ(count(got[2], "TH POINT"), c.headers);
            EXPECT_EQ(count(got[2], "DE/DKX"), c.tables);
            EXPECT_EQ(static_cast<int>(lines(got[1]).size()), c.tables);
            EXPECT_EQ(count(got[0], "END OF ONE POINT"), c.tables);
            if (stop == "overlap") {
                const std::string message = "\n\n ***** ERROR *****\n EIGVL OF S.LE.0 IN DIM=  1\n";
                ASSERT_GE(got[0].size(), message.size());
                EXPECT_EQ(got[0].substr(got[0].size() - message.size()), message);
            }
            if (cpus == 1) {
                for (int u = 0; u < 4; ++u) first[u] = got[u];
            } else {
                for (int u = 0; u < 4; ++u) EXPECT_EQ(mask_time(got[u]), mask_time(first[u])) << "record " << u;
            }
            if (c.headers == 100) {
                float x = 0, y = 0, z = 0;  // the 101st card is still there
                m->io.read(LIN, recordio::Format("(3F10.0)"), {&x, &y, &z});
                EXPECT_EQ(x, 0.101f);
            }
        }
    }
}

// A second job with the gradient switched off reports the gradients of the
// first job's last point, and the coefficient block follows each point's own
// results, however many points were in flight.
TEST(Calc, GradientsKeptIntoTheNextJobOnAnyProcessorCount) {
    std::string first[3];
    for (int cpus : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(cpus) + " processors");
        // Ten points in the first job: the last one is not in the job's own
        // record when points are in flight.
        std::string first_job;
        for (const double k : {0.1, 0.3, 0.7, 0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65})
            first_job += card(k, 0, 0) + "\n";
        auto m = deck_model(first_job + card(5, 0, 0) + "\n" + card(0.2, 0, 0) + "\n" + card(0.6, 0, 0) + "\n" +
                                card(5, 0, 0) + "\n",
                            LFIN);
        m->machine.cpus = cpus;
        m->par.MOB = 1;
        m->par.MOE = 2;
        calc(*m);
        const auto last = m->on.DEDK;
        m->par.ISTOP = 1;
        calc(*m);
        EXPECT_EQ(std::memcmp(last.data(), m->on.DEDK.data(), sizeof last), 0);
        const std::string got[3] = {mask_time(m->io.captured(6)), m->io.captured(7), m->io.captured(LFIN)};
        EXPECT_EQ(count(got[2], "COEFFICIENTS OF MO"), 12);
        for (int u = 0; u < 3; ++u) {
            if (cpus == 1) first[u] = got[u];
            EXPECT_EQ(got[u], first[u]) << "record " << u;
        }
    }
}

// The whole loop on a 3D cell of 13 orbitals (91 packed elements: whole
// vectors and a remainder at every width) with the coefficient listing:
// the scalar paths, the widest vector path and one or two processors give
// the same records and the same bits of every point's energies, gradients
// and coefficients.
TEST(Calc, SameRecordsOnEveryVectorPathAndProcessorCount) {
    std::string cards;
    for (int p = 0; p < 9; ++p) cards += card(0.11 * p - 0.4, 0.07 * p, 0.5 - 0.13 * p) + "\n";
    cards += card(2, 0, 0) + "\n";
    std::string first[4];
    bool have_first = false;
    for (const auto& [vector, cpus] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 2}, std::pair{false, 2}}) {
        SCOPED_TRACE(std::string(vector ? "vector" : "scalar") + ", " + std::to_string(cpus) + " processors");
        auto m = new_model();
        fill_crystal(*m, 13, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, -1, 1}}, 31);
        m->par.CON = 1.0f;
        m->par.MOB = 1;
        m->par.MOE = 13;
        m->inout.LIN = LIN;
        m->inout.LFIN = LFIN;
        m->inout.LMO = LFIN;
        m->machine.vector = vector;
        m->machine.cpus = cpus;
        m->io.attach_text(LIN, cards);
        for (int unit : {6, 7, LFIN}) m->io.capture(unit);
        std::string bits;
        m->point_written = [&bits](const Model&, const On& on) {
            auto add = [&bits](const void* p, std::size_t n) { bits.append(static_cast<const char*>(p), n); };
            add(on.EIGVL.data(), 13 * sizeof(double));
            for (int K = 1; K <= 3; ++K)
                for (int b = 1; b <= 13; ++b) add(&on.DEDK(b, K), sizeof(float));
            for (int b = 1; b <= 13; ++b) add(&on.CMO(1, b), 13 * sizeof(cplx));
        };
        calc(*m);
        const std::string got[4] = {mask_time(m->io.captured(6)), m->io.captured(7), m->io.captured(LFIN), bits};
        EXPECT_EQ(count(got[2], "COEFFICIENTS OF MO"), 9);
        if (!have_first) std::copy(got, got + 4, first);
        have_first = true;
        for (int u = 0; u < 4; ++u) EXPECT_EQ(got[u] == first[u], true) << "record " << u;
    }
}

// Timing of one k-point for N = 200 and NUNIT = 8 with gradients on, by
// stage. Run with --gtest_also_run_disabled_tests --gtest_filter=*Timing*.
TEST(Calc, DISABLED_TimingPerPoint) {
    auto m = new_model();
    fill_crystal(*m, 200, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 7);
    m->par.CON = 1.0f;
    m->inout.LFIN = 9;
    m->inout.LMO = 9;
    m->io.capture(7);
    m->io.capture(9);
    GradientWork work;
    using clock = std::chrono::steady_clock;
    const int reps = 5;
    double t[4] = {};
    for (int r = 0; r < reps; ++r) {
        m->inout.XK = 0.1f + 0.1f * static_cast<float>(r);
        m->inout.YK = 0.27f;
        m->inout.ZK = -0.33f;
        auto t0 = clock::now();
        bloch_sums(m->snf, 200, m->trans.NUNIT, phases(m->inout, m->trans), m->on);
        auto t1 = clock::now();
        solut(m->on, 200, m->io);
        auto t2 = clock::now();
        band_gradient(*m, work);
        auto t3 = clock::now();
        bwrite(*m);
        auto t4 = clock::now();
        t[0] += std::chrono::duration<double>(t1 - t0).count();
        t[1] += std::chrono::duration<double>(t2 - t1).count();
        t[2] += std::chrono::duration<double>(t3 - t2).count();
        t[3] += std::chrono::duration<double>(t4 - t3).count();
    }
    std::printf("per point (ms): Bloch sums %.2f  solut %.2f  gradient %.2f  bwrite %.2f  total %.2f\n",
                1e3 * t[0] / reps, 1e3 * t[1] / reps, 1e3 * t[2] / reps, 1e3 * t[3] / reps,
                1e3 * (t[0] + t[1] + t[2] + t[3]) / reps);
}

}  // namespace
}  // namespace kreno::bands
