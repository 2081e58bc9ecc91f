// kreno-dos as stages with plain data between them. Each stage is a
// function of its own, so that it can be run and tested alone:
//
//   DosOptions      what the command line asks for (apps/dos.cpp)
//   ZoneModel       read_model, complete_model: the job's real-space model,
//                   electron count and weight columns
//   Mesh            make_mesh (zone.h)
//   ZoneData        solve_states: energies and weights of every irreducible
//                   point, here or shared among processes
//   ZoneIntegrals   integrate_zone: Fermi level, window, the integrated
//                   columns at the table energies, populations
//   ZoneTables      zone_tables: column names, table heads, JSON summary
//   files           write_zone_tables; pictures from plot/dosplot.h
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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
    bool shift = false, svg = false, projections = true;
    std::optional<double> electrons, emin, emax, bonds_r;
    double step = 0.01;
    Method method = Method::linear;
    std::optional<double> width;
    std::map<std::string, double> valence;  // group name in capitals → electrons of the neutral atom
    std::vector<BondSpec> coop;
    int threads = 0;  // 0: every processor the process may use
    bool with_bonds() const { return !coop.empty() || bonds_r.has_value(); }
};

// The exit status of a run that met a failing overlap matrix or values
// that are not finite.
inline constexpr int DOS_FAILED = 3;

// ---------------------------------------------------------------------------
// The model.

struct ZoneModel {
    std::unique_ptr<Model> m;
    std::string title;            // of the job
    std::array<double, 6> trm{};  // the cell, T11 T12 T13 T22 T23 T33
    double electrons = 0;         // the count to fill
    Columns cols;                 // the weight columns kept per state
};

// Job `job` of the deck as the program has it before its real-space
// matrices. Throws ToolError for a deck the program cannot read or a job
// without basis functions.
ZoneModel read_model(const std::string& deck, int job);

// The real-space matrices (the program's notices and messages to `err`),
// the electron count (the deck's occupations unless o.electrons) and the
// weight columns of o's projections and bonds. Throws ToolError.
void complete_model(ZoneModel& zm, const DosOptions& o, std::ostream& err);

// ---------------------------------------------------------------------------
// The states.

// Fills z with the energies and weights of every irreducible point of the
// mesh, computed here or shared as `share` says. Returns 0, or
// POINTS_WRITTEN_ELSEWHERE, or an exit status whose message it has written
// to `err`. Throws ToolError when the points do not fit in memory.
int solve_states(const ZoneModel& zm, const Mesh& mesh, int threads, const Sharing& share, ZoneData& z,
                 std::ostream& err);

// ---------------------------------------------------------------------------
// The integrals.

// Everything the tables hold, as numbers: row g of a table is the energy
// emin + g step.
struct ZoneIntegrals {
    Integrator in;
    Fermi fermi;
    double emin = 0, step = 0.01;
    int rows = 0;
    // The integrated total and the shell and bond columns at the step edges
    // emin - step/2 + g step (g = 0..rows), and the total and the bond
    // columns at the row energies; where_*[c] is the place of column c
    // (0: the total, c > 0: weight column c - 1) in a row of edges or
    // at_rows, of We or Wr values.
    Table edges, at_rows;
    std::vector<int> where_edge, where_row;
    std::size_t We = 0, Wr = 0;
    std::vector<double> populations;  // per weight column: its sum over the states below the Fermi level
    double band_energy = 0;

    // Column c's density averaged over the step of row g, and its integral
    // below the row's energy.
    double density(int g, int c) const {
        const std::size_t k = static_cast<std::size_t>(where_edge[static_cast<std::size_t>(c)]);
        return (edges[static_cast<std::size_t>(g + 1) * We + k] - edges[static_cast<std::size_t>(g) * We + k]) / step;
    }
    double integrated(int g, int c) const {
        return at_rows[static_cast<std::size_t>(g) * Wr + where_row[static_cast<std::size_t>(c)]];
    }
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

// ---------------------------------------------------------------------------
// The tables.

// One named column of the density-of-states table: a sum of weight columns.
struct Projection {
    std::string name;
    std::vector<int> cols;
};

struct ZoneTables {
    std::string title;                    // of the job
    std::vector<Projection> projections;  // atoms, their shells, groups
    std::vector<Projection> bonds;        // "A-B@T1,T2,T3" and its one weight column
    std::string dos_head, coop_head;      // comment lines and column names
    std::string summary;                  // the JSON file
};

// The projections of the table: every atom, every shell of it, every group
// that has functions (none without projections).
std::vector<Projection> projections(const Model& m, const Columns& cols);

// Names, heads and summary; the --valence names that match no group are
// said on `err`.
ZoneTables zone_tables(const DosOptions& o, const ZoneModel& zm, const Mesh& mesh, const ZoneIntegrals& r,
                       std::ostream& err);

// Row g of the .dos and .coop tables, each ending in a new line.
void dos_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line);
void coop_row(const ZoneTables& t, const ZoneIntegrals& r, int g, std::string& line);

// Writes PREFIX.dos, PREFIX.json and, with bonds, PREFIX.coop (rows
// formatted by `threads` workers); false when one could not be written,
// which it says on `err`.
bool write_zone_tables(const DosOptions& o, const ZoneTables& t, const ZoneIntegrals& r, int threads,
                       std::ostream& out, std::ostream& err);

// The files a run writes, in order; each must be missing or written by
// kreno-dos (check_replaceable throws ToolError otherwise).
std::vector<std::string> dos_outputs(const DosOptions& o);
void check_replaceable(const std::string& path, const std::string& deck);

}  // namespace kreno::tools
