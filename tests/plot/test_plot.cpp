// Band pictures from a deck and an energy file: the x axis along the cards,
// the energy file's record groups, the occupations of the report, the SVG as
// an XML parser and a browser see it, and the kreno-plot command line.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>

#include "apps/apps.h"
#include "common/error.h"
#include "common/text.h"
#include "crystal/deckfile.h"
#include "plot/axis.h"
#include "plot/bandplot.h"
#include "plot/svg.h"
#include "recordio/record.h"
#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace kreno::tools::testing;
using std::numbers::pi;

// One energy group as the program writes it: "(150F10.5)".
std::string en1_group(const Vec3& k, const std::vector<double>& e) {
    static const recordio::Format F("(150F10.5)");
    std::vector<recordio::Out> list = {k[0], k[1], k[2]};
    for (double v : e) list.emplace_back(v);
    std::string s;
    for (const std::string& r : recordio::render(F, list)) s += r + "\n";
    return s;
}

// Made-up bands: band b at k lies near −20 + 3b eV and bends with kx, ky.
std::vector<double> model_bands(const Vec3& k, int norb) {
    std::vector<double> e;
    for (int b = 0; b < norb; ++b) e.push_back(-20 + 3 * b + (b % 2 ? 1.5 : -1.5) * std::cos(pi * (k[0] + 0.5 * k[1])));
    return e;
}

std::string en1_for(const Deck& deck) {
    std::string s;
    for (const DeckJob& j : deck.jobs)
        for (const KCard& c : j.kpoints) s += en1_group(c.k, model_bands(c.k, j.norb));
    return s;
}

// A band table of the report for one k-point, with the given occupations.
std::string band_table(const std::vector<double>& occ) {
    static const recordio::Format HEAD(
        "(//,'    N ',7X,'(RY)',11X,'(EV)',5X,'ELECTRON',3X,'DE/DKX',4X,'DE/DKY',4X,'DE/DKZ',5X,'DX(E)',5X,"
        "'DY(E)',5X,'DZ(E)')");
    static const recordio::Format LINE("(I5,2F15.5,7F10.5)");
    std::string s;
    for (const std::string& r : recordio::render(HEAD, {})) s += r + "\n";
    for (std::size_t m = 0; m < occ.size(); ++m)
        for (const std::string& r : recordio::render(
                 LINE, {int(m) + 1, -1.0, -13.6058, occ[m], 0.0, 0.0, 0.0, 9.99999, 9.99999, 9.99999}))
            s += r + "\n";
    return s;
}

struct Cli {
    int status;
    std::string out, err;
};

Cli plot(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int s = plot_main(args, out, err);
    return {s, out.str(), err.str()};
}

// The graphene example deck (two jobs, 8 bands) with made-up energies.
fs::path graphene_run(const std::string& name) {
    const fs::path dir = scratch(name);
    spit(dir / "kreno.dat", slurp(KRENO_EXAMPLES "/graphene/kreno.dat"));
    spit(dir / "en1.dat", en1_for(read_deck((dir / "kreno.dat").string())));
    return dir;
}

// Axis steps: the smallest of 1, 2 and 5 times a power of ten that is at
// least the span over the wanted number of steps, found here by trying the
// candidates in turn; the ticks are its multiples within the range.
TEST(Axis, StepsAreOneTwoOrFiveTimesAPowerOfTenAndTicksTheirMultiples) {
    struct Case {
        double lo, hi;
        int target;
    };
    for (const Case& c : {Case{0, 10, 5}, Case{0, 12, 5}, Case{-25, -5, 6}, Case{0, 7, 5}, Case{-0.3, 0.05, 5},
                          Case{-13.7, 4.2, 6}, Case{0, 900, 4}, Case{1, 1.0004, 4}}) {
        SCOPED_TRACE(std::to_string(c.lo) + " " + std::to_string(c.hi) + " " + std::to_string(c.target));
        const double raw = (c.hi - c.lo) / c.target;
        double want = 0;
        for (int p = -8; p <= 8 && want == 0; ++p)
            for (double f : {1.0, 2.0, 5.0})
                if (want == 0 && f * std::pow(10.0, p) >= raw * 0.999) want = f * std::pow(10.0, p);
        const double step = nice_step(c.lo, c.hi, c.target);
        EXPECT_NEAR(step, want, 1e-12 * want);
        const std::vector<double> ticks = tick_values(c.lo, c.hi, step);
        ASSERT_FALSE(ticks.empty());
        EXPECT_GE(ticks.front(), c.lo - 1e-9 * step);
        EXPECT_LT(ticks.front() - step, c.lo - 1e-9 * step);  // none left out below
        EXPECT_LE(ticks.back(), c.hi + 1e-9 * step);
        EXPECT_GT(ticks.back() + step, c.hi + 1e-9 * step);  // nor above
        for (double t : ticks) EXPECT_NEAR(t / step, std::round(t / step), 1e-6);
    }
}

TEST(PlotData, DistancesFollowTheCardsAndJumps) {
    // Cubic a = 4: X→K is π/4 |(−1/4, 3/4, 0)|, the jump adds nothing, U→G is π/4 |(1, 1/4, 1/4)|.
    const std::string cards =
        "       1.0       0.0       0.0 X\n"
        "     0.875     0.375       0.0\n"
        "      0.75      0.75       0.0 K|U\n"
        "       1.0      0.25      0.25 U\n"
        "       0.0       0.0       0.0 Gamma\n"
        "       2.0\n   0\n";
    const Deck deck = read_deck_text(cubic_job("CUBIC JUMP          ", "       4.0") + cards, "jump.dat");
    const DeckJob& j = deck.jobs.at(0);
    ASSERT_EQ(j.kpoints.size(), 5u);
    EXPECT_EQ(j.norb, 1);
    const std::vector<double> x = path_distances(j.kpoints, reciprocal(cell_matrix(j.trm)));
    const double xk = pi / 4 * std::sqrt(0.0625 + 0.5625);
    const double want[] = {0, xk / 2, xk, xk, xk + pi / 4 * std::sqrt(1.125)};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(x[i], want[i], 2e-6) << i;
    const std::vector<Tick> t = special_ticks(j.kpoints, x);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].label, "K|U");
    EXPECT_TRUE(t[1].jump);
    EXPECT_EQ(display_label("Gamma"), "\u0393");
    EXPECT_EQ(display_label("G|X"), "\u0393|X");
    EXPECT_EQ(display_label("Y"), "Y");

    const std::vector<EnergyGroup> e = read_energies(en1_for(deck), "en1.dat", deck).at(0);
    const BandData d = band_data(j, e, std::vector<int>(5, 1));
    EXPECT_EQ(band_columns(d),
              "# CUBIC JUMP\n# special points: X 0.000000 K|U 0.620912 Gamma 1.453952\n"
              "# highest occupied level: -18.50000 eV\n"
              "# columns: k-path length (1/A), then the energy (eV) of bands 1 to 1; a blank line marks a jump\n"
              "0.000000 -18.50000\n0.310456 -18.52882\n0.620912 -18.61418\n\n0.620912 -18.61418\n"
              "1.453952 -21.50000\n");
}

TEST(PlotData, EnergyGroupsSpanLinesAndMustMatchTheDeck) {
    // 160 bands: 163 values per group, 150 on the first line, 13 on the next.
    Deck deck;
    DeckJob j;
    j.norb = 160;
    j.kpoints = {KCard{{0, 0, 0}, "G", 1}, KCard{{0.5, 0.25, 0}, "", 2}};
    deck.jobs = {j};
    std::string text;
    for (const KCard& c : j.kpoints) text += en1_group(c.k, model_bands(c.k, 160));
    std::vector<std::vector<EnergyGroup>> e = read_energies(text, "en1.dat", deck);
    ASSERT_EQ(e.at(0).size(), 2u);
    ASSERT_EQ(e[0][1].e.size(), 160u);
    EXPECT_NEAR(e[0][1].e[159], model_bands({0.5, 0.25, 0}, 160)[159], 5e-6);
    EXPECT_NEAR(e[0][1].e[147], model_bands({0.5, 0.25, 0}, 160)[147], 5e-6);

    const std::string first = en1_group(j.kpoints[0].k, model_bands(j.kpoints[0].k, 160));
    const std::string other = en1_group({0.5, 0.5, 0}, model_bands({0.5, 0.5, 0}, 160));
    const struct {
        std::string text;
        const char* says;
    } bad[] = {
        {first, "ends in the middle of job 0, k-point 2"},
        {first + other, "differs from the deck's card"},
        {text + first, "more k-points than the deck has"},
        {"**********" + text.substr(10), "en1.dat:1: columns 1-10: \"**********\" is not a number"},
    };
    for (const auto& c : bad) {
        try {
            read_energies(c.text, "en1.dat", deck);
            ADD_FAILURE() << c.says;
        } catch (const ToolError& err) {
            EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << err.what();
        }
    }
}

TEST(PlotData, OccupationsFromTheBandTables) {
    const std::string report = "   some report text\n" + band_table({2, 2, 1, 0}) + "\n END OF ONE POINT\n" +
                               band_table({2, 0.5, 0, 0, 0});
    const auto t = read_band_occupations(report);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], (std::vector<double>{2, 2, 1, 0}));
    EXPECT_EQ(t[1], (std::vector<double>{2, 0.5, 0, 0, 0}));
}

TEST(PlotSvg, ParsedByAnXmlParser) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = graphene_run("plot-xml");
    // Occupations from a report in which only three bands are filled at
    // the first k-point of job 1 and two elsewhere; job 2's tables went
    // to kreno.out as well (LFIN blank).
    std::string report;
    for (int p = 0; p < 16 + 3; ++p) report += band_table(p == 0 ? std::vector<double>{2, 2, 2, 0, 0, 0, 0, 0}
                                                                  : std::vector<double>{2, 2, 0, 0, 0, 0, 0, 0});
    spit(dir / "kreno.out", report);
    const Cli r = plot({"--deck", (dir / "kreno.dat").string(), "--k-scale", "-o", (dir / "g.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir / "g-1.svg"));
    ASSERT_TRUE(fs::exists(dir / "g-2.svg"));
    int status = -1;
    auto kv = python_check("check_svg.py", quoted(dir / "g-1.svg"), &status);
    ASSERT_EQ(status, 0) << kv["output"] << kv["error"];
    EXPECT_EQ(kv["title"], "GRAPHENE SP LAYER");
    EXPECT_EQ(kv["polylines"], "8");
    EXPECT_EQ(kv["points"], std::to_string(8 * 16));
    EXPECT_EQ(kv["monotonic"], "1");
    EXPECT_EQ(kv["inside"], "1");
    EXPECT_EQ(kv["labels"], "\u0393,M,K,\u0393");
    EXPECT_EQ(kv["jumps"], "0");
    EXPECT_EQ(kv["energy_axis"], "1");
    EXPECT_EQ(kv["k_axis"], "1");
    EXPECT_EQ(kv["occupied"], "1");
    // Band 3 at Γ: −20 + 6 − 1.5 cos 0 = −15.5 eV, the top of what is filled.
    EXPECT_EQ(kv["occupied_text"], "highest occupied level, \u221215.50 eV");
    EXPECT_NE(kv["ticks"].find("\u221215"), std::string::npos) << kv["ticks"];

    // Without the report the deck's occupations fill four bands; band 4,
    // −11 + 1.5 cos(π(kx + ky/2)), is highest at Γ: −9.5 eV.
    fs::remove(dir / "kreno.out");
    const Cli w = plot({"--deck", (dir / "kreno.dat").string(), "--job", "1", "--window", "-25", "-5", "-o",
                        (dir / "w.svg").string()});
    ASSERT_EQ(w.status, 0) << w.err;
    kv = python_check("check_svg.py", quoted(dir / "w.svg"), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(kv["occupied_text"], "highest occupied level, \u22129.50 eV");
    EXPECT_EQ(kv["polylines"], "8");
    EXPECT_EQ(kv["ticks"].substr(0, kv["ticks"].find("|Energy")), "\u221225|\u221220|\u221215|\u221210|\u22125");
}

TEST(PlotSvg, JumpsBreakTheBands) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = scratch("plot-jump");
    const std::string cards =
        "       1.0       0.0       0.0 X\n"
        "      0.75      0.75       0.0 K|U\n"
        "       1.0      0.25      0.25 U\n"
        "       0.0       0.0       0.0 G\n"
        "       2.0\n   0\n";
    spit(dir / "kreno.dat", cubic_job("A <CUBIC> & JUMP    ", "       4.0") + cards);
    spit(dir / "en1.dat", en1_for(read_deck((dir / "kreno.dat").string())));
    const Cli r = plot({"--deck", (dir / "kreno.dat").string(), "-o", (dir / "j.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    int status = -1;
    auto kv = python_check("check_svg.py", quoted(dir / "j.svg"), &status);
    ASSERT_EQ(status, 0) << kv["output"] << kv["error"];
    EXPECT_EQ(kv["title"], "A <CUBIC> & JUMP");
    EXPECT_EQ(kv["polylines"], "2");
    EXPECT_EQ(kv["labels"], "X,K|U,\u0393");
    EXPECT_EQ(kv["jumps"], "1");
}

TEST(PlotSvg, RenderedByChromium) {
    if (shell("command -v chromium > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (bash .ci/deps installs it); the SVG was not rendered";
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = graphene_run("plot-chromium");
    ASSERT_EQ(plot({"--deck", (dir / "kreno.dat").string(), "--job", "1", "-o", (dir / "g.svg").string()}).status, 0);
    const fs::path png = dir / "g.png";
    const std::string cmd = "cd " + quoted(dir) +
                            " && timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking"
                            " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
                            quoted(dir / "profile") + " --screenshot=" + quoted(png) + " --window-size=1000,700 file://" +
                            (dir / "g.svg").string() + " > chromium.log 2>&1";
    ASSERT_EQ(shell(cmd), 0) << slurp(dir / "chromium.log");
    ASSERT_TRUE(fs::exists(png)) << slurp(dir / "chromium.log");
    int status = -1;
    auto kv = python_check("png_ink.py", quoted(png), &status);
    ASSERT_EQ(status, 0) << kv["output"];
    EXPECT_EQ(kv["width"], "1000");
    const long ink = std::stol(kv["ink"]), blue = std::stol(kv["blue"]);
    EXPECT_GT(ink, 5000) << "the picture is blank";
    EXPECT_LT(ink, 300000) << "the picture is mostly ink";
    EXPECT_GT(blue, 1000) << "no bands drawn";
}

TEST(PlotCli, ColumnsAndErrors) {
    const fs::path dir = graphene_run("plot-cli");
    const Cli c = plot({"--deck", (dir / "kreno.dat").string(), "--columns"});
    ASSERT_EQ(c.status, 0) << c.err;
    // Two jobs on standard output, separated by two blank lines; 16 + 3 rows.
    int rows = 0, blank = 0;
    std::istringstream in(c.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) ++blank;
        else if (line[0] != '#') {
            ++rows;
            std::istringstream f(line);
            double v;
            int n = 0;
            while (f >> v) ++n;
            EXPECT_EQ(n, 9) << line;
        }
    }
    EXPECT_EQ(rows, 19);
    EXPECT_EQ(blank, 2);
    // Γ–M is 2π/(√3 a) with a = 2.46 Å.
    EXPECT_NE(c.out.find("# special points: G 0.000000 M 1.474" ), std::string::npos) << c.out;

    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--deck", (dir / "none.dat").string()}, "cannot be opened"},
        {{"--deck", (dir / "kreno.dat").string(), "--energies", KRENO_EXAMPLES "/reo3/kreno.dat"}, "is not a number"},
        {{"--deck", (dir / "kreno.dat").string(), "--job", "3"}, "not 3"},
        {{"--deck", (dir / "kreno.dat").string(), "--window", "5", "-5"}, "EMIN must be below EMAX"},
        {{"--deck", (dir / "kreno.dat").string(), "--window", "5"}, "--window needs a value"},
        {{"--bogus"}, "unknown option"},
    };
    for (const auto& b : bad) {
        const Cli r = plot(b.args);
        EXPECT_EQ(r.status, 2) << b.says;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }
    // A report that does not match the deck is set aside, with a word why.
    spit(dir / "kreno.out", band_table({2, 2, 2, 2, 0, 0, 0, 0}));
    const Cli stale = plot({"--deck", (dir / "kreno.dat").string(), "--columns"});
    EXPECT_EQ(stale.status, 0);
    EXPECT_NE(stale.err.find("has 1 band tables where the deck expects 19; using the deck's occupations"),
              std::string::npos) << stale.err;

    // A deck that reads its cards from another unit is refused.
    spit(dir / "lin8.dat", "   8" + slurp(dir / "kreno.dat").substr(4));
    const Cli l = plot({"--deck", (dir / "lin8.dat").string()});
    EXPECT_EQ(l.status, 2);
    EXPECT_NE(l.err.find("lin8.dat:1: job 1 reads its cards from unit 8"), std::string::npos) << l.err;

    EXPECT_EQ(shell("'" KRENO_PLOT "' --help | grep -q -- --window"), 0);
    EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_PLOT "' --window 1 2> /dev/null"), 2);
    EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_PLOT "' --job 2 && test -s bands.svg"), 0);
}

// The energy axis of a picture: tick marks at "M<x>,<y>h6" with their
// labels, fitted to y = a + b E.
std::pair<double, double> energy_axis(const std::string& svg) {
    const std::regex tick("<path d=\"M[0-9.]+,([0-9.]+)h6[^\"]*\"[^>]*/>\\n<text[^>]*>([^<]+)</text>");
    std::vector<std::pair<double, double>> pts;  // (E, y)
    for (std::sregex_iterator it(svg.begin(), svg.end(), tick), end; it != end; ++it) {
        std::string label = (*it)[2];
        if (label.rfind("\u2212", 0) == 0) label = "-" + label.substr(3);
        pts.push_back({std::stod(label), std::stod((*it)[1])});
    }
    if (pts.size() < 2) return {0, 0};
    const auto [e0, y0] = pts.front();
    const auto [e1, y1] = pts.back();
    const double b = (y1 - y0) / (e1 - e0);
    return {y0 - b * e0, b};
}

std::vector<double> fermi_lines(const std::string& svg) {
    std::vector<double> y;
    const std::regex line("<line class=\"fermi\" x1=\"[0-9.]+\" y1=\"([0-9.]+)\"");
    for (std::sregex_iterator it(svg.begin(), svg.end(), line), end; it != end; ++it) y.push_back(std::stod((*it)[1]));
    return y;
}

double json_number(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\": ([-0-9.e+]+)"))) return NAN;
    return std::stod(m[1]);
}

// A metal's run: kreno on the ReO3 deck's cards, kreno-dos on a mesh.
fs::path metal_run(const std::string& name, const std::vector<std::string>& dos_args) {
    const fs::path dir = scratch(name);
    spit(dir / "kreno.dat", slurp(KRENO_EXAMPLES "/reo3/kreno.dat"));
    EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_BINARY "' > /dev/null 2>&1"), 0);
    std::vector<std::string> args = {"--deck", (dir / "kreno.dat").string(), "--mesh", "6", "6", "6", "-o", (dir / "r").string()};
    args.insert(args.end(), dos_args.begin(), dos_args.end());
    std::ostringstream out, err;
    EXPECT_EQ(dos_main(args, out, err), 0) << err.str();
    return dir;
}

TEST(FermiLevel, OneLineAcrossBandsAndDosAtTheSummarysValue) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = metal_run("plot-fermi", {});
    const double ef = json_number(slurp(dir / "r.json"), "fermi_level_ev");
    ASSERT_TRUE(std::isfinite(ef));
    struct Case {
        std::vector<std::string> args;
        double at;  // where E_F is drawn
    };
    for (const Case& c : {Case{{"--dos", (dir / "r.dos").string()}, ef},
                          Case{{"--json", (dir / "r.json").string()}, ef},
                          Case{{"--dos", (dir / "r.dos").string(), "--zero", "fermi"}, 0.0}}) {
        std::vector<std::string> args = {"--deck", (dir / "kreno.dat").string(), "-o", (dir / "b.svg").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Cli r = plot(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = slurp(dir / "b.svg");
        const std::vector<double> y = fermi_lines(svg);
        ASSERT_EQ(y.size(), c.args[0] == "--dos" ? 2u : 1u) << c.args[0];
        const auto [a, b] = energy_axis(svg);
        for (double v : y) EXPECT_NEAR(v, a + b * c.at, 0.011) << c.args[0];
        EXPECT_EQ(svg.find("highest occupied level"), std::string::npos);
        const std::string label = c.at == 0 ? "</tspan> = 0<" : "</tspan> = " + svg::tick_text(ef, 2) + " eV<";
        EXPECT_NE(svg.find(label), std::string::npos) << label;
        int status = 0;
        auto kv = python_check("check_svg.py", quoted(dir / "b.svg"), &status);
        EXPECT_EQ(status, 0) << kv["output"];
        EXPECT_EQ(kv["k_axis"], "0");  // the path-length scale only on request
    }
    // Without kreno-dos the band picture keeps the highest occupied level.
    ASSERT_EQ(plot({"--deck", (dir / "kreno.dat").string(), "-o", (dir / "plain.svg").string()}).status, 0);
    EXPECT_NE(slurp(dir / "plain.svg").find("highest occupied level"), std::string::npos);
    EXPECT_TRUE(fermi_lines(slurp(dir / "plain.svg")).empty());
}

TEST(FermiLevel, DefaultWindowRunsFromTwentyBelowToTenAbove) {
    const fs::path dir = metal_run("plot-window", {"--window", "all"});
    const double ef = json_number(slurp(dir / "r.json"), "fermi_level_ev");
    ASSERT_EQ(plot({"--deck", (dir / "kreno.dat").string(), "--dos", (dir / "r.dos").string(), "-o", (dir / "b.svg").string()}).status, 0);
    const std::string svg = slurp(dir / "b.svg");
    const auto [a, b] = energy_axis(svg);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<clipPath id=\"frame\"><rect x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\"")));
    const double top = std::stod(m[1]), bottom = top + std::stod(m[2]);
    const double ehi = (top - a) / b, elo = (bottom - a) / b;
    // ReO3's bands run from -35 to 36 eV: the window is cut at both ends.
    EXPECT_NEAR(elo, ef - 20, 0.02);
    EXPECT_NEAR(ehi, ef + 10, 0.02);
}

TEST(FatBands, PictureDrawsEachSetsWeightAsWidth) {
    KRENO_SKIP_WITHOUT_PYTHON();
    const fs::path dir = scratch("plot-fat");
    spit(dir / "kreno.dat", slurp(KRENO_EXAMPLES "/silicon/kreno.dat"));
    std::ostringstream out, err;
    ASSERT_EQ(dos_main({"--deck", (dir / "kreno.dat").string(), "--path", "--project", "Si:s,Si:p", "--mesh", "8", "8", "8", "-o", (dir / "si").string()},
                       out, err),
              0)
        << err.str();
    for (const char* style : {"width", "panels"}) {
        const Cli r = plot({"--fat", (dir / "si.bands").string(), "--fat-style", style, "-o", (dir / "fat.svg").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = slurp(dir / "fat.svg");
        EXPECT_NE(svg.find("data-set=\"Si_s\""), std::string::npos) << style;
        EXPECT_NE(svg.find("data-set=\"Si_p\""), std::string::npos) << style;
        EXPECT_EQ(fermi_lines(svg).size(), std::string(style) == "panels" ? 2u : 1u) << style;
        EXPECT_EQ(svg.find("fat-frame-2") != std::string::npos, std::string(style) == "panels") << style;
        // Ribbons about the bands, as wide as the weights: the upper edge
        // forward, the lower back, never wider than a weight of 1 (12 px),
        // and Si p (the valence band's top is p) near the full width.
        const std::regex polygon("<polygon points=\"([^\"]+)\"/>");
        double most = 0;
        int ribbons = 0;
        for (std::sregex_iterator it(svg.begin(), svg.end(), polygon), end; it != end; ++it, ++ribbons) {
            std::vector<double> y;
            for (const std::string& p : words((*it)[1])) y.push_back(std::stod(p.substr(p.find(',') + 1)));
            ASSERT_EQ(y.size() % 2, 0u);
            for (std::size_t i = 0; i < y.size() / 2; ++i) {
                const double thick = y[y.size() - 1 - i] - y[i];
                EXPECT_GE(thick, -0.011);
                most = std::max(most, thick);
            }
        }
        EXPECT_GT(ribbons, 4) << style;
        EXPECT_LE(most, 12.011) << style;
        EXPECT_GT(most, 10.0) << style;
        EXPECT_NE(svg.find(">\u0393<"), std::string::npos);
        EXPECT_EQ(shell("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " + quoted(dir / "fat.svg")), 0);
    }
}

}  // namespace
}  // namespace kreno::tools
