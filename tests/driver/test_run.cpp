// Whole runs of the program: exit statuses, unit routing, a closed-form
// band check and the golden outputs of the example decks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "driver/h_chain.h"
#include "driver/run_kreno.h"
#include "support/dense_deck.h"

using namespace kreno::testing;

namespace {

const std::string H_CHAIN = H_CHAIN_HEAD + H_CHAIN_BODY + H_CHAIN_KPOINTS + "   0\n";

std::vector<std::vector<double>> numbers_per_line(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> row;
        for (std::size_t i = 0; i + 10 <= line.size(); i += 10) row.push_back(std::stod(line.substr(i, 10)));
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// The 1s chain has one band with a closed form:
// ε(k) = (α + 2β cos πk) / (1 + 2s cos πk), s the 1s–1s overlap at the
// lattice spacing and β = K α s (equal diagonal energies).
TEST(WholeRun, HydrogenChainMatchesClosedForm) {
    Outcome r = run_deck("hchain", H_CHAIN);
    ASSERT_EQ(r.status, 0) << r.err();
    // Standard error is not a terminal here: no progress line, and a blank
    // LMO gets no copy of the k-point headers. The cubic cell's farther
    // neighbours are left out on purpose (the closed form has one), which
    // the one line there says.
    const std::string err = r.err();
    EXPECT_EQ(err.rfind("kreno: warning: job 1: the units leave out ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const double alpha = -0.99957, K = 1.75, zeta = 1.3;
    const double R = 2.0 * 1.88973, x = zeta * R;
    const double s = std::exp(-x) * (1 + x + x * x / 3);
    const double beta = K * alpha * s;
    auto rows = numbers_per_line(r.en1());
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        double c = std::cos(M_PI * row[0]);
        double e = (alpha + 2 * beta * c) / (1 + 2 * s * c) * 13.6058;
        EXPECT_NEAR(row[3], e, 2e-5) << "k = " << row[0];
    }
    std::string out = r.out();
    for (const char* line : {" END OF CALCSH     C-TIME=", " ***** BEGINING *****", " END OF ONE POINT C-TIME=",
                             " END OF ONE JOB   C-TIME="})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST(WholeRun, ExitStatuses) {
    struct Case {
        const char* name;
        std::string deck;
        int status;
        const char* message;  // expected in the report and on standard error
    };
    std::string bad_field = H_CHAIN;
    bad_field.replace(bad_field.find("       2.0       0.0"), 10, "     2.0.0");
    std::string group11 = H_CHAIN;
    group11.replace(group11.find("   1        0.0"), 4, "  11");
    std::string lfin5 = H_CHAIN;
    lfin5.replace(8, 4, "   5");
    std::string lout5 = H_CHAIN;
    lout5.replace(4, 4, "   5");
    std::string lin7 = H_CHAIN;
    lin7.replace(0, 4, "   7");
    // Two identical atoms on one site would make S(k) singular.
    std::string singular = H_CHAIN;
    singular.replace(singular.find("   1\n   1        0.0"), 5, "   2\n   1        0.0       0.0       0.0\n");
    std::vector<Case> cases = {
        {"nocontinuation", H_CHAIN_HEAD + H_CHAIN_BODY + H_CHAIN_KPOINTS, 2, "kreno.dat:21: end of file"},
        {"badfield", bad_field, 2, "kreno.dat:12: columns 1-10: cell card, a (angstrom): \"2.0.0\" is not a number"},
        {"group11", group11, 2, "kreno.dat:3:"},
        {"lfin5", lfin5, 2, "LFIN=5 would write to unit 5"},
        {"lout5", lout5, 2, "LOUT=5 would write to unit 5"},
        {"lin7", lin7, 2, "LIN=7 would read the deck from unit 7"},
        {"singular", singular, 2, "kreno.dat:4: atom card 2: atom 2 lies 0.0000 angstrom from atom 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run_deck(c.name, c.deck);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out().find(c.message), std::string::npos) << r.out();
        if (c.status == 2) {
            EXPECT_NE(r.err().find(c.message), std::string::npos) << r.err();
        }
    }
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

const std::string UNIT_1 = "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n";

// The chain summed to its third neighbour, the last within 12 bohr:
// ε(k) = (α + 2 Σ_n β_n cos nπk) / (1 + 2 Σ_n s_n cos nπk).
double h_chain_band(double k, int neighbours) {
    const double alpha = -0.99957, K = 1.75, zeta = 1.3;
    double num = alpha, den = 1;
    for (int n = 1; n <= neighbours; ++n) {
        const double x = zeta * n * 2.0 * 1.88973;
        const double s = std::exp(-x) * (1 + x + x * x / 3);
        num += 2 * K * alpha * s * std::cos(n * M_PI * k);
        den += 2 * s * std::cos(n * M_PI * k);
    }
    return num / den * 13.6058;
}

// The switch on the unit terminator completes the lattice sum; without it,
// standard error says, once per job, what the units leave out, and nothing
// when they leave out nothing.
TEST(WholeRun, LatticeSumCompletionAndMissingTranslationWarning) {
    // The chain with 10 Å between chains, so that it is one.
    std::string chain_body = H_CHAIN_BODY;
    chain_body.replace(chain_body.find("       2.0       0.0       0.0"), 30, "       2.0      10.0      10.0");
    auto body_with = [&](const std::string& units) {
        return chain_body.substr(0, chain_body.find("   1.0   0.0")) + units;
    };
    const std::string chain = H_CHAIN_HEAD + chain_body + H_CHAIN_KPOINTS + "   0\n";
    const std::string home = "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n";
    std::string three = home;
    for (int n = 1; n <= 3; ++n) {
        std::string u = UNIT_1;
        u[57] = static_cast<char>('0' + n);
        three += u;
    }
    std::string eight = three;  // and four that reach nothing, across the chains
    for (int n = 1; n <= 4; ++n) {
        std::string u = UNIT_1;
        u[57] = '0';
        u[63] = static_cast<char>('0' + n);
        eight += u;
    }
    struct Case {
        const char* name;
        std::string deck;
        int warnings;   // lines on standard error
        int nunit;      // units in the report (0: not checked)
        int neighbours; // of the closed form the bands follow (0: not checked)
    };
    const std::vector<Case> cases = {
        {"two units", chain, 1, 2, 1},
        {"three neighbours listed", H_CHAIN_HEAD + body_with(three + "  99.0\n") + H_CHAIN_KPOINTS + "   0\n", 0, 4, 3},
        {"switch", H_CHAIN_HEAD + body_with(home + "  99.0   1.0\n") + H_CHAIN_KPOINTS + "   0\n", 0, 4, 3},
        {"switch, neighbour listed", H_CHAIN_HEAD + body_with(home + UNIT_1 + "  99.0   1.0\n") + H_CHAIN_KPOINTS + "   0\n", 0, 4, 3},
        {"two jobs", H_CHAIN_HEAD + chain_body + H_CHAIN_KPOINTS + "1001\n" + chain, 2, 0, 1},
        // Eight unit cards and a terminator: the points are computed (the
        // terminator used to be taken for the end of an empty k-point list).
        {"eight cards, terminator", H_CHAIN_HEAD + body_with(eight + "  99.0   1.0\n") + H_CHAIN_KPOINTS + "   0\n", 0, 8, 3},
        {"eight cards, points", H_CHAIN_HEAD + body_with(eight) + H_CHAIN_KPOINTS + "   0\n", 0, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run_deck(std::string("lsum-") + std::to_string(&c - cases.data()), c.deck);
        ASSERT_EQ(r.status, 0) << r.err();
        EXPECT_EQ(count(r.err(), "kreno: warning: job"), static_cast<std::size_t>(c.warnings)) << r.err();
        if (c.warnings > 0) {
            EXPECT_NE(r.err().find("job 1: the units leave out"), std::string::npos) << r.err();
            EXPECT_NE(r.err().find("columns 7-12"), std::string::npos) << r.err();
        }
        EXPECT_EQ(r.out().find("warning"), std::string::npos);  // the report stays as it was
        auto rows = numbers_per_line(r.en1());
        ASSERT_EQ(rows.size(), 4u * (c.warnings == 2 ? 2 : 1));
        if (c.nunit > 0) {
            char line[64];
            std::snprintf(line, sizeof line, "(NUNIT=%3d )", c.nunit);
            EXPECT_NE(r.out().find(line), std::string::npos) << line;
        }
        for (const auto& row : rows) {
            if (c.neighbours > 0) {
                EXPECT_NEAR(row[3], h_chain_band(row[0], c.neighbours), 2e-5) << "k = " << row[0];
            }
        }
    }
    Outcome added = run_deck("lsum-report", cases[2].deck);
    EXPECT_NE(added.out().find(" THE NEXT   3 UNITS ARE ADDED TO COMPLETE THE LATTICE SUM"), std::string::npos)
        << added.out();
    EXPECT_NE(added.out().find("  4TH UNIT"), std::string::npos);
}

TEST(WholeRun, LatticeSumBeyondTheMemoryLimitIsRefused) {
    // The real-space matrices would take 2.4 GB: refused at the terminator
    // card, naming units, orbitals, memory and the tolerance to raise.
    Outcome r = run_deck("lsum-limit", dense_deck());
    EXPECT_EQ(r.status, 2);
    for (const char* says : {"kreno.dat:37: completing the lattice sum needs 4070 units", "with 198 orbitals",
                             "2435 MB, more than the 2048 MB a job may use", "raise the overlap tolerance in columns 13-18",
                             "(now 1.0E-10)"})
        EXPECT_NE(r.err().find(says), std::string::npos) << says << "\n" << r.err();
    EXPECT_TRUE(numbers_per_line(r.en1()).empty());
}

TEST(WholeRun, MissingDeckTouchesNoOutput) {
    fs::path dir = scratch("nodeck");
    spit(dir / "kreno.out", "earlier report\n");
    Outcome r = run_in(dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err().find("kreno.dat"), std::string::npos);
    EXPECT_EQ(r.out(), "earlier report\n");
    EXPECT_FALSE(fs::exists(dir / "en1.dat"));
}

// LIN = 8 takes the job's cards from fort.8 while the title and continuation
// cards stay in kreno.dat; LFIN = 9 sends the report and band tables to
// fort.9 while the progress lines stay in kreno.out.
TEST(WholeRun, OtherUnitsForDeckAndReport) {
    fs::path dir = scratch("units");
    spit(dir / "kreno.dat", "   8   0   9   0   0H CHAIN             \n   0\n");
    spit(dir / "fort.8", H_CHAIN_BODY + H_CHAIN_KPOINTS);
    Outcome r = run_in(dir);
    ASSERT_EQ(r.status, 0) << r.err();
    std::string report = r.file("fort.9");
    EXPECT_NE(report.find("PROGRAM KRENO"), std::string::npos);
    EXPECT_NE(report.find("TH POINT *****"), std::string::npos);
    EXPECT_EQ(r.out().find("PROGRAM KRENO"), std::string::npos);
    EXPECT_NE(r.out().find(" END OF ONE JOB"), std::string::npos);
    EXPECT_EQ(numbers_per_line(r.en1()).size(), 4u);
    EXPECT_EQ(r.file("fort.8"), H_CHAIN_BODY + H_CHAIN_KPOINTS);  // input untouched
}

// Without gradients and without a coefficient listing only the energies
// are solved for: the energy file is the same bytes as with gradients.
TEST(WholeRun, EnergiesAloneEqualThoseWithVectors) {
    const std::string deck = slurp(fs::path(KRENO_EXAMPLES) / "silicon-12bohr" / "kreno.dat");
    const std::string switches = "\n   0   0   0\n";
    ASSERT_NE(deck.find(switches), std::string::npos);
    std::string off = deck;
    off.replace(off.find(switches), switches.size(), "\n   1   0   0\n");
    Outcome with = run_deck("energies-with-vectors", deck), without = run_deck("energies-alone", off);
    ASSERT_EQ(with.status, 0);
    ASSERT_EQ(without.status, 0);
    EXPECT_EQ(with.en1(), without.en1());
    EXPECT_EQ(without.out().find("NaN"), std::string::npos);
}

// Every example deck reproduces its stored report and energy file, except
// for the processor times.
TEST(Golden, ExampleDecks) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(KRENO_EXAMPLES)) {
        fs::path expected = entry.path() / "expected";
        if (!fs::exists(expected / "kreno.out")) continue;
        SCOPED_TRACE(entry.path().filename().string());
        fs::path dir = scratch("golden-" + entry.path().filename().string());
        fs::copy_file(entry.path() / "kreno.dat", dir / "kreno.dat");
        Outcome r = run_in(dir);
        EXPECT_EQ(r.status, 0) << r.err();
        EXPECT_EQ(mask_time(r.out()), mask_time(slurp(expected / "kreno.out")));
        EXPECT_EQ(r.en1(), slurp(expected / "en1.dat"));
        for (const auto& f : fs::directory_iterator(expected)) {
            std::string name = f.path().filename().string();
            if (name.rfind("fort.", 0) == 0) {
                EXPECT_EQ(r.file(name), slurp(f.path())) << name;
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 3);
}
