// kreno-dos: Fermi level, density of states, Mulliken projections and COOP
// of a KRENO model over a mesh of the Brillouin zone. The command line, and
// the run as a sequence of stages (zone/pipeline.h): options, model, mesh,
// states, integrals, tables, files and pictures.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/apps.h"
#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "model/cpus.h"
#include "plot/dosplot.h"
#include "zone/pipeline.h"
#include "zone/share.h"

#ifdef KRENO_MPI
#include "zone/share_mpi.h"
#endif

#ifndef KRENO_VERSION
#define KRENO_VERSION "0.1"
#endif

namespace kreno::tools {

const char* const DOS_HELP = R"HELP(kreno-dos: Fermi level, density of states, Mulliken projections and COOP of a
KRENO model, averaged over a mesh of the Brillouin zone.

Usage:
  kreno-dos [--deck FILE] [--job N] --mesh N1 N2 N3 [--shift]
            [--electrons X] [--method linear | --method gauss --width W]
            [--window EMIN EMAX] [--step S] [--valence NAME=E,...]
            [--coop A-B[@T1,T2,T3]]... [--bonds R] [--no-projections]
            [--threads N] [-o PREFIX] [--svg]

The model:
  --deck FILE     the deck (default kreno.dat); its k-point cards are not used
  --job N         which job of the deck (default 1)

The mesh:
  --mesh N1 N2 N3 k = (2 j1/N1, 2 j2/N2, 2 j3/N3), j = 0..N-1, in the deck's
                  k convention (1 is the zone boundary), folded into (-1, 1];
                  k and -k are computed once. Use 1 along a direction without
                  periodicity (chains, layers).
  --shift         moves the mesh by half a step along every axis with N > 1

Electrons and energies:
  --electrons X   the electron count (default: the deck's electron card, or
                  the sum of its occupations); two per band state
  --method linear (default) bands interpolated linearly between mesh points:
                  segments, triangles or tetrahedra in the mesh's dimension,
                  integrated exactly; the Fermi level and every integrated
                  quantity use the same interpolation
  --method gauss --width W
                  Gaussians of standard deviation W eV at the mesh points
  --window EMIN EMAX  energy range of the tables in eV (default: every band
                  with 1 eV margin)
  --step S        energy step in eV (default 0.01)

Projections and bonds:
  Mulliken projections on every atom, every atom's s, p and d shells and
  every group, with the overlap matrix of each k-point; net and gross
  populations per atom. --no-projections leaves them out (less memory).
  --valence NAME=E,...  electrons of the neutral atom per group name, for
                  the atomic charges (e.g. RE=7,O=6)
  --coop A-B[@T1,T2,T3]  COOP of the bond from atom A to atom B translated by
                  the lattice vector T (atoms numbered as in the deck);
                  repeatable. The deck's units must hold that pair.
  --bonds R       COOP of every pair of atoms closer than R angstrom, each
                  pair of the model once

Output (-o PREFIX, default "dos"):
  PREFIX.dos      comment lines (#) with deck, job, mesh, method, electrons,
                  Fermi level; then "# energy_ev total integrated" and the
                  projection names; one row per energy. DOS columns are in
                  states per eV per cell, spin included, averaged over each
                  step; "integrated" is the electrons per cell below the
                  energy.
  PREFIX.coop     (with bonds) energy_ev, then per bond its COOP and its
                  integral
  PREFIX.json     summary: Fermi level, gap, band energy, populations,
                  charges, bond overlap populations
  --svg           PREFIX-dos.svg and PREFIX-coop.svg pictures
  Files that exist and were not written by kreno-dos are not replaced.

  --threads N     workers for the mesh points (default: every processor the
                  process may use); the results do not depend on it

Exit status: 0 done, 1 output not written, 2 bad options or input, 3 an
overlap matrix that is not positive definite at a mesh point.
)HELP";

namespace {

int parse_int(const std::string& s, const std::string& what) {
    int x = 0;
    if (!to_number(s, x)) throw ToolError(what + ": \"" + s + "\" is not a whole number");
    return x;
}

double parse_number(const std::string& s, const std::string& what) {
    double x = 0;
    if (!to_number(s, x)) throw ToolError(what + ": \"" + s + "\" is not a number");
    return x;
}

BondSpec parse_bond(const std::string& s) {
    const std::string what = "--coop " + s;
    const auto at = s.find('@');
    const std::vector<std::string> ab = split(s.substr(0, at), '-');
    if (ab.size() != 2) throw ToolError(what + ": write the bond as A-B or A-B@T1,T2,T3");
    BondSpec b{parse_int(ab[0], what), parse_int(ab[1], what), {}};
    if (at != std::string::npos) {
        const std::vector<std::string> t = split(s.substr(at + 1), ',');
        if (t.size() != 3) throw ToolError(what + ": the translation needs three whole numbers, T1,T2,T3");
        for (int i = 0; i < 3; ++i) b.t[static_cast<std::size_t>(i)] = parse_int(t[static_cast<std::size_t>(i)], what);
    }
    return b;
}

// What the options say only together.
void check_options(const DosOptions& o) {
    if (!o.mesh) throw ToolError("--mesh N1 N2 N3 is missing (see --help)");
    if (o.method == Method::gauss && !o.width) throw ToolError("--method gauss needs --width W (eV)");
    if (o.method == Method::linear && o.width) throw ToolError("--width belongs to --method gauss");
    if (o.method == Method::linear && (*o.mesh)[0] * (*o.mesh)[1] * (*o.mesh)[2] == 1)
        throw ToolError("--method linear interpolates between mesh points and needs more than one; "
                        "use a larger mesh or --method gauss");
}

// "RE=7,O=6": electrons of the neutral atom by group name.
void add_valence(DosOptions& o, const std::string& text) {
    for (const std::string& item : split(text, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos || eq == 0) throw ToolError("--valence: \"" + item + "\" is not NAME=ELECTRONS");
        o.valence[upper(trim(item.substr(0, eq), " "))] = parse_number(item.substr(eq + 1), "--valence " + item);
    }
}

std::optional<DosOptions> parse(const std::vector<std::string>& argv, std::ostream& out) {
    Args a{argv};
    DosOptions o;
    while (a.more()) {
        const std::string opt = a.next();
        if (opt == "--help" || opt == "-h") {
            out << DOS_HELP;
            return std::nullopt;
        } else if (opt == "--version") {
            out << "kreno-dos " << KRENO_VERSION << "\n";
            return std::nullopt;
        } else if (opt == "--deck") {
            o.deck = a.value(opt);
        } else if (opt == "--job") {
            o.job = a.count(opt);
        } else if (opt == "--mesh") {
            o.mesh = std::array<int, 3>{a.count(opt), a.count(opt), a.count(opt)};
        } else if (opt == "--shift") {
            o.shift = true;
        } else if (opt == "--electrons") {
            o.electrons = a.number(opt);
            if (*o.electrons < 0) throw ToolError("--electrons: the count cannot be negative");
        } else if (opt == "--method") {
            const std::string m = a.value(opt);
            if (m == "linear") o.method = Method::linear;
            else if (m == "gauss") o.method = Method::gauss;
            else throw ToolError("--method: \"" + m + "\" is neither linear nor gauss");
        } else if (opt == "--width") {
            o.width = a.number(opt);
            if (!(*o.width > 0)) throw ToolError("--width: must be above 0 eV");
        } else if (opt == "--window") {
            o.emin = a.number(opt);
            o.emax = a.number(opt);
            if (!(*o.emin < *o.emax)) throw ToolError("--window: EMIN must be below EMAX");
        } else if (opt == "--step") {
            o.step = a.number(opt);
            if (!(o.step > 0)) throw ToolError("--step: must be above 0 eV");
        } else if (opt == "--valence") {
            add_valence(o, a.value(opt));
        } else if (opt == "--coop") {
            o.coop.push_back(parse_bond(a.value(opt)));
        } else if (opt == "--bonds") {
            o.bonds_r = a.number(opt);
            if (!(*o.bonds_r > 0)) throw ToolError("--bonds: the distance must be above 0 angstrom");
        } else if (opt == "--no-projections") {
            o.projections = false;
        } else if (opt == "--threads") {
            o.threads = a.count(opt);
        } else if (opt == "-o" || opt == "--output") {
            o.prefix = a.value(opt);
        } else if (opt == "--svg") {
            o.svg = true;
        } else {
            throw ToolError("unknown option \"" + opt + "\" (see --help)");
        }
    }
    check_options(o);
    return o;
}

// The pictures, when asked for.
bool write_pictures(const DosOptions& o, const ZoneTables& t, const ZoneIntegrals& r, std::ostream& out,
                    std::ostream& err) {
    if (!o.svg) return true;
    bool ok = write_file(o.prefix + "-dos.svg", dos_svg(dos_picture(t, r), o.emin, o.emax), out, err, "kreno-dos");
    if (o.with_bonds())
        ok = write_file(o.prefix + "-coop.svg", dos_svg(coop_picture(t, r), o.emin, o.emax), out, err, "kreno-dos") && ok;
    return ok;
}

int run(const DosOptions& o, std::ostream& out, std::ostream& err, const Sharing& share) {
    ZoneModel model = read_model(o.deck, o.job);
    for (const std::string& path : dos_outputs(o)) check_replaceable(path, o.deck);
    complete_model(model, o, err);
    const Mesh mesh = make_mesh(*o.mesh, o.shift);
    ZoneData states;
    const int status = solve_states(model, mesh, o.threads, share, states, err);
    if (status == POINTS_WRITTEN_ELSEWHERE) return TOOL_OK;
    if (status != 0) return status;
    const int threads = o.threads > 0 ? o.threads : available_cpus();
    const ZoneIntegrals integrals = integrate_zone(model, states, o, threads, share);
    if (!share.writes) return TOOL_OK;  // the integrals were its last part
    // Everything that leaves must be finite.
    if (!integrals.finite()) {
        err << "kreno-dos: the integration gave values that are not finite; no output written\n";
        return DOS_FAILED;
    }
    const ZoneTables tables = zone_tables(o, model, mesh, integrals, err);
    bool ok = write_zone_tables(o, tables, integrals, threads, out, err);
    ok = write_pictures(o, tables, integrals, out, err) && ok;
    return ok ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return dos_main(args, out, err, Sharing{});
}

int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Sharing& share) {
    return guarded("kreno-dos", err, [&] {
        const std::optional<DosOptions> o = parse(args, out);
        return o ? run(*o, out, err, share) : TOOL_OK;
    });
}

}  // namespace kreno::tools

#ifndef KRENO_APPS_LIBRARY
int main(int argc, char** argv) {
#ifdef KRENO_MPI
    // `mpirun -np P kreno-dos ...`: the P processes share the mesh points.
    return kreno::tools::run_shared(argc, argv, kreno::tools::dos_main);
#else
    return kreno::tools::dos_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
#endif
}
#endif
