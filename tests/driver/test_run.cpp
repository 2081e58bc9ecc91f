// Whole runs of the program: exit statuses, unit routing, a closed-form
// band check and the golden outputs of the example decks.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "driver/h_chain.h"
#include "driver/run_kreno.h"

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
    // LMO gets no copy of the k-point headers.
    EXPECT_EQ(r.err(), "");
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
