// kreno-plot: band-structure pictures of a KRENO run, with a density of
// states beside them when asked.
#include <filesystem>
#include <iostream>
#include <optional>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "crystal/deckfile.h"
#include "plot/bandplot.h"
#include "plot/dosplot.h"

namespace kreno::tools {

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

// "bands.svg" -> "bands-2.svg".
std::string numbered(const std::string& path, int n) {
    const std::filesystem::path p(path);
    std::filesystem::path q = p.parent_path() / (p.stem().string() + "-" + std::to_string(n) + p.extension().string());
    return q.string();
}

struct PlotRequest {
    std::string deck = "kreno.dat";
    std::optional<std::string> energies, report, output;
    std::optional<int> job;
    PlotOptions picture;
    bool columns = false;
};

std::optional<PlotRequest> parse(const std::vector<std::string>& argv, std::ostream& out) {
    Args a{argv};
    PlotRequest r;
    while (a.more()) {
        const std::string o = a.next();
        if (o == "--help" || o == "-h") {
            out << PLOT_HELP;
            return std::nullopt;
        } else if (o == "--deck") {
            r.deck = a.value(o);
        } else if (o == "--energies") {
            r.energies = a.value(o);
        } else if (o == "--report") {
            r.report = a.value(o);
        } else if (o == "--job") {
            r.job = a.count(o);
        } else if (o == "--window") {
            r.picture.emin = a.number(o);
            r.picture.emax = a.number(o);
            if (!(*r.picture.emin < *r.picture.emax)) throw ToolError("--window: EMIN must be below EMAX");
        } else if (o == "-o" || o == "--output") {
            r.output = a.value(o);
        } else if (o == "--columns") {
            r.columns = true;
        } else if (o == "--dos") {
            const std::string f = a.value(o);
            r.picture.beside = [dos = read_dos_table(read_file(f), f)](std::ostream& s, const Panel& p) {
                dos_panel(s, dos, p);
            };
        } else {
            throw ToolError("unknown option \"" + o + "\" (see --help)");
        }
    }
    return r;
}

int plot(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    const std::optional<PlotRequest> r = parse(argv, out);
    if (!r) return TOOL_OK;
    const std::filesystem::path folder = std::filesystem::path(r->deck).parent_path();
    const std::string energies_path = r->energies.value_or((folder / "en1.dat").string());
    const Deck deck = read_deck(r->deck);
    if (r->job && *r->job > static_cast<int>(deck.jobs.size()))
        throw ToolError(r->deck + " has " + std::to_string(deck.jobs.size()) + " job(s), not " + std::to_string(*r->job));
    const auto energies = read_energies(read_file(energies_path), energies_path, deck);
    const std::vector<std::vector<int>> occupied = highest_occupied_bands(deck, r->report, folder, err);
    const bool several = !r->job && deck.jobs.size() > 1;
    const std::string output = r->output.value_or(r->columns ? "-" : "bands.svg");
    bool ok = true;
    for (int n = 1; n <= static_cast<int>(deck.jobs.size()); ++n) {
        if (r->job && n != *r->job) continue;
        const DeckJob& j = deck.jobs[static_cast<std::size_t>(n - 1)];
        if (j.kpoints.empty()) {
            err << "kreno-plot: job " << n << " has no k-points; nothing to draw\n";
            continue;
        }
        const BandData d = band_data(j, energies[static_cast<std::size_t>(n - 1)], occupied[static_cast<std::size_t>(n - 1)]);
        std::string text = r->columns ? band_columns(d) : band_svg(d, r->picture);
        std::string name = output;
        if (several && name != "-") name = numbered(name, n);
        if (several && name == "-" && n > 1) text = "\n\n" + text;
        if (!write_file(name, text, out, err, "kreno-plot")) ok = false;
    }
    return ok ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

int plot_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return guarded("kreno-plot", err, [&] { return plot(args, out, err); });
}

}  // namespace kreno::tools

#ifndef KRENO_APPS_LIBRARY
int main(int argc, char** argv) {
    return kreno::tools::plot_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
