// kreno-deck: a runnable deck from a POSCAR, extended XYZ or CIF file.
#include <array>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "crystal/makedeck.h"
#include "crystal/structure.h"

#ifndef KRENO_VERSION
#define KRENO_VERSION "0.1"
#endif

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

struct DeckOptions {
    std::optional<std::string> input, output, format, params, kfile;
    DeckSettings settings;
    std::array<bool, 3> vacuum{false, false, false};
    Spacing spacing{Spacing::Kind::Total, 80};
    bool spacing_given = false;
    double symprec = 1e-3;
};

std::optional<DeckOptions> parse(const std::vector<std::string>& argv, std::ostream& out) {
    DeckOptions d;
    Args a{argv};
    while (a.more()) {
        const std::string o = a.next();
        if (o == "--help" || o == "-h") {
            out << DECK_HELP;
            return std::nullopt;
        } else if (o == "--version") {
            out << "kreno-deck (KRENO) " << KRENO_VERSION << "\n";
            return std::nullopt;
        } else if (o == "-o" || o == "--output") {
            d.output = a.value(o);
        } else if (o == "--format") {
            d.format = a.value(o);
            if (*d.format != "poscar" && *d.format != "xyz" && *d.format != "cif")
                throw ToolError("--format: \"" + *d.format + "\" is not poscar, xyz or cif");
        } else if (o == "--parameters") {
            d.params = a.value(o);
        } else if (o == "--charge") {
            d.settings.charge = a.number(o);
        } else if (o == "--plain") {
            d.settings.plain = true;
        } else if (o == "--gradients") {
            d.settings.gradients = true;
        } else if (o == "--cutoff-12") {
            d.settings.cutoff12 = true;
        } else if (o == "--vacuum") {
            const std::string v = a.value(o);
            if (v != "a" && v != "b" && v != "c") throw ToolError("--vacuum: \"" + v + "\" is not a, b or c");
            d.vacuum[static_cast<std::size_t>(v[0] - 'a')] = true;
        } else if (o == "--kpoints") {
            d.kfile = a.value(o);
        } else if (o == "--total" || o == "--per-segment") {
            if (d.spacing_given) throw ToolError("give either --per-segment or --total, once");
            d.spacing = {o == "--total" ? Spacing::Kind::Total : Spacing::Kind::PerSegment, a.count(o)};
            d.spacing_given = true;
        } else if (o == "--symprec") {
            d.symprec = a.number(o);
            if (!(d.symprec > 0)) throw ToolError("--symprec must be positive");
        } else if (!o.empty() && o[0] == '-' && o != "-") {
            throw ToolError("unknown option \"" + o + "\" (see --help)");
        } else {
            if (d.input) throw ToolError("one structure file only (see --help)");
            d.input = o;
        }
    }
    return d;
}

// What the options say only together.
void check_options(const DeckOptions& d) {
    if (!d.input) throw ToolError("name a structure file (see --help)");
    if (d.kfile && d.spacing_given) throw ToolError("--kpoints gives the k-points; --total and --per-segment do not apply");
    namespace fs = std::filesystem;
    std::error_code ec;
    if (d.output && *d.output != "-" && fs::exists(*d.output, ec) && fs::equivalent(*d.output, *d.input, ec))
        throw ToolError(*d.output + " is the structure file; choose another output");
    // A deck kreno-deck wrote says so on its title card.
    std::vector<std::string> inputs = {*d.input};
    for (const auto& f : {d.params, d.kfile})
        if (f) inputs.push_back(*f);
    if (d.output) check_output(*d.output, inputs, "(kreno-deck)", "kreno-deck");
}

int deck(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    const std::optional<DeckOptions> d = parse(argv, out);
    if (!d) return TOOL_OK;
    check_options(*d);
    Structure s = read_structure(*d->input, d->format.value_or(""));
    for (int j = 0; j < 3; ++j)
        if (d->vacuum[static_cast<std::size_t>(j)]) s.periodic[static_cast<std::size_t>(j)] = false;
    s = isolate(s);
    std::string text = deck_head(s, parameter_table(d->params), d->settings);
    if (d->kfile) {
        text += kpoint_file_cards(*d->kfile);
    } else {
        const PathCards p = standard_path_cards(text, s, d->spacing, d->symprec);
        text += p.cards;
        err << "kreno-deck: " << s.source << ": " << formula(s) << ", lattice " << p.lattice << ", " << p.points
            << " k-points\n";
    }
    text += "   0\n";
    check_reads_back(text);
    return write_file(d->output.value_or("-"), text, out, err, "kreno-deck") ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

int deck_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return guarded("kreno-deck", err, [&] { return deck(args, out, err); });
}

}  // namespace kreno::tools

#ifndef KRENO_APPS_LIBRARY
int main(int argc, char** argv) {
    return kreno::tools::deck_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
