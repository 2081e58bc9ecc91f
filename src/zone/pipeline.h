// kreno-dos as stages with plain data between them. Each stage is a
// function of its own, so that it can be run and tested alone:
//
//   DosOptions      what the command line asks for (apps/dos.cpp)
//   ZoneModel       read_model, complete_model: the job's real-space model,
//                   electron count and weight columns
//   MeshPlan        plan_mesh: the divisions (typed, or by density with the
//                   special points of the standard path on the mesh where a
//                   Γ-centred mesh allows), the method, and the memory the
//                   run will take (check_memory refuses what does not fit)
//   Mesh            make_mesh (zone.h)
//   ZoneData        solve_states: energies and weights of every irreducible
//                   point, here or shared among processes
//   ZoneIntegrals   integrate_zone: Fermi level, window, the integrated
//                   columns at the table energies, populations
//   ZoneTables      zone_tables: column names, table heads, JSON summary
//   files           write_zone_tables; pictures from plot/dosplot.h
//   PathBands       path_bands: energies and weights along the deck's
//                   k-point cards (fat bands), write_path_bands
//   summary         summary_text: what a person reads on standard output
#pragma once

#include <array>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "crystal/bravais.h"
#include "crystal/deckfile.h"
#include "model/model.h"
#include "zone/share.h"
#include "zone/zone.h"

namespace kreno::tools {

// A bond as the user names it: atom b translated by t, seen from atom a.
struct BondSpec {
    int a = 0, b = 0;
    std::array<int, 3> t{};
};

// What kreno-dos is asked for.
struct DosOptions {
    std::string deck = "kreno.dat", prefix = "dos";
    int job = 1;
    std::optional<std::array<int, 3>> mesh;
    std::optional<double> kspacing;  // Å⁻¹, when the mesh is by density
    bool shift = false, svg = false, projections = true;
    std::optional<double> electrons, emin, emax, bonds_r;
    bool window_all = false;  // every band with 1 eV margin
    double step = 0.01;
    std::optional<Method> method;  // unset: linear in 3D, gauss on a layer or chain
    std::optional<double> width;
    std::map<std::string, double> valence;  // group name in capitals → electrons of the neutral atom
    std::vector<BondSpec> coop;
    std::vector<std::string> project;       // "Mo:d", "S:p", "3", "O" as the user wrote them
    std::optional<bool> by_element;         // bonds summed by element pair and distance shell
    bool cohp = true;                       // Hamiltonian populations beside the overlap populations
    bool path = false;                      // fat bands along the deck's k-point cards
    bool path_only = false;                 // ... and no mesh
    bool zero_fermi = false;                // energies of the tables and pictures from E_F
    std::optional<double> max_memory;       // bytes; unset: what the machine has available
    bool progress = false;                  // a progress line on standard error
    int threads = 0;  // 0: every processor the process may use
    bool with_bonds() const { return !coop.empty() || bonds_r.has_value(); }
    bool with_zone() const { return !path_only; }
};

// The default density of the mesh, Å⁻¹.
inline constexpr double DEFAULT_KSPACING = 0.15;
// Bonds asked for beyond this many are summed by element pair and distance
// shell unless --bonds-by-element says otherwise.
inline constexpr int BONDS_SHOWN_ONE_BY_ONE = 4;
// The default window runs from this far below the Fermi level to this far
// above it (eV).
inline constexpr double WINDOW_BELOW = 20, WINDOW_ABOVE = 10;

// The exit status of a run that met a failing overlap matrix or values
// that are not finite.
inline constexpr int DOS_FAILED = 3;

// ---------------------------------------------------------------------------
// The model.

// One named column of the density-of-states table: a sum of weight columns.
struct Projection {
    std::string name;
    std::vector<int> cols;
};

// A bond of the tables: one bond of the model, or equivalent bonds (same
// element pair, same distance to 0.01 Å) summed.
struct BondGroup {
    std::string name;             // table column name: "Mo1-S2@0,0,0" or "Mo-S_2.410"
    std::string label;            // picture label: "Mo1–S2" or "Mo–S 2.41 Å (×6)"
    std::vector<int> members;     // indices into Columns::bonds
    double distance = 0;          // Å
};

struct ZoneModel {
    std::unique_ptr<Model> m;
    std::string title;            // of the job
    std::array<double, 6> trm{};  // the cell, T11 T12 T13 T22 T23 T33
    DeckJob job;                  // the job's cell, atoms and groups as the deck has them
    double electrons = 0;         // the count to fill
    Columns cols;                 // the weight columns kept per state
    std::vector<Projection> sets; // the --project sets: sums of shell columns
    std::vector<BondGroup> bond_groups;  // the bonds as the tables show them
    std::map<std::string, double> valence;  // group name in capitals → electrons of the neutral atom
    // The cell's standard path, found by the symmetry search when first
    // asked for (special_points); no points when no lattice is found.
    mutable std::optional<StandardPath> standard;
};

// The element symbol of an atom's group ("Mo" for a group named MO), or the
// group name itself when it names no element.
std::string atom_element(const Model& m, int atom);

// Resolves "Mo:d", "S:sp", "3:p", "O" (element or atom number, optional
// shell letters) into sums of shell columns. Throws ToolError naming what
// the job lacks.
std::vector<Projection> project_sets(const Model& m, const Columns& cols, const std::vector<std::string>& options);

// The bonds as the tables show them: one by one, or summed by element pair
// and distance shell.
std::vector<BondGroup> group_bonds(const Model& m, const std::vector<Bond>& bonds, bool by_element);

// Job `job` of the deck as the program has it before its real-space
// matrices. Throws ToolError for a deck the program cannot read or a job
// without basis functions.
ZoneModel read_model(const std::string& deck, int job);
// The same from the deck's text, `deck` naming it in messages.
ZoneModel read_model_text(const std::string& text, const std::string& deck, int job);

// The real-space matrices (the program's notices and messages to `err`),
// the electron count (the deck's occupations unless o.electrons) and the
// weight columns of o's projections and bonds. Throws ToolError.
void complete_model(ZoneModel& zm, const DosOptions& o, std::ostream& err);

// ---------------------------------------------------------------------------
// The mesh and what the run will take.

// The special points of the cell's standard path (deck k), each once, and
// whether each is a point of the mesh; empty when the lattice is not found.
struct SpecialOnMesh {
    std::string label;
    std::array<double, 3> k{};
    bool sampled = false;
};
std::vector<SpecialOnMesh> special_points(const ZoneModel& zm, const Mesh& mesh);

struct MeshPlan {
    std::array<int, 3> n{1, 1, 1};
    bool by_density = false;
    std::array<int, 3> multiple{1, 1, 1};  // divisions raised to these multiples
    Method method = Method::linear;
    bool method_default = false;  // chosen for the mesh, not asked for
    std::size_t memory = 0;  // estimated peak, bytes
    double seconds = 0;      // estimated processor time
    int rows = 0;            // table rows assumed by the estimate
};

// The divisions (o.mesh, else by o.kspacing or the default density, raised
// so that the special points lie on the mesh), the method and the estimate.
MeshPlan plan_mesh(const ZoneModel& zm, const DosOptions& o);

// Peak bytes of a run: the model's matrices, the states and weights of the
// irreducible points of mesh n, the simplices, the tables of `rows` rows and
// their bookkeeping, and the program itself (the same for any number of
// threads, to within a megabyte).
std::size_t estimate_memory(const ZoneModel& zm, std::array<int, 3> n, bool shift, Method method, int rows);

// The number of irreducible points of a mesh (k and -k one point), without
// making it.
std::size_t irreducible_points(std::array<int, 3> n, bool shift);

// The memory this process may take: --max-memory, else what the machine
// has available (MemAvailable of /proc/meminfo).
std::size_t memory_limit(const DosOptions& o);

// "1.2 GB", "340 MB".
std::string bytes_text(double bytes);


// Throws ToolError (exit 2) when the plan needs more than memory_limit,
// with the estimate and how to reduce it.
void check_memory(const MeshPlan& plan, const DosOptions& o);

// ---------------------------------------------------------------------------
// The states.

// Fills z with the energies and weights of every irreducible point of the
// mesh, computed here or shared as `share` says. Returns 0, or
// POINTS_WRITTEN_ELSEWHERE, or an exit status whose message it has written
// to `err`. Throws ToolError when the points do not fit in memory.
int solve_states(const ZoneModel& zm, const Mesh& mesh, int threads, const Sharing& share, ZoneData& z,
                 std::ostream& err, bool progress = false);

// The Gaussian width a mesh resolves: half the mean energy change of a band
// from a mesh point to its neighbour along a periodic axis, at least two
// table steps.
double mesh_width(const ZoneData& z, double step);

// ---------------------------------------------------------------------------
// The integrals.

// Everything the tables hold, as numbers: row g of a table is the energy
// emin + g step.
struct ZoneIntegrals {
    Integrator in;
    Fermi fermi;
    double emin = 0, step = 0.01;
    int rows = 0;
    // The integrated total, the shell columns and the bond groups at the
    // step edges emin - step/2 + g step (g = 0..rows), and the total and the
    // bond groups at the row energies; where_*[c] is the place of column c
    // (0: the total, c > 0: weight column c - 1: a shell, or a bond that is
    // a group of its own) in a row of edges or at_rows, of We or Wr values.
    Table edges, at_rows;
    std::vector<int> where_edge, where_row;
    std::size_t We = 0, Wr = 0;
    std::vector<double> populations;  // per weight column: its sum over the states below the Fermi level
    double band_energy = 0;
    Method method = Method::linear;
    double width = 0;                 // of the Gaussians (gauss)
    double resolution = 0;            // a gap this small or smaller is a metal (eV)
    double dos_at_fermi = 0;          // states per eV per cell
    double zero = 0;                  // the energy the tables count from (E_F with --zero fermi)

    // Per bond group: the places of its overlap and Hamiltonian
    // populations in a row of edges and of at_rows.
    std::vector<int> coop_edge, coop_row, cohp_edge, cohp_row;

    // Column c's density averaged over the step of row g, and its integral
    // below the row's energy.
    double density(int g, int c) const { return edge_density(g, where_edge[static_cast<std::size_t>(c)]); }
    double integrated(int g, int c) const { return row_value(g, where_row[static_cast<std::size_t>(c)]); }
    // The same by place in a row of edges or at_rows.
    double edge_density(int g, int place) const {
        const std::size_t k = static_cast<std::size_t>(place);
        return (edges[static_cast<std::size_t>(g + 1) * We + k] - edges[static_cast<std::size_t>(g) * We + k]) / step;
    }
    double row_value(int g, int place) const { return at_rows[static_cast<std::size_t>(g) * Wr + static_cast<std::size_t>(place)]; }
    bool finite() const;
};

// The integrator of o's method over the states of z (`threads` workers,
// `share`'s part of the tables), the Fermi level of zm's electron count,
// the window (o's, else every band with 1 eV margin, rounded to the step)
// and the tables' integrals; the populations at the Fermi level. Throws
// ToolError for an electron count the bands cannot hold or a window of too
// many steps.
ZoneIntegrals integrate_zone(const ZoneModel& zm, const ZoneData& z, const DosOptions& o, int threads,
                             const Sharing& share);
// The same with the method and width the plan chose; `cells`, when given,
// the mesh's merged simplices (merge_ahead), else merged here.
ZoneIntegrals integrate_zone(const ZoneModel& zm, const ZoneData& z, const DosOptions& o, const MeshPlan& plan,
                             int threads, const Sharing& share, std::future<MergedSimplices> cells = {});

// The merged simplices of the linear method on one thread of their own,
// beside the points (they need the mesh only): with two threads or more
// the merge then costs the points a share of the processors, not a serial
// stage of its own. No future (nothing started) for Gaussians or one
// thread.
std::future<MergedSimplices> merge_ahead(const ZoneModel& zm, const Mesh& mesh, Method method, int threads);

// ---------------------------------------------------------------------------
// The tables.

struct ZoneTables {
    std::string title;                    // of the job
    std::vector<Projection> projections;  // atoms, their shells, groups, then the --project sets
    std::size_t sets_from = 0;            // index of the first --project set in projections
    std::vector<Projection> bonds;        // per bond group: its name and overlap-population columns
    std::vector<Projection> cohp;         // per bond group: its name and Hamiltonian-population columns
    std::vector<std::string> bond_labels; // per bond group: the picture's label
    std::string dos_head, coop_head, cohp_head;  // comment lines and column names
    std::string summary;                  // the JSON file
    double zero = 0;                      // subtracted from every energy written
};

// The projections of the table: every atom, every shell of it, every group
// that has functions (none without projections).
std::vector<Projection> projections(const Model& m, const Columns& cols);

// Names, heads and summary; the --valence names that match no group are
// said on `err`.
ZoneTables zone_tables(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const ZoneIntegrals& r,
                       std::ostream& err);

// Row g of the .dos, .coop and .cohp tables, each ending in a new line.
void dos_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line);
void coop_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line);
void cohp_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line);

// Writes PREFIX.dos, PREFIX.json and, with bonds, PREFIX.coop and
// PREFIX.cohp (rows formatted by `threads` workers); false when one could
// not be written, which it says on `err`.
bool write_zone_tables(const DosOptions& o, const ZoneTables& t, const ZoneIntegrals& r, int threads,
                       std::ostream& out, std::ostream& err);

// The files a run writes, in order; each must be missing or written by
// kreno-dos (check_replaceable throws ToolError otherwise).
std::vector<std::string> dos_outputs(const DosOptions& o);
void check_replaceable(const std::string& path, const std::string& deck);

// ---------------------------------------------------------------------------
// Fat bands along the deck's k-point cards.

struct PathBands {
    std::vector<std::array<float, 3>> k;  // per point, as the program reads the card
    std::vector<std::string> labels;      // per point: the card's label
    std::vector<double> x;                // per point: path length, Å⁻¹
    std::vector<bool> jump_after;         // per point: the path jumps after it
    int N = 0;
    std::vector<double> e;                // e[p * N + b], eV as the energy file has them
    std::vector<Projection> sets;         // the weight columns
    std::vector<double> w;                // w[(p * N + b) * S + s]
};

// The k-point cards of job o.job and of the jobs after it that repeat it
// (a path split into parts of at most 100 points; a part's first card,
// when it repeats the last of the part before, counted once), every band's
// energy and its Mulliken weight on each set (o's --project sets, else one
// per group). Throws ToolError when the job has no k-point cards.
PathBands path_bands(const ZoneModel& zm, const DosOptions& o, int threads);
// The same with the deck already read (o.deck names it).
PathBands path_bands(const ZoneModel& zm, const Deck& deck, const DosOptions& o, int threads);

// PREFIX.bands: comment lines, then one row per point and band:
// k_index path_length_inv_A band energy_ev weight_<set>...
bool write_path_bands(const DosOptions& o, const ZoneModel& zm, const PathBands& p, const std::optional<double>& fermi,
                      std::ostream& out, std::ostream& err);

// ---------------------------------------------------------------------------
// What a person reads on standard output.
std::string summary_text(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const MeshPlan& plan,
                         const ZoneIntegrals& r, const ZoneTables& t);

}  // namespace kreno::tools
