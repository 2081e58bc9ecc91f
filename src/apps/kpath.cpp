// kreno-kpath: k-point cards along a labelled path, for a KRENO deck.
#include <array>
#include <iostream>
#include <optional>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "crystal/bravais.h"
#include "crystal/deckfile.h"
#include "crystal/kpath.h"

namespace kreno::tools {

const char* const KPATH_HELP = R"HELP(kreno-kpath: k-point cards along a labelled path, for a KRENO deck.

Usage:
  kreno-kpath (--deck FILE [--job N] | --cell A B C ALPHA BETA GAMMA)
              --path "G 0 0 0, X 1 0 0, M 1 1 0, G 0 0 0"
              (--per-segment N | --total N) [--whole-deck] [--split]
              [-o FILE]

The cell:
  --deck FILE     the cell card of job N (default 1) of a deck
  --job N         which job of the deck
  --cell A B C ALPHA BETA GAMMA
                  lengths in angstrom, angles in degrees, as on a cell card
                  (B or C of 0 means A; an angle of 0 means 90)

The path:
  --path TEXT     labelled special points in the deck's own k convention: a
                  component of 1 is the zone boundary along that axis (the
                  phase of a translation T is pi k.T). "LABEL kx ky kz" per
                  point; components may be fractions such as 2/3. A comma
                  joins two points by a segment; "|" jumps, e.g.
                  "X 1 0 0, K 3/4 3/4 0 | U 1 1/4 1/4, G 0 0 0". kx may not
                  exceed 1 (above 1 ends a deck's k-point list).
  --path auto     the standard path of the cell's Bravais lattice (found
                  with spglib from the deck's atoms, or from the lattice
                  alone with --cell), after Setyawan and Curtarolo, with
                  their labels ("G" for Gamma). Directions in which no
                  overlap reaches (12 bohr), as across the vacuum of a
                  layer or chain, are not periodic: a layer takes the path
                  of its plane lattice, a chain G-X.

The points:
  --per-segment N every segment cut into N equal steps
  --total N       N points in all, shared out in proportion to the segments'
                  Cartesian lengths in reciprocal space (|pi B dk| in 1/A,
                  B the reciprocal vectors of the cell), so that steps are of
                  even length and slopes compare across segments
  Either way every special point appears once, segment ends included.

Output (standard output, or -o FILE):
  One card per point, kx ky kz in columns 1-30 (the deck's "(3F10.0)"
  layout, five decimals), the label of a special point from column 32 on
  (columns the program never reads; at a jump the card before it carries
  "K|U"), then the sentinel card "       2.0" (not after a 100th point: the
  program reads no further k-point card, and would take the sentinel for
  the continuation card).
  --whole-deck    (with --deck) a deck ready to run instead: job N from its
                  title card to its units, then the cards, then a
                  continuation card that ends the run
  A job takes at most 100 k-points; a longer path is an error, unless
  --split         (with --deck) spreads it over several jobs: a whole deck
                  with job N repeated, one copy per part of at most 100
                  points, each part starting where the previous one ended,
                  joined by continuation cards 1001

Exit status: 0 done, 1 output not written, 2 bad options or input.
)HELP";

namespace {

struct KpathOptions {
    std::optional<std::string> deck, path, output;
    std::optional<Cell> cell;
    std::optional<Spacing> spacing;
    int job = 1;
    bool job_given = false, split = false, whole = false;
};

std::optional<KpathOptions> parse(const std::vector<std::string>& argv, std::ostream& out) {
    Args a{argv};
    KpathOptions k;
    while (a.more()) {
        const std::string opt = a.next();
        if (opt == "--help" || opt == "-h") {
            out << KPATH_HELP;
            return std::nullopt;
        } else if (opt == "--deck") {
            k.deck = a.value(opt);
        } else if (opt == "--job") {
            k.job = a.count(opt);
            k.job_given = true;
        } else if (opt == "--cell") {
            Cell c;
            for (double* v : {&c.a, &c.b, &c.c, &c.alpha, &c.beta, &c.gamma}) *v = a.number(opt);
            k.cell = c;
        } else if (opt == "--path") {
            k.path = a.value(opt);
        } else if (opt == "--per-segment" || opt == "--total") {
            if (k.spacing) throw ToolError("give either --per-segment or --total, once");
            k.spacing = Spacing{opt == "--total" ? Spacing::Kind::Total : Spacing::Kind::PerSegment, a.count(opt)};
        } else if (opt == "--split") {
            k.split = true;
        } else if (opt == "--whole-deck") {
            k.whole = true;
        } else if (opt == "-o" || opt == "--output") {
            k.output = a.value(opt);
        } else {
            throw ToolError("unknown option \"" + opt + "\" (see --help)");
        }
    }
    if (k.deck.has_value() == k.cell.has_value()) throw ToolError("give the cell by either --deck or --cell (see --help)");
    if (k.job_given && !k.deck) throw ToolError("--job needs --deck");
    if (!k.path) throw ToolError("--path is missing (see --help)");
    if (!k.spacing) throw ToolError("give --per-segment N or --total N (see --help)");
    if ((k.split || k.whole) && !k.deck)
        throw ToolError(std::string(k.split ? "--split" : "--whole-deck") + " writes a whole deck and needs --deck");
    return k;
}

// A file of k-point cards alone, as kreno-kpath writes them: every line
// one to three numbers in columns 1-30, then at most a label that is no
// number.
bool cards_only(const std::string& path) {
    const std::string text = read_file(path);
    bool any = false;
    for (const std::string& line : split(text, '\n')) {
        if (trim(line, " \r").empty()) continue;
        const std::vector<std::string> w = words(line.substr(0, 30));
        if (w.empty() || w.size() > 3) return false;
        for (const std::string& x : w) {
            double v = 0;
            if (!to_number(x, v)) return false;
        }
        if (line.size() > 30) {
            const std::vector<std::string> rest = words(line.substr(30));
            double v = 0;
            if (rest.size() > 1 || (rest.size() == 1 && to_number(rest[0], v))) return false;
        }
        any = true;
    }
    return any;
}

// The title cards of a whole deck say that kreno-kpath wrote it, in the
// columns after 40 that the program does not read.
std::string marked(const std::string& text) {
    const std::string title = text.substr(0, text.find('\n'));
    if (title.find("(kreno-kpath)") != std::string::npos) return text;
    std::string mark = title;
    if (mark.size() < 40) mark.resize(40, ' ');
    mark += " (kreno-kpath)";
    std::string out;
    for (const std::string& line : split(text, '\n')) out += (line == title ? mark : line) + "\n";
    out.pop_back();  // the text ends in a new line: split gave an empty last piece
    return out;
}

int kpath(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    const std::optional<KpathOptions> k = parse(argv, out);
    if (!k) return TOOL_OK;
    if (k->output) {
        std::vector<std::string> inputs;
        if (k->deck) inputs.push_back(*k->deck);
        check_output(*k->output, inputs, "(kreno-kpath)", "kreno-kpath", cards_only);
    }
    std::optional<Deck> deck;
    std::array<double, 6> trm{};
    if (k->deck) {
        deck = read_deck(*k->deck, k->job);
        trm = deck->jobs.back().trm;
    } else {
        trm = transfer_matrix(*k->cell);
    }
    const std::vector<SpecialPoint> special =
        *k->path == "auto" ? standard_path_of(trm, deck ? &deck->jobs.back() : nullptr).points : parse_path(*k->path);
    const std::vector<PathPoint> pts = make_path(special, reciprocal(cell_matrix(trm)), *k->spacing);
    if (!k->split && pts.size() > MAX_KPOINTS)
        throw ToolError("the path has " + std::to_string(pts.size()) + " points, but a job takes at most " +
                        std::to_string(MAX_KPOINTS) + " k-points; use fewer points, or --split (with --deck) "
                        "to spread them over several jobs");
    const std::string text = k->split || k->whole ? marked(deck_with_path(*deck, pts)) : kpoint_cards(pts, 0, pts.size());
    if (!k->output) {
        out << text;
        return TOOL_OK;
    }
    return write_file(*k->output, text, out, err, "kreno-kpath") ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

int kpath_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return guarded("kreno-kpath", err, [&] { return kpath(args, out, err); });
}

}  // namespace kreno::tools

#ifndef KRENO_APPS_LIBRARY
int main(int argc, char** argv) {
    return kreno::tools::kpath_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
