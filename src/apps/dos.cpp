// kreno-dos: Fermi level, density of states, Mulliken projections and COOP
// of a KRENO model over a mesh of the Brillouin zone. The command line, and
// the run as a sequence of stages (zone/pipeline.h): options, model, mesh,
// states, integrals, tables, files and pictures.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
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

const char* const DOS_HELP = R"HELP(kreno-dos: Fermi level, gap, density of states, Mulliken projections, COOP and
COHP of a KRENO model over a mesh of the Brillouin zone; fat bands along the
deck's k-point cards.

Usage:
  kreno-dos [--deck FILE] [--job N] [--mesh N1 N2 N3 | --kspacing DK] [--shift]
            [--electrons X] [--method linear | --method gauss [--width W]]
            [--window EMIN EMAX | --window all] [--step S] [--zero fermi]
            [--project SET,...]... [--valence NAME=E,...]
            [--coop A-B[@T1,T2,T3]]... [--bonds R] [--bonds-by-element | --bonds-one-by-one]
            [--no-cohp] [--no-projections] [--path | --path-only]
            [--max-memory SIZE] [--threads N] [-o PREFIX] [--svg]

The model:
  --deck FILE     the deck (default kreno.dat)
  --job N         which job of the deck (default 1)

The mesh (Gamma-centred; k and -k are computed once):
  --mesh N1 N2 N3 k = (2 j1/N1, 2 j2/N2, 2 j3/N3), j = 0..N-1, in the deck's
                  k convention (1 is the zone boundary), folded into (-1, 1].
                  Use 1 along a direction without periodicity.
  --kspacing DK   divisions by density, as plane-wave codes take them:
                  N_i = max(1, ceil(2 pi |b_i| / DK)), DK in 1/angstrom, |b_i|
                  the length of reciprocal vector i; 1 along a direction in
                  which no unit of the model repeats (a layer, a chain).
  By default the mesh is by density with DK = 0.15, and each N_i raised to a
  multiple that puts the special points of the cell's standard path on the
  mesh where a Gamma-centred mesh can hold them (K of a hexagonal lattice:
  multiples of 3). The summary says which special points a gap was sampled
  with.
  --shift         moves the mesh by half a step along every axis with N > 1

Before the work kreno-dos says the peak memory and the time it expects; a
run that needs more memory than the machine has available (or --max-memory
SIZE, e.g. 4G, 500M; a plain number is bytes) is refused with exit 2 before
anything is computed or written, with a mesh that would fit.

Electrons and energies:
  --electrons X   the electron count (default: the deck's electron card, or
                  the sum of its occupations); two per band state
  --method linear bands interpolated linearly between mesh points: segments,
                  triangles or tetrahedra in the mesh's dimension, integrated
                  exactly. The default for a three-dimensional mesh.
  --method gauss [--width W]
                  Gaussians of standard deviation W eV at the mesh points. The
                  default on a layer or chain (a mesh of 1 along an axis),
                  where linear interpolation gives a needle-like DOS; the
                  default W is half the mean change of a band's energy from
                  one mesh point to the next (at least two steps).
  A gap no larger than the energy resolution (the step, or W for gauss) is
  no gap: the model is reported as a metal.
  --window EMIN EMAX  energy range of the tables in eV (default: from 20 eV
                  below the Fermi level to 10 eV above it, or the bands with
                  1 eV margin where they span less)
  --window all    every band with 1 eV margin
  --step S        energy step in eV (default 0.01)
  --zero fermi    energies of the tables (and --window) counted from the
                  Fermi level; the header's energy_zero_ev says where it is

Projections:
  Mulliken projections on every atom, every atom's s, p and d shells and
  every group, with the overlap matrix of each k-point; net and gross
  populations per atom. --no-projections leaves them out (less memory).
  --project SET,...  columns of your own, each the sum of its Mulliken
                  parts: an element symbol or an atom number, optionally ":"
                  and shell letters: --project Mo:d,S:p,O or --project 3:sp.
                  Repeatable. Named Mo_d, S_p, O, S3_sp in the tables. Sets
                  that cover every orbital once add up to the total.
  --valence NAME=E,...  electrons of the neutral atom per group name, for
                  the atomic charges (default: the parameter table's count
                  for a group named by its element symbol). A name that is
                  no group of the job is refused.

Bonds:
  --coop A-B[@T1,T2,T3]  the bond from atom A to atom B translated by the
                  lattice vector T (atoms numbered as in the deck);
                  repeatable. The deck's units must hold that pair.
  --bonds R       every pair of atoms closer than R angstrom, each once
  Every bond gets its COOP (overlap population) and its COHP (the same with
  the Hamiltonian, in eV: negative bonding, as the field writes it; pictures
  draw -COHP so that bonding is to the right). --no-cohp leaves COHP out.
  --bonds-by-element  equivalent bonds (same pair of elements, same
                  distance to 0.01 angstrom) summed into one column, labelled
                  "Mo-S 2.41 A (x6)"; the default when more than 4 bonds are
                  asked for. --bonds-one-by-one keeps every bond apart.

Fat bands:
  --path          besides the mesh: at every k-point card of job N (and of
                  the jobs after it that repeat it, as kreno-kpath --split
                  writes a long path), every band's energy (as kreno's energy
                  file has it) and its Mulliken weight on each --project set
                  (default: one set per element): PREFIX.bands, with the
                  mesh's Fermi level in its head.
  --path-only     the path alone, no mesh: kreno-plot --fat then takes the
                  Fermi level from the PREFIX.json of a run with a mesh.

Output (-o PREFIX, default "dos"):
  standard output  before the work, the mesh, memory and time expected;
                  after it, a summary: electrons, Fermi level, the gap with
                  VBM and CBM and their k-points (and whether the special
                  points were on the mesh) or "metal" with N(E_F), the band
                  energy, the --project populations, and every bond's ICOOP
                  and ICOHP at the Fermi level. On a terminal, the progress
                  of the mesh on standard error.
  PREFIX.dos      comment lines (#): deck, job, title, mesh, method, width_ev,
                  energy_resolution_ev, electrons, energy_zero_ev,
                  fermi_level_ev, gap_ev; then "# energy_ev total integrated"
                  and the projection names; one row per energy. DOS columns in
                  states per eV per cell, spin included, averaged over each
                  step; "integrated" is the electrons per cell below the
                  energy.
  PREFIX.coop     (with bonds) energy_ev, then per bond coop_NAME icoop_NAME
  PREFIX.cohp     (with bonds) energy_ev, then per bond cohp_NAME icohp_NAME
                  (eV per eV per cell, and eV); NAME is Mo1-S2@0,0,0 for one
                  bond, Mo-S_2.41 for equivalent bonds summed
  PREFIX.json     summary: Fermi level, gap, metal, dos_at_fermi_level,
                  special points, band energy, populations, charges,
                  projections, bonds and bond_groups with icoop_ef and
                  icohp_ef_ev (docs/bonding.md lists every key)
  PREFIX.bands    (with --path) see above
  --svg           PREFIX-dos.svg, PREFIX-coop.svg and PREFIX-cohp.svg
  Files that exist and were not written by kreno-dos are not replaced.

  --threads N     workers (default: every processor the process may use);
                  the results do not depend on it

Exit status: 0 done, 1 output not written, 2 bad options or input (nothing
written), 3 an overlap matrix that is not positive definite at a mesh point.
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
    if (o.mesh && o.kspacing) throw ToolError("give either --mesh N1 N2 N3 or --kspacing DK, not both");
    if (o.method == Method::linear && o.width) throw ToolError("--width belongs to --method gauss");
    // A mesh numbers its points with an int.
    const double points = o.mesh ? 1.0 * (*o.mesh)[0] * (*o.mesh)[1] * (*o.mesh)[2] : 0;
    if (points > std::numeric_limits<int>::max())
        throw ToolError("--mesh: " + std::to_string((*o.mesh)[0]) + " x " + std::to_string((*o.mesh)[1]) + " x " +
                        std::to_string((*o.mesh)[2]) + " is more points than a mesh holds (2147483647)");
    if (o.method == Method::linear && points == 1)
        throw ToolError("--method linear interpolates between mesh points and needs more than one; "
                        "use a larger mesh or --method gauss");
    if (o.window_all && o.emin) throw ToolError("give either --window EMIN EMAX or --window all");
    if (o.path_only && (o.mesh || o.kspacing))
        throw ToolError("--path-only computes no mesh; drop --mesh and --kspacing, or use --path");
}

// "4G", "500M", "2.5GB", "1000000": bytes.
double parse_size(const std::string& s) {
    std::string t = upper(trim(s));
    if (t.ends_with("B") && t.size() > 1 && std::isalpha(static_cast<unsigned char>(t[t.size() - 2]))) t.pop_back();
    double scale = 1;
    if (!t.empty() && std::string("KMGT").find(t.back()) != std::string::npos) {
        scale = std::pow(1024.0, static_cast<double>(std::string("KMGT").find(t.back()) + 1));
        t.pop_back();
    }
    double v = 0;
    if (!to_number(t, v) || !(v > 0))
        throw ToolError("--max-memory: \"" + s + "\" is not a size such as 4G, 500M or 2000000 (bytes)");
    return v * scale;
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
        } else if (opt == "--kspacing") {
            o.kspacing = a.number(opt);
            if (!(*o.kspacing > 0)) throw ToolError("--kspacing: the spacing must be above 0 (1/angstrom), e.g. 0.15");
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
            if (a.more() && a.v[a.i] == "all") {
                a.next();
                o.window_all = true;
                continue;
            }
            o.emin = a.number(opt);
            o.emax = a.number(opt);
            if (!(*o.emin < *o.emax)) throw ToolError("--window: EMIN must be below EMAX");
        } else if (opt == "--zero") {
            const std::string z = a.value(opt);
            if (z != "fermi") throw ToolError("--zero: \"" + z + "\" is not fermi (the one zero there is to choose)");
            o.zero_fermi = true;
        } else if (opt == "--project") {
            for (const std::string& item : split(a.value(opt), ','))
                if (!trim(item).empty()) o.project.push_back(trim(item));
        } else if (opt == "--bonds-by-element") {
            o.by_element = true;
        } else if (opt == "--bonds-one-by-one") {
            o.by_element = false;
        } else if (opt == "--no-cohp") {
            o.cohp = false;
        } else if (opt == "--path") {
            o.path = true;
        } else if (opt == "--path-only") {
            o.path = o.path_only = true;
        } else if (opt == "--max-memory") {
            o.max_memory = parse_size(a.value(opt));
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
    if (o.with_bonds() && o.cohp)
        ok = write_file(o.prefix + "-cohp.svg", dos_svg(cohp_picture(t, r), o.emin, o.emax), out, err, "kreno-dos") && ok;
    return ok;
}

// Fat bands: the path's energies and weights, written.
int run_path(const DosOptions& o, ZoneModel& model, const PathBands& p, const std::optional<double>& fermi,
             std::ostream& out, std::ostream& err) {
    if (!write_path_bands(o, model, p, fermi, out, err)) return TOOL_CANNOT_WRITE;
    out << "  " << std::left << "path           " << p.k.size() << " k-points, " << p.N << " bands, weights on";
    for (const Projection& s : p.sets) out << " " << s.name;
    out << ": " << o.prefix << ".bands\n";
    return TOOL_OK;
}

int run(const DosOptions& o, std::ostream& out, std::ostream& err, const Sharing& share) {
    ZoneModel model = read_model(o.deck, o.job);
    for (const std::string& path : dos_outputs(o)) check_replaceable(path, o.deck);
    complete_model(model, o, err);
    const int threads = o.threads > 0 ? o.threads : available_cpus();
    // The path first: its cards and its overlap matrices may refuse the
    // run, which must then leave no file behind.
    std::optional<PathBands> path;
    if (o.path && (share.writes || !o.with_zone())) path = path_bands(model, o, threads);
    if (!o.with_zone()) {
        out << "kreno-dos: " << model.title << " (" << o.deck << ", job " << o.job << ")\n";
        return run_path(o, model, *path, std::nullopt, out, err);
    }
    const MeshPlan plan = plan_mesh(model, o);
    check_memory(plan, o);
    if (share.writes) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "kreno-dos: mesh %d x %d x %d, %zu points to solve, %d bands, %d weight columns: "
                      "about %s of memory and %.0f s of processor time\n", plan.n[0], plan.n[1], plan.n[2],
                      irreducible_points(plan.n, o.shift), model.m->symorb.NORB, model.cols.count(),
                      bytes_text(static_cast<double>(plan.memory)).c_str(), std::ceil(plan.seconds));
        out << buf << std::flush;
    }
    Mesh mesh = make_mesh(plan.n, o.shift);
    mesh.periodic = periodic_axes(*model.m);
    // The symmetry search for the summary's special points (some 10 ms of
    // spglib's refinement on silicon) beside the points, when the mesh did
    // not need it and more than one thread may run; it fills the model's
    // cache, which nothing else touches until it is joined.
    std::future<void> symmetry;
    if (!model.standard)
        symmetry = std::async(threads > 1 ? std::launch::async : std::launch::deferred,
                              [&] { special_points(model, mesh); });
    std::future<MergedSimplices> cells = merge_ahead(model, mesh, plan.method, threads);
    ZoneData states;
    const int status = solve_states(model, mesh, o.threads, share, states, err, o.progress && share.writes);
    if (symmetry.valid()) symmetry.get();
    if (status == POINTS_WRITTEN_ELSEWHERE) return TOOL_OK;
    if (status != 0) return status;
    const ZoneIntegrals integrals = integrate_zone(model, states, o, plan, threads, share, std::move(cells));
    if (!share.writes) return TOOL_OK;  // the integrals were its last part
    // Everything that leaves must be finite.
    if (!integrals.finite()) {
        err << "kreno-dos: the integration gave values that are not finite; no output written\n";
        return DOS_FAILED;
    }
    const ZoneTables tables = zone_tables(o, model, mesh, integrals, err);
    bool ok = write_zone_tables(o, tables, integrals, threads, out, err);
    ok = write_pictures(o, tables, integrals, out, err) && ok;
    out << summary_text(o, model, mesh, plan, integrals, tables);
    if (path) {
        const int s = run_path(o, model, *path, integrals.fermi.level, out, err);
        if (s != TOOL_OK) return s;
    }
    std::string files;
    for (const std::string& f : dos_outputs(o)) files += " " + f;
    out << "  files         " << files << "\n";
    return ok ? TOOL_OK : TOOL_CANNOT_WRITE;
}

}  // namespace

DosOptions dos_options(const std::vector<std::string>& args) {
    std::ostringstream out;
    const std::optional<DosOptions> o = parse(args, out);
    if (!o) throw ToolError("--help and --version set no option");
    return *o;
}

int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return dos_main(args, out, err, Sharing{});
}

int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Sharing& share) {
    return guarded("kreno-dos", err, [&] {
        std::optional<DosOptions> o = parse(args, out);
        if (!o) return TOOL_OK;
        // A progress line only where a person watches it.
        o->progress = &err == &std::cerr && ::isatty(STDERR_FILENO);
        return run(*o, out, err, share);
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
