// kreno-plot: band-structure pictures of a KRENO run, with a density of
// states beside them when asked.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <tuple>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "crystal/deckfile.h"
#include "plot/bandplot.h"
#include "plot/dosplot.h"
#include "plot/fatplot.h"
#include "common/text.h"

namespace kreno::tools {

const char* const PLOT_HELP = R"HELP(kreno-plot: band-structure pictures of a KRENO run, with kreno-dos's density
of states, Fermi level and fat bands.

Usage:
  kreno-plot [--deck FILE] [--energies FILE] [--report FILE] [--job N]
             [--dos PREFIX.dos] [--json PREFIX.json] [--zero fermi]
             [--window EMIN EMAX] [--size WxH] [--k-scale] [-o FILE] [--columns]
  kreno-plot --fat PREFIX.bands [--fat-style width|panels] [--json PREFIX.json]
             [--zero fermi] [--window EMIN EMAX] [--size WxH] [-o FILE]

Input:
  --deck FILE      the deck that was run (default kreno.dat)
  --energies FILE  its energy file (default en1.dat beside the deck)
  --report FILE    its report, for the occupations (default kreno.out beside
                   the deck, when present; otherwise the deck's occupations)
  --job N          only job N (default: every job of the deck)

Picture (SVG, one per job):
  x runs along the deck's k-points (the cumulative Cartesian length
  |pi B dk|, B the reciprocal vectors of the job's cell). Vertical lines mark
  the special points, the k-point cards labelled in columns 31 onward ("G"
  is drawn as Gamma); a label with "|" such as "K|U" marks a jump to the
  next card, drawn as a heavy line. y is the energy in eV.
  The Fermi level: with --dos or --json, kreno-dos's E_F, dashed across the
  bands and the DOS beside them and labelled with its value; without, the
  highest occupied level of the run's per-k filling, dashed.
  --window EMIN EMAX  energy range in eV (default: from 20 eV below the
                   Fermi level, or the highest occupied level, to 10 eV above
                   it, or what the bands span where that is less)
  --dos FILE       a kreno-dos table (PREFIX.dos) drawn beside the bands on
                   the same energy axis: the total with the --project sets
                   (else the groups), and E_F (from PREFIX.json beside it when
                   it exists, else the table's header)
  --json FILE      kreno-dos's summary, for E_F without a DOS panel
  --zero fermi     energies counted from E_F (needs --dos, --json or a
                   .bands with a Fermi level): E_F is drawn at 0
  --size WxH       picture size in pixels (default 600x520, 810 wide with a
                   DOS panel)
  --k-scale        the path-length scale (1/A) along the top
  -o FILE          output file (default bands.svg, "-" for standard output).
                   With several jobs, one file per job: bands-1.svg,
                   bands-2.svg, ... A file that exists and was not written by
                   kreno-plot is not replaced (exit 2).

Fat bands:
  --fat FILE       kreno-dos --path's PREFIX.bands: the bands along the path,
                   each band's Mulliken weight on each set drawn as the width
                   of a ribbon of the set's colour about the band (12 pixels
                   for a weight of 1); E_F from the table, else
                   from PREFIX.json beside it or --json (default output
                   fat.svg)
  --fat-style width   every set in one panel, one colour each (default)
  --fat-style panels  one panel per set

Text instead of a picture:
  --columns        one line per k-point: the k-path length (1/A), then every
                   band energy (eV); "#" lines name the special points and
                   the highest occupied level; a blank line at a jump. Goes to
                   standard output (jobs separated by two blank lines, as
                   gnuplot's "index" expects) unless -o names a file.

Exit status: 0 done, 1 output not written, 2 bad options or input (nothing
written).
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
    std::optional<std::string> energies, report, output, dos, json, fat;
    std::optional<int> job;
    PlotOptions picture;
    FatOptions fat_style;
    bool columns = false, zero_fermi = false;
};

// "800x600".
std::pair<double, double> parse_size(const std::string& s) {
    const auto x = s.find('x');
    double w = 0, h = 0;
    if (x == std::string::npos || !to_number(s.substr(0, x), w) || !to_number(s.substr(x + 1), h) || !(w >= 200) ||
        !(h >= 150) || w > 20000 || h > 20000)
        throw ToolError("--size: \"" + s + "\" is not WIDTHxHEIGHT in pixels, e.g. 800x600 (at least 200x150)");
    return {w, h};
}

// kreno-dos's Fermi level from its JSON summary.
double fermi_from_json(const std::string& path) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(read_file(path));
    } catch (const nlohmann::json::parse_error&) {
        throw ToolError(path + ": not a kreno-dos summary (not JSON)");
    } catch (const nlohmann::json::out_of_range&) {
        throw ToolError(path + ": not a kreno-dos summary (a number beyond double precision)");
    }
    // Each member's type asked before it is read (value() throws on a
    // "program" that is no string).
    if (!j.is_object() || !j.contains("program") || !j["program"].is_string() || j["program"] != "kreno-dos" ||
        !j.contains("fermi_level_ev") || !j["fermi_level_ev"].is_number())
        throw ToolError(path + ": not a kreno-dos summary (no \"fermi_level_ev\")");
    return j["fermi_level_ev"].get<double>();
}

// PREFIX.json beside PREFIX.dos or PREFIX.bands, when it exists.
std::optional<std::string> json_beside(const std::string& table) {
    const std::filesystem::path p(table);
    std::filesystem::path j = p;
    j.replace_extension(".json");
    std::error_code ec;
    if (j != p && std::filesystem::exists(j, ec)) return j.string();
    return std::nullopt;
}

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
            // Narrower than the energy file's last decimal the scale of
            // the axis overflows (0 to 1e-300 drew at "inf").
            if (!(*r.picture.emax - *r.picture.emin >= 1e-5))
                throw ToolError("--window: EMAX must lie at least 0.00001 eV (the energy file's last decimal) above EMIN");
            r.fat_style.emin = r.picture.emin;
            r.fat_style.emax = r.picture.emax;
        } else if (o == "--json") {
            r.json = a.value(o);
        } else if (o == "--fat") {
            r.fat = a.value(o);
        } else if (o == "--fat-style") {
            const std::string v = a.value(o);
            if (v != "width" && v != "panels") throw ToolError("--fat-style: \"" + v + "\" is neither width nor panels");
            r.fat_style.panels = v == "panels";
        } else if (o == "--zero") {
            const std::string v = a.value(o);
            if (v != "fermi") throw ToolError("--zero: \"" + v + "\" is not fermi (the one zero there is to choose)");
            r.zero_fermi = true;
        } else if (o == "--size") {
            std::tie(r.picture.width, r.picture.height) = parse_size(a.value(o));
            r.fat_style.width = r.picture.width;
            r.fat_style.height = r.picture.height;
        } else if (o == "--k-scale") {
            r.picture.k_scale = true;
        } else if (o == "-o" || o == "--output") {
            r.output = a.value(o);
        } else if (o == "--columns") {
            r.columns = true;
        } else if (o == "--dos") {
            r.dos = a.value(o);
        } else {
            throw ToolError("unknown option \"" + o + "\" (see --help)");
        }
    }
    return r;
}

// Fat bands from kreno-dos --path.
int plot_fat(const PlotRequest& r, std::ostream& out, std::ostream& err) {
    const std::string output = r.output.value_or("fat.svg");
    std::vector<std::string> inputs = {*r.fat};
    if (r.json) inputs.push_back(*r.json);
    check_output(output, inputs, "kreno-plot", "kreno-plot");
    FatBands f = read_fat_bands(read_file(*r.fat), *r.fat);
    if (r.json) f.fermi = fermi_from_json(*r.json) - f.zero;
    else if (!f.fermi)
        if (const auto j = json_beside(*r.fat)) f.fermi = fermi_from_json(*j) - f.zero;
    FatOptions o = r.fat_style;
    o.font = r.picture.font;
    if (r.zero_fermi) {
        if (!f.fermi) throw ToolError("--zero fermi: " + *r.fat + " has no Fermi level; give --json PREFIX.json of a kreno-dos run with a mesh");
        for (double& e : f.e) e -= *f.fermi;
        f.fermi = 0.0;
        o.zero_fermi = true;
    }
    return write_file(output, fat_svg(f, o), out, err, "kreno-plot") ? TOOL_OK : TOOL_CANNOT_WRITE;
}

int plot(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    std::optional<PlotRequest> r = parse(argv, out);
    if (!r) return TOOL_OK;
    if (r->fat) return plot_fat(*r, out, err);
    // kreno-dos's density of states and Fermi level.
    std::optional<double> fermi;
    std::optional<DosPicture> dos;
    if (r->dos) {
        dos = read_dos_table(read_file(*r->dos), *r->dos);
        if (!r->json) r->json = json_beside(*r->dos);
    }
    if (r->json) fermi = fermi_from_json(*r->json);
    else if (dos && dos->fermi) fermi = dos->fermi;
    if (r->zero_fermi && !fermi)
        throw ToolError("--zero fermi needs kreno-dos's Fermi level: give --dos PREFIX.dos or --json PREFIX.json");
    if (dos) {
        // The table's energies are absolute, or counted from E_F already.
        if (fermi && !dos->zero_fermi) dos->fermi = fermi;
        if (r->zero_fermi && !dos->zero_fermi && fermi) {
            for (double& e : dos->e) e -= *fermi;
            dos->fermi = 0.0;
            dos->zero_fermi = true;
        }
        if (!r->zero_fermi && dos->zero_fermi)
            throw ToolError(*r->dos + ": its energies are counted from E_F (kreno-dos --zero fermi); add --zero fermi");
        r->picture.beside_width = 210 + (legend_outside(*dos, 210 - 36, r->picture.font) ? legend_width(*dos, r->picture.font) + 8 : 0);
        const double font = r->picture.font;
        r->picture.beside = [d = *dos, font](std::ostream& s, const Panel& p) {
            Panel q = p;
            if (legend_outside(d, 210 - 36, font)) q.x1 -= legend_width(d, font) + 8;
            dos_panel(s, d, q, font);
        };
    }
    if (fermi) r->picture.fermi = r->zero_fermi ? 0.0 : *fermi;
    r->picture.zero_fermi = r->zero_fermi;
    const std::filesystem::path folder = std::filesystem::path(r->deck).parent_path();
    const std::string energies_path = r->energies.value_or((folder / "en1.dat").string());
    const Deck deck = read_deck(r->deck);
    if (r->job && *r->job > static_cast<int>(deck.jobs.size()))
        throw ToolError(r->deck + " has " + std::to_string(deck.jobs.size()) + " job(s), not " + std::to_string(*r->job));
    const auto energies = read_energies(read_file(energies_path), energies_path, deck);
    const std::vector<std::vector<int>> occupied = highest_occupied_bands(deck, r->report, folder, err);
    const bool several = !r->job && deck.jobs.size() > 1;
    const std::string output = r->output.value_or(r->columns ? "-" : "bands.svg");
    std::vector<std::string> inputs = {r->deck, energies_path};
    for (const auto& f : {r->report, r->dos, r->json})
        if (f) inputs.push_back(*f);
    for (int n = 1; n <= static_cast<int>(deck.jobs.size()); ++n)
        if (!r->job || n == *r->job) check_output(several && output != "-" ? numbered(output, n) : output, inputs, "kreno-plot", "kreno-plot");
    // Every job is drawn before any is written: a job that cannot be drawn
    // (a later job's cell, say) leaves no pictures of the earlier ones.
    std::vector<std::pair<std::string, std::string>> drawn;  // file, text
    for (int n = 1; n <= static_cast<int>(deck.jobs.size()); ++n) {
        if (r->job && n != *r->job) continue;
        const DeckJob& j = deck.jobs[static_cast<std::size_t>(n - 1)];
        if (j.kpoints.empty()) {
            err << "kreno-plot: job " << n << " has no k-points; nothing to draw\n";
            continue;
        }
        BandData d;
        try {
            d = band_data(j, energies[static_cast<std::size_t>(n - 1)], occupied[static_cast<std::size_t>(n - 1)]);
        } catch (const ToolError& e) {
            throw ToolError(r->deck + ", job " + std::to_string(n) + ": " + e.what());
        }
        if (r->zero_fermi) {
            for (auto& point : d.e)
                for (double& e : point) e -= *fermi;
            if (d.highest_occupied) *d.highest_occupied -= *fermi;
        }
        std::string text = r->columns ? "# kreno-plot: band columns\n" + band_columns(d) : band_svg(d, r->picture);
        std::string name = output;
        if (several && name != "-") name = numbered(name, n);
        if (several && name == "-" && n > 1) text = "\n\n" + text;
        drawn.emplace_back(std::move(name), std::move(text));
    }
    bool ok = true;
    for (const auto& [name, text] : drawn)
        if (!write_file(name, text, out, err, "kreno-plot")) ok = false;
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
