// Inputs the companions' fuzz targets (tests/fuzz) found mishandled, kept as
// a table of cases: each runs a program in-process on small files in a
// scratch folder and checks its status and message; a refusal (status 2)
// leaves every file as it was and adds none, and what a finished run wrote
// is finite and, for a picture, well-formed XML.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "apps/apps.h"
#include "support/companions.h"
#include "support/wellformed.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;

using Program = std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)>;

struct Finding {
    std::string name;
    Program program;
    std::vector<std::string> args;  // "@NAME": the file NAME of the scratch folder
    std::map<std::string, std::string> files;
    int status;
    std::string says;  // in the messages (status 2) or in every output (status 0)
    bool kreno_first = false;  // kreno runs the deck first (en1.dat, kreno.out)
};

std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

// A chain of s orbitals, 2 Å apart along x, and its k-point cards.
std::string chain(const std::string& kcards, const std::string& title = "1S CHAIN") {
    return cubic_job(title, "       2.0      10.0      10.0") + kcards + "       2.0\n   0\n";
}

// U+FFFD, what a byte that is no UTF-8 shows as.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// `text` with its last `from` replaced by `to`.
std::string with_last(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.rfind(from), from.size(), to);
}

const std::string GOOD_CARDS = "       0.0       0.0       0.0 G\n       1.0       0.0       0.0 X\n";

std::vector<Finding> findings() {
    const Program dos = [](auto& a, auto& o, auto& e) { return dos_main(a, o, e); };
    const Program plot = [](auto& a, auto& o, auto& e) { return plot_main(a, o, e); };
    const Program deck = [](auto& a, auto& o, auto& e) { return deck_main(a, o, e); };
    // One atom of element E in a cubic cell of 5 Å.
    const auto one_atom = [](const std::string& e) {
        return "ONE ATOM\n1.0\n5.0 0 0\n0 5.0 0\n0 0 5.0\n" + e + "\n1\nDirect\n0 0 0\n";
    };
    return {
        // The reach of the converged sum was taken from every s, p and d
        // shell of the table, 7s included, past the integrals' order 12
        // (a write beyond their work array, seen under the sanitizers).
        {"7s shells of the standard table (uranium)", deck, {"@in.vasp", "-o", "@out.dat"},
         {{"in.vasp", one_atom("U")}}, 2, "f-block"},
        {"7s shell of the user's table", deck, {"@in.vasp", "--parameters", "@ra.tsv", "-o", "@out.dat"},
         {{"in.vasp", one_atom("Ra")}, {"ra.tsv", "Ra 88 2 7 s -4.0 1.5 1.0 0 0\nRa 88 2 7 p -2.0 1.3 1.0 0 0\n"}},
         2, "Ra has a 7s shell; kreno integrates shells up to n = 6"},
        // An atom of a unit at coordinates beyond single precision: the
        // lattice stage stopped with the program's status 3, uncaught.
        {"unit at non-finite coordinates", dos, {"--deck", "@kreno.dat", "--mesh", "2", "1", "1", "-o", "@dos"},
         {{"kreno.dat", slurp(KRENO_TEST_DATA "/driver/decks/unit-coordinates-overflow.dat")}},
         2, "job 1: the coordinates of atom 1 in unit"},
        // The home unit's translation beyond single precision, the lattice
        // sum completed: the search cast an infinite bound to int.
        {"home unit at non-finite coordinates", dos, {"--deck", "@kreno.dat", "--mesh", "2", "1", "1", "-o", "@dos"},
         {{"kreno.dat", with(with(chain(GOOD_CARDS), "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0",
                                  "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.03.0E38   0.0   0.0"),
                             "  99.0\n", "  99.0   1.0\n")}},
         2, "in the home unit are not finite"},
        // --path with a k-point card that is no number: the mesh's tables
        // and pictures were written before the cards were read.
        {"path card not a number", dos,
         {"--deck", "@kreno.dat", "--mesh", "3", "1", "1", "--svg", "--path", "-o", "@dos"},
         {{"kreno.dat", chain("       0.0       0.0       0.0\n       0.5       0.0  (    0.0\n")}},
         2, "is not a number"},
        // H_ii and K that overflow H(k): band energies that are not
        // finite made the default window's row count a NaN cast to int.
        {"infinite band energies", dos, {"--deck", "@kreno.dat", "--mesh", "3", "1", "1", "-o", "@dos"},
         {{"kreno.dat", with(with(chain(GOOD_CARDS), "     -1.0", "  -3.0E37"), "      1.75", "    991.75")}},
         2, "band energies are not all finite"},
        // Energies beyond single precision along the path: the fat-band
        // table held "-inf" with status 0.
        {"path energies beyond single precision", dos, {"--deck", "@kreno.dat", "--path-only", "-o", "@dos"},
         {{"kreno.dat", with(chain(GOOD_CARDS), "     -1.0", "  -3.0E37")}},
         2, "beyond single precision"},
        // No electrons and a 50 eV smearing put E_F 430 eV below the
        // bands: the default window missed them, the table had no rows
        // and its picture read past an empty vector.
        {"Fermi level far below the bands", dos,
         {"--deck", "@kreno.dat", "--mesh", "8", "1", "1", "--electrons", "0", "--method", "gauss", "--width", "50",
          "--svg", "-o", "@dos"},
         {{"kreno.dat", slurp(KRENO_EXAMPLES "/chain/kreno.dat")}}, 0, "kreno-dos"},
        // Counts whose product passes an int: the points wrapped around.
        {"mesh beyond an int", dos, {"--deck", "@kreno.dat", "--mesh", "2147483647", "2147483647", "4", "-o", "@dos"},
         {{"kreno.dat", chain(GOOD_CARDS)}}, 2, "more points than a mesh holds"},
        // A title in Latin-1: the JSON summary threw on its bytes (a crash),
        // the pictures carried them as they were (not XML).
        {"title not UTF-8, kreno-dos", dos, {"--deck", "@kreno.dat", "--mesh", "3", "1", "1", "--svg", "-o", "@dos"},
         {{"kreno.dat", chain(GOOD_CARDS, "1S CHAIN \xE6\xE6")}}, 0, REPLACEMENT},
        // A deck of two jobs whose second cannot be drawn (b beyond any
        // cell): the first job's picture was written before the refusal.
        {"second job's cell, kreno-plot", plot, {"--deck", "@kreno.dat", "-o", "@bands.svg"},
         {{"kreno.dat", with_last(slurp(KRENO_EXAMPLES "/graphene/kreno.dat"), "      2.46      2.46      10.0",
                                  "      2.46    3.0E38      10.0")},
          {"en1.dat", slurp(KRENO_EXAMPLES "/graphene/expected/en1.dat")}},
         2, "kreno.dat, job 2: the cell"},
        // A k_index beyond an int in a fat-band table: cast as it stood
        // (undefined behaviour, seen under the sanitizers).
        {"fat-band k_index beyond an int", plot, {"--fat", "@t.bands", "-o", "@fat.svg"},
         {{"t.bands", "# kreno-dos 0.1: bands along the deck's k-point cards, with Mulliken weights\n"
                      "# k_index path_length_inv_A band energy_ev weight_H\n"
                      "1 0.0 1 -5.0 1.0\n2e117 0.1 1 -4.0 1.0\n"}},
         2, "t.bands:4: k_index \"2e117\" is not a count from 1"},
        {"title and label not UTF-8, kreno-plot", plot, {"--deck", "@kreno.dat", "-o", "@bands.svg"},
         {{"kreno.dat", chain("       0.0       0.0       0.0 G\xFF\n       1.0       0.0       0.0 X\n",
                              "1S CHAIN \xE6\xE6")}},
         0, REPLACEMENT, true},
    };
}

TEST(FuzzFindings, EachIsRefusedOrDrawnSoundly) {
    for (const Finding& f : findings()) {
        const fs::path dir = scratch("fuzz-findings");
        for (const auto& [name, text] : f.files) spit(dir / name, text);
        std::vector<std::string> args;
        for (const std::string& a : f.args) args.push_back(a.starts_with("@") ? (dir / a.substr(1)).string() : a);
        if (f.kreno_first) {
            ASSERT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' > /dev/null 2>&1"), 0) << f.name;
        }
        const auto before = snapshot(dir);
        std::ostringstream out, err;
        const int status = f.program(args, out, err);
        EXPECT_EQ(status, f.status) << f.name << "\n" << err.str();
        const auto after = snapshot(dir);
        if (f.status == TOOL_BAD_INPUT) {
            EXPECT_NE(err.str().find(f.says), std::string::npos) << f.name << "\n" << err.str();
            EXPECT_EQ(after, before) << f.name << ": a refusal changed or added a file";
            continue;
        }
        int pictures = 0;
        for (const auto& [name, text] : after) {
            if (before.count(name) || !(name.ends_with(".svg") || name.ends_with(".json"))) continue;
            ++pictures;
            EXPECT_NE(text.find(f.says), std::string::npos) << f.name << ": " << name;
            if (name.ends_with(".svg")) {
                EXPECT_EQ(support::xml_fault(text), "") << f.name << ": " << name;
            } else {
                EXPECT_TRUE(nlohmann::json::accept(text)) << f.name << ": " << name;
            }
        }
        EXPECT_GT(pictures, 0) << f.name << ": no picture or summary written";
    }
}

}  // namespace
}  // namespace kreno::tools
