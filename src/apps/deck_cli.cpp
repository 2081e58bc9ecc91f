// kreno-deck: a runnable deck from a POSCAR, extended XYZ or CIF file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "apps/cli.h"
#include "common/args.h"
#include "common/error.h"
#include "crystal/bravais.h"
#include "crystal/deckfile.h"
#include "crystal/makedeck.h"

namespace kreno::tools {

const char* const DECK_HELP = R"HELP(kreno-deck: a runnable KRENO deck from a crystal structure file.

Usage:
  kreno-deck STRUCTURE [-o FILE] [--format poscar|xyz|cif]
             [--parameters FILE] [--charge Q] [--plain] [--gradients] [--cutoff-12]
             [--vacuum AXIS]... [--kpoints FILE | --total N | --per-segment N]
             [--symprec TOL]

Input:
  STRUCTURE       POSCAR/CONTCAR (VASP 5, with the element line; Direct or
                  Cartesian; scale factor or volume), extended XYZ (the
                  Lattice="..." comment, Properties, pbc="T T F") or CIF
                  (cell, fractional sites, symmetry operations expanded to
                  the whole cell). By name: *.cif, *.xyz/*.extxyz, anything
                  else POSCAR; --format says it otherwise.
  --vacuum AXIS   a, b or c is not periodic (repeatable): a layer or chain.
                  Non-periodic directions (also those marked F by pbc) get a
                  cell vector perpendicular to the periodic ones, long enough
                  that no overlap (12 bohr) reaches the images.

The deck (standard output, or -o FILE):
  title card naming the formula and the file; the atoms in fractional
  coordinates, one group per element; shells from the parameter table with
  H converted from eV to Ry (/13.6058) and two-term d functions normalised;
  the electron card (valence electrons of the neutral atoms minus --charge);
  K = 1.75 with the weighted formula (--plain: the plain one); band
  gradients off (--gradients: on); the cell card; the home unit and the
  terminator "  99.0   2.0" that asks for the lattice sum converged to
  overlaps of 1e-8 (--cutoff-12: "  99.0   1.0", the sum completed to the
  12-bohr cut-off, as decks were written before); the k-point cards; a
  continuation card that ends the run.

Parameters:
  The standard table eh-parameters.tsv (installed with the programs; the
  environment variable KRENO_PARAMETERS names another).
  --parameters FILE  a table in the same columns whose elements replace
                  those of the standard table

k-points:
  Default: the standard path of the cell's Bravais lattice (found with
  spglib) with --total N points (default 80), labels in columns 32 onward.
  --per-segment N  N steps per segment instead
  --kpoints FILE   k-point cards of your own, copied as they stand (the end
                  card is added when missing)
  --symprec TOL    tolerance of the symmetry search in angstrom (1e-3)

Limits of a deck, refused with status 2: 60 atoms, 10 elements, 200
orbitals, 5 shells per element, 15 two-term shells, s/p/d shells only.

Exit status: 0 done, 1 output not written, 2 bad options or input.
)HELP";

namespace {

int deck(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    std::optional<std::string> input, output, format, params, kfile;
    DeckSettings settings;
    std::array<bool, 3> vacuum{false, false, false};
    Spacing spacing{Spacing::Kind::Total, 80};
    bool spacing_given = false;
    double symprec = 1e-3;
    Args a{argv};
    while (a.more()) {
        const std::string o = a.next();
        if (o == "--help" || o == "-h") {
            out << DECK_HELP;
            return TOOL_OK;
        } else if (o == "--version") {
            out << "kreno-deck (KRENO) " << KRENO_VERSION << "\n";
            return TOOL_OK;
        } else if (o == "-o" || o == "--output") {
            output = a.value(o);
        } else if (o == "--format") {
            format = a.value(o);
            if (*format != "poscar" && *format != "xyz" && *format != "cif")
                throw ToolError("--format: \"" + *format + "\" is not poscar, xyz or cif");
        } else if (o == "--parameters") {
            params = a.value(o);
        } else if (o == "--charge") {
            settings.charge = a.number(o);
        } else if (o == "--plain") {
            settings.plain = true;
        } else if (o == "--gradients") {
            settings.gradients = true;
        } else if (o == "--cutoff-12") {
            settings.cutoff12 = true;
        } else if (o == "--vacuum") {
            const std::string v = a.value(o);
            if (v != "a" && v != "b" && v != "c") throw ToolError("--vacuum: \"" + v + "\" is not a, b or c");
            vacuum[static_cast<std::size_t>(v[0] - 'a')] = true;
        } else if (o == "--kpoints") {
            kfile = a.value(o);
        } else if (o == "--total" || o == "--per-segment") {
            if (spacing_given) throw ToolError("give either --per-segment or --total, once");
            spacing = {o == "--total" ? Spacing::Kind::Total : Spacing::Kind::PerSegment, a.count(o)};
            spacing_given = true;
        } else if (o == "--symprec") {
            symprec = a.number(o);
            if (!(symprec > 0)) throw ToolError("--symprec must be positive");
        } else if (!o.empty() && o[0] == '-' && o != "-") {
            throw ToolError("unknown option \"" + o + "\" (see --help)");
        } else {
            if (input) throw ToolError("one structure file only (see --help)");
            input = o;
        }
    }
    if (!input) throw ToolError("name a structure file (see --help)");
    if (kfile && spacing_given) throw ToolError("--kpoints gives the k-points; --total and --per-segment do not apply");
    namespace fs = std::filesystem;
    std::error_code ec;
    if (output && *output != "-" && fs::exists(*output, ec) && fs::equivalent(*output, *input, ec))
        throw ToolError(*output + " is the structure file; choose another output");

    Structure s = read_structure(*input, format.value_or(""));
    for (int j = 0; j < 3; ++j)
        if (vacuum[static_cast<std::size_t>(j)]) s.periodic[static_cast<std::size_t>(j)] = false;
    s = isolate(s);

    const std::string std_path = standard_table_path();
    ParameterTable table = read_parameter_table(read_file(std_path), std_path);
    for (auto& [symbol, entry] : table) entry.standard = true;
    if (params)
        for (auto& [symbol, entry] : read_parameter_table(read_file(*params), *params)) table[symbol] = entry;

    std::string text = deck_head(s, table, settings);
    if (kfile) {
        std::istringstream in(read_file(*kfile));
        std::string line;
        int points = 0;
        bool ended = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += line + "\n";
            double kx = 0;
            const std::string f = line.substr(0, 10);
            try {
                kx = f.find_first_not_of(' ') == std::string::npos ? 0 : std::stod(f);
            } catch (const std::exception&) {
                throw ToolError(*kfile + ":" + std::to_string(points + 1) + ": \"" + f + "\" is not a k-point card");
            }
            if (kx > 1) {
                ended = true;
                break;
            }
            if (++points == MAX_KPOINTS) break;
        }
        if (points == 0) throw ToolError(*kfile + ": no k-point card");
        if (!ended && points < MAX_KPOINTS) text += sentinel_card() + "\n";
    } else {
        // The path of the cell as the program will read it, so that
        // kreno-kpath --path auto on the deck finds the same.
        const DeckJob job = read_deck_text(text, s.source, 1).jobs.back();
        const Mat3 frame = cell_matrix(job.trm);
        const StandardPath sp = standard_path(frame, job.atoms, job.groups, s.periodic, symprec);
        const std::vector<PathPoint> pts = make_path(sp.points, reciprocal(frame), spacing);
        if (pts.size() > MAX_KPOINTS)
            throw ToolError("the path has " + std::to_string(pts.size()) + " points; a job takes at most " +
                            std::to_string(MAX_KPOINTS) + " (use a smaller --total or --per-segment)");
        for (const PathPoint& p : pts) text += kpoint_card(p) + "\n";
        if (pts.size() < MAX_KPOINTS) text += sentinel_card() + "\n";
        err << "kreno-deck: " << s.source << ": " << formula(s) << ", lattice " << sp.lattice << ", " << pts.size()
            << " k-points\n";
    }
    text += "   0\n";
    // The program's own reader must take the deck as written.
    try {
        read_deck_text(text, "the deck written");
    } catch (const ToolError& e) {
        throw ToolError(std::string("the deck written would not read back: ") + e.what());
    }
    if (!output || *output == "-") {
        out << text;
        return TOOL_OK;
    }
    std::ofstream f(*output, std::ios::binary);
    f << text;
    f.close();
    if (!f) {
        err << "kreno-deck: " << *output << ": cannot be written\n";
        return TOOL_CANNOT_WRITE;
    }
    return TOOL_OK;
}

}  // namespace

int deck_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        return deck(args, out, err);
    } catch (const ToolError& e) {
        err << "kreno-deck: " << e.what() << "\n";
        return TOOL_BAD_INPUT;
    }
}

}  // namespace kreno::tools
