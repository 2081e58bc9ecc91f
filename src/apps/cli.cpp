#include "apps/cli.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/args.h"
#include "common/error.h"
#include "crystal/bravais.h"
#include "crystal/deckfile.h"
#include "crystal/kpath.h"
#include "plot/bandplot.h"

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

const char* const PLOT_HELP = R"HELP(kreno-plot: band-structure pictures of a KRENO run.

Usage:
  kreno-plot [--deck FILE] [--energies FILE] [--report FILE] [--job N]
             [--window EMIN EMAX] [-o FILE] [--columns]

Input:
  --deck FILE      the deck that was run (default kreno.dat)
  --energies FILE  its energy file (default en1.dat beside the deck)
  --report FILE    its report, for the occupations (default kreno.out beside
                   the deck, when present; otherwise the deck's occupations)
  --job N          only job N (default: every job of the deck)

Picture (SVG, one per job):
  x is the cumulative Cartesian length |pi B dk| (1/A) along the deck's
  k-points, B the reciprocal vectors of the job's cell. Vertical lines mark
  the special points, the k-point cards labelled in columns 31 onward ("G"
  is drawn as Gamma); a label with "|" such as "K|U" marks a jump to the
  next card, drawn as a heavy line. y is the energy in eV; the highest
  occupied level is dashed.
  --window EMIN EMAX  energy range in eV (default: every band)
  --dos FILE       a kreno-dos table (PREFIX.dos) drawn beside the bands on
                   the same energy axis: the total, the group projections
                   and the Fermi level (dashed)
  -o FILE          output file (default bands.svg, "-" for standard output).
                   With several jobs, one file per job: bands-1.svg,
                   bands-2.svg, ...

Text instead of a picture:
  --columns        one line per k-point: the k-path length (1/A), then every
                   band energy (eV); "#" lines name the special points and
                   the highest occupied level; a blank line at a jump. Goes to
                   standard output (jobs separated by two blank lines, as
                   gnuplot's "index" expects) unless -o names a file.

Exit status: 0 done, 1 output not written, 2 bad options or input.
)HELP";

namespace {

std::string join_cards(const std::vector<PathPoint>& pts, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += kpoint_card(pts[i]) + "\n";
    // After its 100th point a job reads no further k-point card: a sentinel
    // there would be taken for the continuation card.
    if (to - from < MAX_KPOINTS) s += sentinel_card() + "\n";
    return s;
}

// "bands.svg" -> "bands-2.svg".
std::string numbered(const std::string& path, int n) {
    const std::filesystem::path p(path);
    std::filesystem::path q = p.parent_path() / (p.stem().string() + "-" + std::to_string(n) + p.extension().string());
    return q.string();
}

int kpath(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    Args a{argv};
    std::optional<std::string> deck_path, path_text, output;
    std::optional<Cell> cell;
    std::optional<Spacing> spacing;
    int job = 1;
    bool job_given = false, split = false, whole = false;
    while (a.more()) {
        const std::string opt = a.next();
        if (opt == "--help" || opt == "-h") {
            out << KPATH_HELP;
            return TOOL_OK;
        } else if (opt == "--deck") {
            deck_path = a.value(opt);
        } else if (opt == "--job") {
            job = a.count(opt);
            job_given = true;
        } else if (opt == "--cell") {
            Cell c;
            for (double* v : {&c.a, &c.b, &c.c, &c.alpha, &c.beta, &c.gamma}) *v = a.number(opt);
            cell = c;
        } else if (opt == "--path") {
            path_text = a.value(opt);
        } else if (opt == "--per-segment" || opt == "--total") {
            if (spacing) throw ToolError("give either --per-segment or --total, once");
            spacing = Spacing{opt == "--total" ? Spacing::Kind::Total : Spacing::Kind::PerSegment, a.count(opt)};
        } else if (opt == "--split") {
            split = true;
        } else if (opt == "--whole-deck") {
            whole = true;
        } else if (opt == "-o" || opt == "--output") {
            output = a.value(opt);
        } else {
            throw ToolError("unknown option \"" + opt + "\" (see --help)");
        }
    }
    if (deck_path.has_value() == cell.has_value()) throw ToolError("give the cell by either --deck or --cell (see --help)");
    if (job_given && !deck_path) throw ToolError("--job needs --deck");
    if (!path_text) throw ToolError("--path is missing (see --help)");
    if (!spacing) throw ToolError("give --per-segment N or --total N (see --help)");
    if ((split || whole) && !deck_path)
        throw ToolError(std::string(split ? "--split" : "--whole-deck") + " writes a whole deck and needs --deck");

    std::optional<Deck> deck;
    std::array<double, 6> trm{};
    if (deck_path) {
        deck = read_deck(*deck_path, job);
        trm = deck->jobs.back().trm;
    } else {
        trm = transfer_matrix(*cell);
    }
    std::vector<SpecialPoint> special;
    if (*path_text == "auto") {
        const Mat3 lattice = cell_matrix(trm);
        std::vector<Vec3> atoms{Vec3{0, 0, 0}};
        std::vector<int> groups{1};
        std::array<bool, 3> periodic{true, true, true};
        if (deck) {
            atoms = deck->jobs.back().atoms;
            groups = deck->jobs.back().groups;
            periodic = reaching_directions(lattice, atoms, OVERLAP_REACH);
        }
        special = standard_path(lattice, atoms, groups, periodic).points;
    } else {
        special = parse_path(*path_text);
    }
    const std::vector<PathPoint> pts = make_path(special, reciprocal(cell_matrix(trm)), *spacing);

    if (!split && pts.size() > MAX_KPOINTS)
        throw ToolError("the path has " + std::to_string(pts.size()) + " points, but a job takes at most " +
                        std::to_string(MAX_KPOINTS) + " k-points; use fewer points, or --split (with --deck) "
                        "to spread them over several jobs");
    std::string text;
    if (!split && !whole) {
        text = join_cards(pts, 0, pts.size());
    } else {
        const DeckJob& j = deck->jobs.back();
        std::string body;
        for (int l = j.first_line; l <= j.last_line; ++l) body += deck->lines[static_cast<std::size_t>(l - 1)] + "\n";
        std::size_t from = 0;
        while (true) {
            const std::size_t to = std::min(pts.size(), from + MAX_KPOINTS);
            text += body + join_cards(pts, from, to);
            if (to == pts.size()) {
                text += "   0\n";
                break;
            }
            text += "1001\n";
            // The next part repeats the last point, so each picture is whole,
            // unless the path jumps there anyway.
            from = is_jump(pts[to - 1].label) ? to : to - 1;
        }
    }
    if (!output) {
        out << text;
        return TOOL_OK;
    }
    return write_file(*output, text, out, err, "kreno-kpath") ? TOOL_OK : TOOL_CANNOT_WRITE;
}

// The highest occupied band of every k-point of every job (0: none): from
// the report's band tables when they are all there (the report holds the
// tables of the jobs whose LFIN is 6), else from the deck's occupations.
std::vector<std::vector<int>> highest_occupied_bands(const Deck& deck, const std::optional<std::string>& report_path,
                                                     const std::filesystem::path& folder, std::ostream& err) {
    std::vector<std::vector<double>> tables;
    std::string report_name;
    if (report_path) {
        report_name = *report_path;
        tables = read_band_occupations(read_file(report_name));
    } else if (std::filesystem::exists(folder / "kreno.out")) {
        report_name = (folder / "kreno.out").string();
        tables = read_band_occupations(read_file(report_name));
    }
    std::size_t expected = 0;
    for (const DeckJob& j : deck.jobs)
        if (j.lfin == 6) expected += j.kpoints.size();
    bool usable = !tables.empty();
    if (usable && tables.size() != expected) {
        err << "kreno-plot: " << report_name << " has " << tables.size() << " band tables where the deck expects "
            << expected << "; using the deck's occupations\n";
        usable = false;
    }
    std::vector<std::vector<int>> occupied(deck.jobs.size());
    std::size_t t = 0;
    for (std::size_t n = 0; n < deck.jobs.size(); ++n) {
        const DeckJob& j = deck.jobs[n];
        int from_deck = 0;
        for (int b = 1; b <= j.norb; ++b)
            if (j.occ[static_cast<std::size_t>(b - 1)] > 0) from_deck = b;
        for (std::size_t p = 0; p < j.kpoints.size(); ++p) {
            int band = from_deck;
            if (usable && j.lfin == 6) {
                const std::vector<double>& occ = tables[t++];
                band = 0;
                for (std::size_t b = 0; b < occ.size() && b < static_cast<std::size_t>(j.norb); ++b)
                    if (occ[b] > 0) band = static_cast<int>(b) + 1;
            }
            occupied[n].push_back(band);
        }
    }
    return occupied;
}

int plot(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    Args a{argv};
    std::string deck_path = "kreno.dat";
    std::optional<std::string> energies_path, report_path, output;
    std::optional<int> only_job;
    PlotOptions opt;
    bool columns = false;
    while (a.more()) {
        const std::string o = a.next();
        if (o == "--help" || o == "-h") {
            out << PLOT_HELP;
            return TOOL_OK;
        } else if (o == "--deck") {
            deck_path = a.value(o);
        } else if (o == "--energies") {
            energies_path = a.value(o);
        } else if (o == "--report") {
            report_path = a.value(o);
        } else if (o == "--job") {
            only_job = a.count(o);
        } else if (o == "--window") {
            opt.emin = a.number(o);
            opt.emax = a.number(o);
            if (!(*opt.emin < *opt.emax)) throw ToolError("--window: EMIN must be below EMAX");
        } else if (o == "-o" || o == "--output") {
            output = a.value(o);
        } else if (o == "--columns") {
            columns = true;
        } else if (o == "--dos") {
            const std::string f = a.value(o);
            opt.dos = read_dos_table(read_file(f), f);
        } else {
            throw ToolError("unknown option \"" + o + "\" (see --help)");
        }
    }
    const std::filesystem::path folder = std::filesystem::path(deck_path).parent_path();
    if (!energies_path) energies_path = (folder / "en1.dat").string();
    const Deck deck = read_deck(deck_path);
    if (only_job && *only_job > static_cast<int>(deck.jobs.size()))
        throw ToolError(deck_path + " has " + std::to_string(deck.jobs.size()) + " job(s), not " +
                        std::to_string(*only_job));
    const auto energies = read_energies(read_file(*energies_path), *energies_path, deck);

    const std::vector<std::vector<int>> occupied = highest_occupied_bands(deck, report_path, folder, err);

    std::vector<int> jobs;
    for (int n = 1; n <= static_cast<int>(deck.jobs.size()); ++n)
        if (!only_job || n == *only_job) jobs.push_back(n);
    const bool several = jobs.size() > 1;
    if (columns && !output) output = "-";
    if (!output) output = "bands.svg";
    bool ok = true;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const int n = jobs[i];
        const DeckJob& j = deck.jobs[static_cast<std::size_t>(n - 1)];
        if (j.kpoints.empty()) {
            err << "kreno-plot: job " << n << " has no k-points; nothing to draw\n";
            continue;
        }
        const BandData d = band_data(j, energies[static_cast<std::size_t>(n - 1)], occupied[static_cast<std::size_t>(n - 1)]);
        std::string text = columns ? band_columns(d) : band_svg(d, opt);
        std::string name = *output;
        if (several && name != "-") name = numbered(name, n);
        if (several && name == "-" && i > 0) text = "\n\n" + text;
        if (!write_file(name, text, out, err, "kreno-plot")) ok = false;
    }
    return ok ? TOOL_OK : TOOL_CANNOT_WRITE;
}

int guarded(int (*f)(const std::vector<std::string>&, std::ostream&, std::ostream&), const char* tool,
            const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        return f(args, out, err);
    } catch (const ToolError& e) {
        err << tool << ": " << e.what() << "\n";
        return TOOL_BAD_INPUT;
    }
}

}  // namespace

int kpath_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return guarded(kpath, "kreno-kpath", args, out, err);
}

int plot_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return guarded(plot, "kreno-plot", args, out, err);
}

}  // namespace kreno::tools
