// Broken and doubtful decks as a newcomer types them: each is refused with a
// message that names the card and the cause, or runs with a warning; the
// deck itself is never changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/h_chain.h"
#include "driver/run_kreno.h"

using namespace kreno::testing;

namespace {

// The hydrogen chain with the k-points 0 and 1; `edit` replaces the first
// occurrence of a card's text.
const std::string CHAIN = H_CHAIN_HEAD + H_CHAIN_BODY +
                          "       0.0       0.0       0.0\n       1.0       0.0       0.0\n       2.0\n   0\n";
const std::string HOME = "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n";
const std::string NEXT = "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n";

std::string edit(std::string deck, const std::string& from, const std::string& to) {
    const std::size_t at = deck.find(from);
    if (at == std::string::npos) throw std::logic_error("no \"" + from + "\" in the deck");
    return deck.replace(at, from.size(), to);
}

std::string kpoints(int n) {
    std::string s;
    for (int p = 0; p < n; ++p) s += "       0.0       0.0       0.0\n";
    return s;
}

struct Case {
    const char* name;
    std::string deck;
    int status;
    std::vector<std::string> words;  // on standard error, and in the report
    bool job_ran = false;            // the refusal came after the job was computed
};

}  // namespace

TEST(DeckMistakes, RefusedOrWarnedWithTheCardAndTheCause) {
    const std::string atom = "   1        0.0       0.0       0.0\n";
    const std::string cell = "       2.0       0.0       0.0       0.0       0.0       0.0\n";
    const std::string shells = "   1   0         1.3  -0.99957\n   0\n";
    const std::string chain_kpoints = "       0.0       0.0       0.0\n       1.0       0.0       0.0\n       2.0\n";
    const std::vector<Case> cases = {
        // refusals: exit 2, nothing computed
        {"cell-angles", edit(CHAIN, cell, "       2.0       2.0       2.0      60.0      60.0     150.0\n"), 2,
         {"kreno.dat:12:", "cell card", "do not form a cell"}},
        {"cell-length", edit(CHAIN, cell, "      -2.0\n"), 2, {"kreno.dat:12:", "lengths must be positive"}},
        {"same-place", edit(edit(CHAIN, "   1\n   1  ", "   2\n   1  "), atom, atom + "   1     0.0001\n"), 2,
         {"kreno.dat:4:", "atom card 2", "from atom 1", "singular"}},
        {"unit-on-unit",
         edit(CHAIN, NEXT, NEXT + "  -1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n"), 2,
         {"kreno.dat:15:", "unit card 3", "atom 1 of unit 3", "atom 1 of unit 1", "singular"}},
        {"free-format", edit(CHAIN, atom, "1 0. 0. 0.\n"), 2,
         {"kreno.dat:3: columns 1-4: atom card 1, NSP (group number): \"1 0.\" is not a number",
          "    1 0. 0. 0.\n", "    ^^^^\n", "more than one number", "fixed-column", "columns 1-4",
          "docs/deck-format.md"}},
        {"tab", edit(CHAIN, atom, "   1\t0.0\t0.0\t0.0\n"), 2,
         {"atom card 1, X (fractional along a): \"0.0>0.0>0.\"", "columns 5, 9 and 13 hold tab characters (shown as >)",
          "type spaces"}},
        {"tab-shifts", edit(CHAIN, "   1   0         1.3", "   1   0\t1.3  "), 2,
         {"shell card 1 of group \"H\", Z (Slater exponent, 1/bohr)", "column 9 holds a tab",
          "shifting the fields after it"}},
        {"last-block-unended", edit(CHAIN, shells, "   1   0         1.3  -0.99957\n"), 2,
         {"kreno.dat:8:", "occupation-count card", "blank card that ends the last group block"}},
        {"shells-unended",
         edit(edit(edit(CHAIN, "   1\n   1  ", "   2\n   1  "), atom, atom + "   2        0.5       0.0       0.0\n"),
              shells, "   1   0         1.3  -0.99957\nLI     1\n   2   0         0.6  -0.4\n   0\n"),
         2, {"kreno.dat:8:", "shell card 2 of group \"H\"", "\"LI\" is not a number", "blank card: is it missing?"}},
        {"group-without-block",
         edit(edit(CHAIN, "   1\n   1  ", "   2\n   1  "), atom, atom + "   2        0.5       0.0       0.0\n"), 2,
         {"shell card 1 of group \"0\"", "the header card of group 2 reads \"   0\"", "without its group block",
          "group numbers up to 2"}},
        {"nine-units",
         edit(CHAIN, NEXT,
              NEXT + "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   2.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   3.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   4.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   5.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   6.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   7.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   8.0   0.0   0.0\n"),
         2, {"kreno.dat:21:", "k-point card 1", "9th unit card", "at most 8 unit cards"}},
        {"no-continuation", CHAIN.substr(0, CHAIN.size() - 5), 2,
         {"kreno.dat:19: end of file: continuation card expected", "add a card with 0 to end the run"},
         true},
        {"unit-field", edit(CHAIN, NEXT, "1.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 1.0 1.0 0.0 0.0\n"), 2,
         {"kreno.dat:14: columns 1-6: unit card 2, R11: \"1.0 0.\"", "twelve fields of 6 columns"}},
        {"zeta-card", edit(CHAIN, shells, "   1   0              -0.99957\n   1  1.3 1.0\n   0\n"), 2,
         {"zeta card of shell card 1 of group \"H\"", "zeta 1", "more than one number"}},
        // warnings: exit 0, results as they are
        {"close-atoms", edit(edit(CHAIN, "   1\n   1  ", "   2\n   1  "), atom, atom + "   1      0.15\n"), 0,
         {"1 pair of atoms closer than 0.5 angstrom",
          "atom 1 of unit 1 and atom 2 of unit 1, 0.300 angstrom apart"}},
        {"electrons", edit(CHAIN, "  1.0    0\n", "  3.0    0\n"), 0,
         {"3.0 electrons, more than the 2 that the 1 bands hold"}},
        {"repeated-unit", edit(CHAIN, NEXT, NEXT + NEXT), 0,
         {"kreno.dat:15: unit card 3 repeats unit card 2"}},
        {"inverse-unit",
         edit(CHAIN, NEXT, NEXT + "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0  -1.0   0.0   0.0\n"), 0,
         {"kreno.dat:15: unit card 3 is the inverse of unit card 2 (T and -T)"}},
        // a screw (x, y, z) -> (-x, -y, z + 1/2) is its own matrix's inverse
        {"inverse-screw",
         edit(CHAIN, NEXT,
              NEXT + "  -1.0   0.0   0.0   0.0  -1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.5\n" +
                  "  -1.0   0.0   0.0   0.0  -1.0   0.0   0.0   0.0   1.0   0.0   0.0  -0.5\n"),
         0, {"kreno.dat:16: unit card 4 is the inverse of unit card 3"}},
        // An end card below 10 after eight unit cards is still the k-point end
        // card (one of 10 or more ends the unit list: WholeRun tests).
        {"eight-units-and-end-card-below-10",
         edit(edit(CHAIN, "  99.0\n", "   9.0\n"), NEXT,
              NEXT + "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   2.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   3.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   4.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   5.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   6.0   0.0   0.0\n" +
                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   7.0   0.0   0.0\n"),
         0, {"kreno.dat:22: the continuation card holds more than its number", "the job computed no k-point"}},
        {"home-not-identity", edit(CHAIN, HOME, "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.5   0.0   0.0\n"),
         0, {"kreno.dat:13: unit card 1 is not the identity with zero translation"}},
        {"101-kpoints", edit(CHAIN, chain_kpoints, kpoints(100) + "      0.25       0.0       0.0\n"), 0,
         {"continuation card holds more than its number", "at most 100 k-points"}},
        // a computation that cannot go on: exit 3, the reason also on standard error
        {"overlap", edit(edit(CHAIN, NEXT, NEXT + NEXT), cell, "       1.0\n"), 3,
         {"job 1, k-point 2 (1, 0, 0)", "not positive definite", "a unit listed twice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run_deck(c.name, c.deck);
        EXPECT_EQ(r.status, c.status) << r.err();
        for (const std::string& w : c.words) {
            EXPECT_NE(r.err().find(w), std::string::npos) << w << "\n" << r.err();
            if (c.status != 3) {
                EXPECT_NE(r.out().find(w), std::string::npos) << w << "\n" << r.out();
            }
        }
        EXPECT_EQ(r.file("kreno.dat"), c.deck);
        if (c.status == 2 && !c.job_ran) {
            // nothing computed for the refused job
            EXPECT_EQ(r.en1(), "");
            EXPECT_EQ(r.out().find("TH POINT"), std::string::npos);
        }
    }
}

// A warning follows the job's input report, before the real-space matrices.
TEST(DeckMistakes, WarningFollowsTheInputReport) {
    Outcome r = run_deck("warning-place", edit(CHAIN, "  1.0    0\n", "  3.0    0\n"));
    ASSERT_EQ(r.status, 0) << r.err();
    const std::string out = r.out();
    const std::size_t warning = out.find(" ***** WARNING ***** ");
    ASSERT_NE(warning, std::string::npos);
    EXPECT_LT(out.find("PROGRAM KRENO"), warning);
    EXPECT_LT(warning, out.find("END OF CALCSH"));
}

// --help and --version print and end; any other argument is refused. None of
// them touches a file of the folder it runs in.
TEST(CommandLine, TouchesNoFile) {
    struct Arg {
        const char* args;
        int status;
        const char* words;
    };
    for (const Arg& a : {Arg{"--help", 0, "docs/deck-format.md"}, Arg{"--version", 0, "kreno "},
                         Arg{"--deck x", 2, "Usage: kreno"}, Arg{"kreno.dat", 2, "Usage: kreno"}}) {
        SCOPED_TRACE(a.args);
        fs::path dir = scratch(std::string("args") + std::to_string(a.status) + a.args[2]);
        spit(dir / "kreno.dat", CHAIN);
        fs::path log = dir.parent_path() / (dir.filename().string() + ".log");
        const int status = kreno::support::shell("cd '" + dir.string() + "' && '" KRENO_BINARY "' " + a.args +
                                                 " > '" + log.string() + "' 2>&1");
        EXPECT_EQ(status, a.status);
        EXPECT_NE(slurp(log).find(a.words), std::string::npos) << slurp(log);
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"kreno.dat"});
        EXPECT_EQ(slurp(dir / "kreno.dat"), CHAIN);
    }
}

// The annotated deck of the deck-format page runs as it stands, without a
// warning: the page and the reader agree.
TEST(DeckFormatPage, AnnotatedDeckRuns) {
    const std::string page = slurp(fs::path(KRENO_EXAMPLES) / ".." / "docs" / "deck-format.md");
    const std::size_t open = page.find("```\n");
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = page.find("```\n", open + 4);
    ASSERT_NE(close, std::string::npos);
    std::string deck = page.substr(open + 4, close - open - 4);
    deck.erase(0, deck.find('\n', deck.find('\n') + 1) + 1);  // the two ruler lines
    ASSERT_EQ(deck.rfind("   0   0   0   0   0GRAPHENE", 0), 0u) << deck;
    Outcome r = run_deck("format-page", deck);
    EXPECT_EQ(r.status, 0) << r.err();
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(kreno::support::lines(r.en1()).size(), 4u);
}

// On a terminal (a pseudo-terminal from script(1)) standard error shows one
// line per job, rewritten in place for every k-point.
TEST(Progress, OneLinePerJobOnATerminal) {
    if (kreno::support::shell("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
    fs::path dir = scratch("progress");
    spit(dir / "kreno.dat", CHAIN);
    fs::path log = dir.parent_path() / "progress.log";
    ASSERT_EQ(kreno::support::shell("cd '" + dir.string() + "' && script -qec '" KRENO_BINARY "' /dev/null > '" +
                                    log.string() + "' 2>&1"),
              0);
    const std::string tty = slurp(log);
    EXPECT_NE(tty.find("\rjob 1: k-point 2 (at most 100)"), std::string::npos) << tty;
    EXPECT_NE(tty.find("\rjob 1: 2 k-points"), std::string::npos) << tty;
    EXPECT_EQ(tty.find("TH POINT"), std::string::npos) << tty;
}
