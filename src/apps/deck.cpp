// kreno-deck: a runnable deck from a POSCAR, extended XYZ or CIF file.
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "crystal/ehparams.h"
#include "crystal/makedeck.h"
#include "crystal/structure.h"

#ifndef KRENO_VERSION
#define KRENO_VERSION "0.1"
#endif

namespace kreno::tools {

const char* const DECK_HELP = R"HELP(kreno-deck: a runnable KRENO deck from a crystal structure file.

Usage:
  kreno-deck STRUCTURE [-o FILE] [--format poscar|xyz|cif]
             [--elements "A B ..."] [--label NAME=SYMBOL]... [--occupancy majority]
             [--ignore-formula] [--keep-cell] [--bulk] [--vacuum AXIS]...
             [--parameters FILE] [--charge Q] [--plain] [--gradients] [--cutoff-12]
             [--kpoints FILE | --total N | --per-segment N] [--symprec TOL]

Input (docs/structure-files.md tells what is read and every refusal):
  STRUCTURE       POSCAR/CONTCAR (VASP 5 with its element line, or VASP 4
                  without: the symbols then come from the first line when it
                  names one element per count; Direct or Cartesian; scale
                  factor or volume), extended XYZ (Lattice="...",
                  Properties, pbc as T/F, True/False or 1/0) or CIF (cell,
                  fractional sites, symmetry from the operations listed, else
                  the Hall symbol, else the Hermann-Mauguin symbol with its
                  setting: ":1", ":2", ":H", ":R", "S", "Z", "{origin ...}").
                  By name: *.cif, *.xyz/*.extxyz, anything else POSCAR;
                  --format says it otherwise.
  --elements "Na Cl"  the elements of a POSCAR without element line, in the
                  order of its counts
  --label NAME=SYMBOL  (CIF, repeatable) the element of the sites of that
                  label or type symbol, e.g. --label WatOW=O. Without it the
                  type symbol names the element (charges such as O2- or Fe3+
                  dropped), else the label, but only as a symbol followed by
                  a non-letter or nothing (Fe1, O2a, Ca): WatOW or HOh1 are
                  refused, never guessed
  --ignore-formula  (CIF) write the sites as read even when they do not make
                  the file's _chemical_formula_sum (refused otherwise)
  --occupancy majority  (CIF) a site shared by species whose occupancies add
                  up to 1 takes the species of the largest one (said on
                  standard error and in the title card). Without it partly
                  occupied sites are refused; a site whose occupancies add
                  up to less than 1 (a vacancy) is refused always

The cell:
  By default the deck holds the primitive cell (spglib's standard primitive
  cell for a crystal; the shortest translations within the plane of a layer
  or along a chain), so that bands and paths are those of the lattice; the
  reduction is said on standard error ("Cu4 (conventional) -> Cu (primitive
  FCC)").
  --keep-cell     the file's cell as it stands
  A direction across which no overlap reaches (no atom within 12 bohr,
  6.35 A, of an image of an atom translated along it, the test of
  kreno-kpath --path auto) is vacuum: one such axis makes a layer, two a
  chain, said on standard error.
  --bulk          every direction the file repeats stays periodic
  --vacuum AXIS   a, b or c is not periodic (repeatable), whatever the gap.
  Non-periodic directions (also those marked F by pbc) get a cell vector
  perpendicular to the periodic ones, long enough that no overlap reaches
  the images (as far as the converged lattice sum integrates; 12 bohr with
  --cutoff-12).
  An atom that no neighbour comes within 1.5 times the sum of their
  covalent radii gets a warning on standard error: the file may list only
  some of the structure's sites.

The deck (standard output, or -o FILE):
  title card naming the formula and the file; the atoms in fractional
  coordinates, one group per element; shells from the parameter table with
  H converted from eV to Ry (/13.6058) and two-term d functions normalised;
  the electron card (valence electrons of the neutral atoms in the shells
  the table holds, minus --charge); K = 1.75 with the weighted formula
  (--plain: the plain one); band gradients off (--gradients: on); the cell
  card; the home unit and the terminator "  99.0   2.0" that asks for the
  lattice sum converged to overlaps of 1e-8 (--cutoff-12: "  99.0   1.0",
  the sum completed to the 12-bohr cut-off, as decks were written before);
  the k-point cards; a continuation card that ends the run.

Parameters:
  The standard table eh-parameters.tsv (installed with the programs; the
  environment variable KRENO_PARAMETERS names another).
  --parameters FILE  a table in the same columns whose elements replace
                  those of the standard table, or add to them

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
    std::optional<std::string> input, output, format;
    ReadOptions read;
    DeckRequest request;
    bool spacing_given = false;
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
        } else if (o == "--elements") {
            const std::string v = a.value(o);
            for (const std::string& w : words(v)) {
                const std::string e = element_symbol(w);
                if (e.empty() || upper(e) != upper(w))
                    throw ToolError("--elements: \"" + w + "\" is not the symbol of an element");
                d.read.elements.push_back(e);
            }
            if (d.read.elements.empty()) throw ToolError("--elements needs the symbols, e.g. --elements \"Na Cl\"");
        } else if (o == "--label") {
            const std::string v = a.value(o);
            const auto eq = v.find('=');
            const std::string symbol = eq == std::string::npos ? "" : trim(v.substr(eq + 1));
            const std::string e = element_symbol(symbol);
            if (eq == std::string::npos || trim(v.substr(0, eq)).empty() || e.empty() || upper(e) != upper(symbol))
                throw ToolError("--label \"" + v + "\": write NAME=SYMBOL, the site's label and its element, e.g. "
                                "--label WatOW=O");
            d.read.labels.emplace_back(trim(v.substr(0, eq)), e);
        } else if (o == "--occupancy") {
            const std::string v = a.value(o);
            if (v != "majority") throw ToolError("--occupancy: \"" + v + "\" is not majority");
            d.read.majority = true;
        } else if (o == "--ignore-formula") {
            d.read.ignore_formula = true;
        } else if (o == "--keep-cell") {
            d.request.keep_cell = true;
        } else if (o == "--bulk") {
            d.request.bulk = true;
        } else if (o == "--parameters") {
            d.request.params = a.value(o);
        } else if (o == "--charge") {
            d.request.settings.charge = a.number(o);
        } else if (o == "--plain") {
            d.request.settings.plain = true;
        } else if (o == "--gradients") {
            d.request.settings.gradients = true;
        } else if (o == "--cutoff-12") {
            d.request.settings.cutoff12 = true;
        } else if (o == "--vacuum") {
            const std::string v = a.value(o);
            if (v != "a" && v != "b" && v != "c") throw ToolError("--vacuum: \"" + v + "\" is not a, b or c");
            d.request.vacuum[static_cast<std::size_t>(v[0] - 'a')] = true;
        } else if (o == "--kpoints") {
            d.request.kfile = a.value(o);
        } else if (o == "--total" || o == "--per-segment") {
            if (d.spacing_given) throw ToolError("give either --per-segment or --total, once");
            d.request.spacing = {o == "--total" ? Spacing::Kind::Total : Spacing::Kind::PerSegment, a.count(o)};
            d.spacing_given = true;
        } else if (o == "--symprec") {
            d.request.symprec = a.number(o);
            if (!(d.request.symprec > 0)) throw ToolError("--symprec must be positive");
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
void check_request(const DeckOptions& d) {
    if (d.request.kfile && d.spacing_given) throw ToolError("--kpoints gives the k-points; --total and --per-segment do not apply");
}

void check_options(const DeckOptions& d) {
    if (!d.input) throw ToolError("name a structure file (see --help)");
    check_request(d);
    namespace fs = std::filesystem;
    std::error_code ec;
    if (d.output && *d.output != "-" && fs::exists(*d.output, ec) && fs::equivalent(*d.output, *d.input, ec))
        throw ToolError(*d.output + " is the structure file; choose another output");
    // A deck kreno-deck wrote says so on its title card.
    std::vector<std::string> inputs = {*d.input};
    for (const auto& f : {d.request.params, d.request.kfile})
        if (f) inputs.push_back(*f);
    if (d.output) check_output(*d.output, inputs, "(kreno-deck)", "kreno-deck");
}

int deck(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    const std::optional<DeckOptions> d = parse(argv, out);
    if (!d) return TOOL_OK;
    check_options(*d);
    Structure s = read_structure(*d->input, d->format.value_or(""), d->read);
    const std::string text = structure_deck(std::move(s), d->request, err);
    return write_file(d->output.value_or("-"), text, out, err, "kreno-deck") ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

DeckRequest deck_request(const std::vector<std::string>& args) {
    std::ostringstream out;
    const std::optional<DeckOptions> d = parse(args, out);
    if (!d) throw ToolError("--help and --version set no option");
    if (d->input || d->output || d->format || !d->read.elements.empty() || !d->read.labels.empty() ||
        d->read.majority || d->read.ignore_formula)
        throw ToolError("the structure is given, not read from a file: options of the structure file do not apply");
    check_request(*d);
    return d->request;
}

int deck_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return guarded("kreno-deck", err, [&] { return deck(args, out, err); });
}

}  // namespace kreno::tools

#ifndef KRENO_APPS_LIBRARY
int main(int argc, char** argv) {
    return kreno::tools::deck_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
