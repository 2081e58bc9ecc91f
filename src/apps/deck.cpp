// kreno-deck: a runnable deck from a POSCAR, extended XYZ or CIF file.
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "crystal/deckcell.h"
#include "crystal/ehparams.h"
#include "crystal/makedeck.h"
#include "crystal/structure.h"
#include "model/model.h"  // MXATOM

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
    std::optional<std::string> input, output, format, params, kfile;
    DeckSettings settings;
    ReadOptions read;
    bool keep_cell = false, bulk = false;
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
            d.keep_cell = true;
        } else if (o == "--bulk") {
            d.bulk = true;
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

// "c", "b and c", "a, b and c".
std::string axes_text(const std::array<bool, 3>& axes) {
    std::vector<std::string> names;
    for (int j = 0; j < 3; ++j)
        if (axes[static_cast<std::size_t>(j)]) names.emplace_back(1, "abc"[j]);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

constexpr std::size_t MAX_FILE_ATOMS = 5000;

// The periodic directions across which no overlap reaches become vacuum,
// said on `err`; all three are refused (a molecule in a box).
void mark_vacuum(Structure& s, std::ostream& err) {
    const VacuumAxes v = vacuum_axes(s);
    int vacuum = 0, dims = 0;
    std::string gaps;
    for (int j = 0; j < 3; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        if (!v.axis[k]) continue;
        ++vacuum;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.1f Å across %c", gaps.empty() ? "" : ", ", v.gap[k], "abc"[j]);
        gaps += buf;
        s.periodic[k] = false;
    }
    if (!vacuum) return;
    for (bool p : s.periodic) dims += p;
    if (dims == 0)
        throw ToolError(s.source + ": no overlap reaches from the atoms to their images across " + axes_text(v.axis) +
                        " (gaps of " + gaps +
                        "): a molecule or cluster in a box, which has no bands; --bulk takes the box as a crystal all "
                        "the same");
    err << "kreno-deck: " << s.source << ": no overlap reaches across " << axes_text(v.axis)
        << (vacuum == 1 ? " (a gap of " : " (gaps of ") << gaps << " between the atoms and their images): "
        << (dims == 2 ? "a layer in the plane of " : "a chain along ") << axes_text(s.periodic)
        << " (--bulk keeps the file's 3D cell)\n";
}

int deck(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    const std::optional<DeckOptions> d = parse(argv, out);
    if (!d) return TOOL_OK;
    check_options(*d);
    Structure s = read_structure(*d->input, d->format.value_or(""), d->read);
    for (const std::string& note : s.notes) err << "kreno-deck: " << note << "\n";
    // Finding vacuum and the primitive cell costs the square of the atoms.
    if (s.sites.size() > MAX_FILE_ATOMS)
        throw ToolError(s.source + ": " + std::to_string(s.sites.size()) + " atoms; a deck holds " +
                        std::to_string(MXATOM) + ", and kreno-deck looks for the primitive cell of files of up to " +
                        std::to_string(MAX_FILE_ATOMS) + " atoms");
    for (int j = 0; j < 3; ++j)
        if (d->vacuum[static_cast<std::size_t>(j)]) s.periodic[static_cast<std::size_t>(j)] = false;
    if (!d->bulk) mark_vacuum(s, err);
    const ParameterTable table = parameter_table(d->params);
    // A converged sum reaches farther than 12 bohr: the vacuum must too.
    s = isolate(s, d->settings.cutoff12 ? OVERLAP_REACH : converged_reach(s, table));
    const std::string before = formula(s);
    Reduction reduction;
    if (!d->keep_cell) s = primitive_cell(s, d->symprec, reduction);
    std::string text = deck_head(s, table, d->settings);
    std::string lattice;
    std::size_t points = 0;
    if (d->kfile) {
        lattice = path_lattice(text, s, d->symprec);
        text += kpoint_file_cards(*d->kfile);
    } else {
        const PathCards p = standard_path_cards(text, s, d->spacing, d->symprec);
        text += p.cards;
        lattice = p.lattice;
        points = p.points;
    }
    if (reduction.reduced)
        err << "kreno-deck: " << s.source << ": " << before
            << (reduction.conventional ? " (conventional)" : " (the file's cell)") << " -> " << formula(s)
            << " (primitive " << lattice << "); --keep-cell keeps the file's cell\n";
    for (const std::string& w : lonely_atoms(s)) err << "kreno-deck: " << w << "\n";
    if (!d->kfile)
        err << "kreno-deck: " << s.source << ": " << formula(s) << ", lattice " << lattice << ", " << points
            << " k-points\n";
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
