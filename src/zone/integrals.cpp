// The integrals of kreno-dos's tables: the Fermi level, the energy window
// and its rows, the integrated columns at the rows and at their step edges,
// and the populations at the Fermi level.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "common/error.h"
#include "crystal/reciprocal.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

// A table has at most this many rows.
constexpr std::size_t MAX_ROWS = 2'000'000;

Integrator integrator(const ZoneModel& zm, const ZoneData& z, Method method, double width, int threads,
                      const Sharing& share, std::future<MergedSimplices> cells) {
    Integrator in;
    in.threads = threads;
    in.slice = share.slice;
    in.slices = share.slices;
    in.combine = share.combine;
    in.method = method;
    in.width = width;
    in.z = &z;
    if (method == Method::linear) {
        MergedSimplices m = cells.valid() ? cells.get() : merged_simplices(*z.mesh, reciprocal(cell_matrix(zm.trm)), threads);
        in.cells = std::move(m.cells);
        in.repeats = std::move(m.repeats);
    }
    return in;
}

// The rows: o's window (with --zero fermi counted from the Fermi level),
// else from 20 eV below the Fermi level to 10 eV above it, or every energy
// of the states with 1 eV margin where that is less (or asked for), on
// whole steps.
void set_window(ZoneIntegrals& r, const ZoneData& z, const DosOptions& o) {
    double lo = z.e[0], hi = z.e[0];
    for (double e : z.e) {
        // Parameters beyond single precision give energies no window holds.
        if (!std::isfinite(e))
            throw ToolError("the band energies are not all finite numbers; check the deck's H_ii, K and cell");
        lo = std::min(lo, e), hi = std::max(hi, e);
    }
    lo -= 1, hi += 1;
    // A Fermi level more than the window's reach from every band (no
    // electrons, a smearing hundreds of eV wide) leaves no default window
    // to show: then the bands' own, as the pictures do, not a table of
    // no rows.
    if (!o.window_all && r.fermi.level - WINDOW_BELOW < hi && r.fermi.level + WINDOW_ABOVE > lo) {
        lo = std::max(lo, r.fermi.level - WINDOW_BELOW);
        hi = std::min(hi, r.fermi.level + WINDOW_ABOVE);
    }
    r.step = o.step;
    const double shift = o.zero_fermi ? r.fermi.level : 0;
    r.emin = o.emin ? *o.emin + shift : std::floor(lo / o.step) * o.step;
    const double emax = o.emax ? *o.emax + shift : std::ceil(hi / o.step) * o.step;
    const double span = (emax - r.emin) / o.step;
    if (span + 1 > static_cast<double>(MAX_ROWS))
        throw ToolError("the window holds more than " + std::to_string(MAX_ROWS) + " steps; use a larger --step");
    r.rows = static_cast<int>(std::floor(span + 1e-9)) + 1;
}

// The tables need the shell columns and each bond group's overlap and
// Hamiltonian populations (each the sum of its members' columns) at the
// step edges (for the density), and the total and the bond groups at the
// energies (integrated).
void tabulate(ZoneIntegrals& r, const ZoneModel& zm) {
    const Columns& cols = zm.cols;
    const int C = cols.count();
    std::vector<std::vector<int>> at_edges, at_rows;
    r.where_edge.assign(static_cast<std::size_t>(C) + 1, 0);
    r.where_row.assign(static_cast<std::size_t>(C) + 1, 0);
    for (std::size_t s = 0; s < cols.shells.size(); ++s) {
        at_edges.push_back({static_cast<int>(s)});
        r.where_edge[s + 1] = static_cast<int>(at_edges.size());
    }
    r.coop_edge.clear(), r.coop_row.clear(), r.cohp_edge.clear(), r.cohp_row.clear();
    for (const BondGroup& g : zm.bond_groups)
        for (const bool cohp : {false, true}) {
            if (cohp && !cols.cohp) continue;
            std::vector<int> members;
            for (int k : g.members)
                members.push_back(cohp ? cols.cohp_column(static_cast<std::size_t>(k))
                                       : cols.bond_column(static_cast<std::size_t>(k)));
            at_edges.push_back(members);
            at_rows.push_back(members);
            (cohp ? r.cohp_edge : r.coop_edge).push_back(static_cast<int>(at_edges.size()));
            (cohp ? r.cohp_row : r.coop_row).push_back(static_cast<int>(at_rows.size()));
            if (members.size() == 1) {  // a bond of its own is also found by its column
                r.where_edge[static_cast<std::size_t>(members[0]) + 1] = static_cast<int>(at_edges.size());
                r.where_row[static_cast<std::size_t>(members[0]) + 1] = static_cast<int>(at_rows.size());
            }
        }
    std::tie(r.edges, r.at_rows) = r.in.integrated_on(r.emin - r.step / 2, r.step, r.rows + 1, at_edges, r.rows, at_rows);
    r.We = at_edges.size() + 1;
    r.Wr = at_rows.size() + 1;
}

}  // namespace

bool ZoneIntegrals::finite() const {
    bool ok = std::isfinite(fermi.level) && std::isfinite(band_energy);
    for (double v : edges) ok = ok && std::isfinite(v);
    for (double v : at_rows) ok = ok && std::isfinite(v);
    for (double v : populations) ok = ok && std::isfinite(v);
    return ok;
}

std::future<MergedSimplices> merge_ahead(const ZoneModel& zm, const Mesh& mesh, Method method, int threads) {
    if (method != Method::linear || threads < 2) return {};
    return std::async(std::launch::async,
                      [&zm, &mesh] { return merged_simplices(mesh, reciprocal(cell_matrix(zm.trm)), 1); });
}

ZoneIntegrals integrate_zone(const ZoneModel& zm, const ZoneData& z, const DosOptions& o, const MeshPlan& plan,
                             int threads, const Sharing& share, std::future<MergedSimplices> cells) {
    ZoneIntegrals r;
    r.method = plan.method;
    r.width = plan.method == Method::gauss ? o.width.value_or(mesh_width(z, o.step)) : 0;
    r.in = integrator(zm, z, r.method, r.width, threads, share, std::move(cells));
    // What the integration tells apart: a table step, or the Gaussians'
    // width.
    r.resolution = std::max(o.step, r.width);
    r.fermi = fermi_level(r.in, zm.electrons, r.resolution);
    set_window(r, z, o);
    tabulate(r, zm);
    r.populations = r.in.integrate(r.fermi.level, &r.band_energy);
    r.dos_at_fermi = r.fermi.gap ? 0.0 : density_at(r.in, r.fermi.level, o.step);
    if (o.zero_fermi) r.zero = r.fermi.level;
    return r;
}

ZoneIntegrals integrate_zone(const ZoneModel& zm, const ZoneData& z, const DosOptions& o, int threads,
                             const Sharing& share) {
    MeshPlan plan;
    plan.method = o.method.value_or(z.mesh->dimension() < 3 ? Method::gauss : Method::linear);
    return integrate_zone(zm, z, o, plan, threads, share);
}

}  // namespace kreno::tools
