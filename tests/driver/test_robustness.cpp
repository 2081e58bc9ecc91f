// Decks that once ended with NaN, asterisks or misplaced text under exit
// status 0: each now gets its refusal, its warning or a finite result. The
// decks live in tests/driver/decks (they also seed the whole-program fuzz
// target); every fault found by fuzzing adds one here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_kreno.h"

using namespace kreno::testing;

namespace {

// Fields of an energy record that a reader can take back: 10 columns each.
bool readable_energies(const std::string& en1, std::string& bad) {
    for (const std::string& line : kreno::support::lines(en1)) {
        if (line.size() % 10 != 0) {
            bad = line;
            return false;
        }
        for (std::size_t c = 0; c < line.size(); c += 10) {
            const std::string f = line.substr(c, 10);
            std::size_t used = 0;
            try {
                std::stod(f, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != f.size() || f.find_first_of("nNiI") != std::string::npos) {
                bad = f;
                return false;
            }
        }
    }
    return true;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(Robustness, RegressionDecks) {
    struct Case {
        const char* deck;
        int status;
        const char* where;    // in the report before the message: "job 1, k-point 2"; "" for none
        const char* message;  // in the report and on standard error; "" for none
        int records;          // lines of en1.dat
    };
    const char* const stars = "some fields of its record in en1.dat could not be represented";
    const std::vector<Case> cases = {
        // A job needs its home unit; the first job's records stay alone.
        {"second-job-no-units", 2, "", "the job has no unit cards", 4},
        {"no-atoms", 2, "", "the job has no atoms", 0},
        // A group an atom uses must have shells.
        {"group-no-shells", 2, "", "group 1 (H   ) has no shells (shell count 0)", 0},
        {"group-negative-count", 2, "", "group 1 (H   ) has no shells (shell count -1)", 0},
        // After the 100th point the end card is consumed, so the second job runs.
        {"kpoints-100-end-card", 0, "", "", 104},
        {"kpoints-100-no-end-card", 0, "", "", 104},
        // Unit 7 is the energy file.
        {"unit7-lfin", 2, "", "LFIN=7 would write into unit 7 (en1.dat)", 0},
        {"unit7-lmo", 2, "", "LMO=7 would write into unit 7 (en1.dat)", 0},
        {"unit7-lout", 2, "", "LOUT=7 would write into unit 7 (en1.dat)", 0},
        {"unit7-lcod", 2, "", "LCOD=7 would write into unit 7 (en1.dat)", 0},
        {"lin6", 2, "", "LIN=6 would read the deck from unit 6 (kreno.out)", 0},
        // A cell card that forms no cell is refused before anything is
        // computed (the transfer-matrix check behind it is a backstop).
        {"cell-gamma-180", 2, "", "these angles do not form a cell", 0},
        {"cell-a-zero", 2, "", "the cell lengths must be positive", 0},
        // Non-finite values stop the job and say what and where.
        {"kpoint-huge", 3, "job 1, k-point 1", "the phase of unit 2 is not finite", 0},
        {"unit-coordinates-overflow", 3, "job 1", "the coordinates of atom 1 in unit 2 are not finite", 0},
        {"energy-beyond-single", 3, "job 1, k-point 1", "the energy of band 1 (", 0},
        // Extreme exponents: finite overlaps. The orbital of exponent 1e-10
        // is one function with its images, so S(k) at the zone boundary is
        // singular.
        {"zeta-60", 0, "", "", 4},
        // A home unit far from the origin: each atom pair searches only the
        // translations near it (the search once spanned the whole way).
        {"home-unit-far", 0, "", "", 3},
        {"zeta-1e-10", 3, "", "EIGVL OF S.LE.0", 3},
        // A diffuse basis converged over 2569 units (a fuzz input that ran for
        // minutes under the sanitizers; fuzzing builds now refuse sums beyond
        // a megabyte): nearly dependent, said so, its huge bands starred.
        {"diffuse-converged-sum", 4, "", "the basis is nearly linearly dependent", 3},
        // Fields too wide for F10.5 in en1.dat: written, announced, status 4.
        {"energy-too-wide", 4, "job 1, k-point 1", stars, 4},
        {"kpoint-too-wide", 4, "job 1, k-point 1", stars, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        Outcome r = run_deck(c.deck, slurp(fs::path(KRENO_TEST_DATA) / "driver" / "decks" / (std::string(c.deck) + ".dat")));
        EXPECT_EQ(r.status, c.status) << r.err();
        if (*c.message) {
            const std::string in_report = *c.where ? std::string(c.where) + ": " + c.message : c.message;
            EXPECT_NE(r.out().find(in_report), std::string::npos) << r.out();
            EXPECT_NE(r.err().find(c.message), std::string::npos) << r.err();
        }
        const std::string en1 = r.en1();
        EXPECT_EQ(kreno::support::lines(en1).size(), static_cast<std::size_t>(c.records)) << en1;
        std::string bad;
        if (c.status != 4) {
            EXPECT_TRUE(readable_energies(en1, bad)) << "field \"" << bad << "\"";
        }
        EXPECT_EQ(r.out().find("NaN"), std::string::npos);
        EXPECT_EQ(r.out().find("Inf"), std::string::npos);
    }
}

// Two equal atoms half a cell apart are one chain of half the period: at
// the zone boundary its two bands are one folded band, equal to the last
// printed digit (the order-2 solver once split them by 1 meV).
TEST(Robustness, EqualAtomsHalfACellApartStayDegenerateAtTheZoneBoundary) {
    Outcome r = run_deck("pair", slurp(fs::path(KRENO_TEST_DATA) / "driver" / "decks" / "chain-two-equal-atoms.dat"));
    ASSERT_EQ(r.status, 0) << r.err();
    const auto rows = kreno::support::lines(r.en1());
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].size(), 50u) << rows[1];
    EXPECT_EQ(rows[1].substr(30, 10), rows[1].substr(40, 10)) << rows[1];
}

// Two jobs after 100 points and an end card: both run, in order.
TEST(Robustness, EndCardAfterHundredPointsLeavesTheNextJob) {
    Outcome r = run_deck("k100", slurp(fs::path(KRENO_TEST_DATA) / "driver" / "decks" / "kpoints-100-end-card.dat"));
    ASSERT_EQ(r.status, 0) << r.err();
    EXPECT_EQ(count(r.out(), " END OF ONE JOB"), 2u);
    EXPECT_EQ(count(r.out(), "100TH POINT"), 1u);
}

// A job with the gradients switched off prints zeros, not the gradients of
// the last point of the job before it.
TEST(Robustness, NoGradientsCarriedIntoTheNextJob) {
    Outcome r = run_deck("grad", slurp(fs::path(KRENO_TEST_DATA) / "driver" / "decks" / "second-job-gradients-off.dat"));
    ASSERT_EQ(r.status, 0) << r.err();
    const std::string out = r.out();
    const std::size_t second = out.find("H CHAIN", out.find(" END OF ONE JOB"));
    ASSERT_NE(second, std::string::npos);
    auto band_lines = [](const std::string& text) {
        std::vector<std::string> rows;
        for (const std::string& line : kreno::support::lines(text))
            if (line.size() == 105 && line.rfind("    1 ", 0) == 0) rows.push_back(line.substr(45));
        return rows;
    };
    const std::string zero = "   0.00000   0.00000   0.00000   9.99999   9.99999   9.99999";
    const auto first = band_lines(out.substr(0, second));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[1], zero);  // k = 0.25 has a gradient along x
    for (const std::string& row : band_lines(out.substr(second))) EXPECT_EQ(row, zero);
}
