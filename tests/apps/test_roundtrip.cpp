// Deck → kreno → en1.dat → picture, for every example deck, and the
// README's path → run → picture for graphene.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "crystal/deckfile.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

int run_kreno(const fs::path& dir) { return shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' 2> stderr.txt"); }

int count_lines(const std::string& text, bool (*keep)(const std::string&)) {
    std::istringstream in(text);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += keep(l) ? 1 : 0;
    return n;
}

// Every job's picture: one polyline per band and piece of the path, the
// special points of the cards, and one text row per k-point.
void check_pictures(const fs::path& dir, const std::string& what) {
    const Deck deck = read_deck((dir / "kreno.dat").string());
    ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_PLOT "' -o bands.svg 2> plot.txt"), 0)
        << what << ": " << slurp(dir / "plot.txt");
    ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_PLOT "' --columns -o bands.dat 2>> plot.txt"), 0) << what;
    const bool several = deck.jobs.size() > 1;
    for (const DeckJob& j : deck.jobs) {
        const std::string n = several ? "-" + std::to_string(j.number) : "";
        int pieces = 1, specials = 0;
        for (std::size_t p = 0; p < j.kpoints.size(); ++p) {
            const std::string& l = j.kpoints[p].label;
            if (l.find('|') != std::string::npos && p + 1 < j.kpoints.size()) ++pieces;
            if (!l.empty() && (p == 0 || j.kpoints[p - 1].label.find('|') == std::string::npos)) ++specials;
        }
        int status = -1;
        auto kv = python_check("check_svg.py", quoted(dir / ("bands" + n + ".svg")), &status);
        ASSERT_EQ(status, 0) << what << " job " << j.number << ": " << kv["output"] << kv["error"];
        EXPECT_EQ(kv["polylines"], std::to_string(j.norb * pieces)) << what << " job " << j.number;
        EXPECT_EQ(kv["points"], std::to_string(j.norb * j.kpoints.size())) << what << " job " << j.number;
        EXPECT_EQ(kv["monotonic"], "1") << what;
        EXPECT_EQ(kv["inside"], "1") << what;
        EXPECT_EQ(std::count(kv["labels"].begin(), kv["labels"].end(), ',') + (kv["labels"].empty() ? 0 : 1), specials)
            << what << " job " << j.number << ": " << kv["labels"];
        const bool occupied = std::any_of(j.occ.begin(), j.occ.end(), [](double o) { return o > 0; });
        EXPECT_EQ(kv["occupied"], occupied ? "1" : "0") << what << " job " << j.number;
        EXPECT_EQ(count_lines(slurp(dir / ("bands" + n + ".dat")),
                              [](const std::string& l) { return !l.empty() && l[0] != '#'; }),
                  static_cast<int>(j.kpoints.size()))
            << what << " job " << j.number;
    }
}

std::vector<fs::path> example_decks() {
    std::vector<fs::path> decks;
    for (const auto& e : fs::directory_iterator(KRENO_EXAMPLES))
        if (fs::exists(e.path() / "kreno.dat")) decks.push_back(e.path());
    std::sort(decks.begin(), decks.end());
    return decks;
}

TEST(RoundTrip, EveryExampleDeckRunsAndPlots) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const auto decks = example_decks();
    ASSERT_GE(decks.size(), 2u);
    for (const fs::path& ex : decks) {
        const std::string name = ex.filename().string();
        const fs::path dir = scratch("roundtrip-" + name);
        fs::copy_file(ex / "kreno.dat", dir / "kreno.dat");
        ASSERT_EQ(run_kreno(dir), 0) << name << ": " << slurp(dir / "stderr.txt");
        check_pictures(dir, name);
    }
}

TEST(RoundTrip, ReadmeGraphenePath) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = scratch("roundtrip-readme");
    ASSERT_EQ(shell("'" KRENO_KPATH "' --deck '" KRENO_EXAMPLES "/graphene/kreno.dat' "
                    "--path 'G 0 0 0, M 1 0 0, K 2/3 2/3 0, G 0 0 0' --total 60 --whole-deck -o " +
                    quoted(dir / "kreno.dat")),
              0);
    ASSERT_EQ(run_kreno(dir), 0) << slurp(dir / "stderr.txt");
    check_pictures(dir, "graphene path");
}

}  // namespace
}  // namespace kreno::tools
