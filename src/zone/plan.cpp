// The mesh of a run and what it will take: divisions typed or by density,
// the special points of the standard path on the mesh where a Γ-centred mesh
// allows, the method, and the peak memory and time estimated before any
// point is solved.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/error.h"
#include "crystal/bravais.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

// What the estimate counts beside the tables, calibrated against the peak
// resident size of whole runs (tests/zone/test_memory.cpp holds the runs to
// within 20 % of it).
constexpr double PROGRAM_BYTES = 3.5e6;   // the program (linked statically), the model's fixed arrays (the k-space record untouched beyond a job's columns), the workers' stacks
constexpr double RANGE_BYTES = 8;         // per state and grid: the rows it rises over
constexpr double LIST_BYTES = 7;          // per state: its place in the lists of the units it reaches
constexpr double MERGE_BYTES = 40;        // per simplex while merging: corners, sort key, order, count
constexpr int MXDIM_COLUMN = 200;         // the work record's leading dimension

int simplices_per_cell(int d) { return d == 3 ? 6 : d == 2 ? 2 : 1; }

}  // namespace

std::size_t irreducible_points(std::array<int, 3> n, bool shift) {
    // Points that are their own partner: 2 j = 0 mod n (unshifted), or
    // 2 j + 1 = n (shifted), per axis.
    std::size_t all = 1, self = 1;
    for (int i = 0; i < 3; ++i) {
        all *= static_cast<std::size_t>(n[static_cast<std::size_t>(i)]);
        const int m = n[static_cast<std::size_t>(i)];
        const bool half = shift && m > 1;
        self *= static_cast<std::size_t>(half ? (m % 2 == 1 ? 1 : 0) : (m % 2 == 0 ? 2 : 1));
    }
    return (all + self) / 2;
}

std::size_t estimate_memory(const ZoneModel& zm, std::array<int, 3> n, bool shift, Method method, int rows) {
    const Model& m = *zm.m;
    const double N = m.symorb.NORB, C = zm.cols.count();
    const double K = static_cast<double>(irreducible_points(n, shift));
    const double points = static_cast<double>(n[0]) * n[1] * n[2];
    const int d = (n[0] > 1) + (n[1] > 1) + (n[2] > 1);
    const bool linear = method == Method::linear;
    const double cells = linear ? points * simplices_per_cell(d) : 0;
    // A simplex and its image through k -> -k are integrated once (a
    // segment of a chain can be its own image).
    const double kept = linear ? std::floor(cells / 2) + 1 : 0;
    const double states = (linear ? kept : K) * N;
    // Table columns: the total, shells and bond groups at the edges; twice
    // over for the midpoints, and the per-unit polynomial rows.
    const double W = 1 + static_cast<double>(zm.cols.shells.size()) +
                     static_cast<double>(zm.bond_groups.size()) * (zm.cols.cohp ? 2 : 1);
    double bytes = PROGRAM_BYTES;
    bytes += 8.0 * N * N * m.trans.NUNIT;                   // real-space S and H
    bytes += 2 * 3.0 * 16 * N * MXDIM_COLUMN;                 // the pages two workers' work records touch
    bytes += 8 * K * N * (1 + C);                           // energies and weights
    bytes += 8 * K * N * (W - 1);                           // the tables' columns of every state, summed
    bytes += 20 * kept;                                     // simplices kept, with their counts
    // The merge's sort of every simplex, then (freed by then) the tables'
    // bookkeeping.
    bytes += std::max(MERGE_BYTES * cells, (2 * RANGE_BYTES + LIST_BYTES) * states);
    bytes += 8.0 * (rows + 1) * W * 4;                      // the tables, their midpoints and polynomial rows
    return static_cast<std::size_t>(bytes);
}

std::size_t memory_limit(const DosOptions& o) {
    if (o.max_memory) return static_cast<std::size_t>(*o.max_memory);
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return static_cast<std::size_t>(kb * 1024);
    return std::numeric_limits<std::size_t>::max();
}

std::string bytes_text(double bytes) {
    char buf[32];
    if (bytes >= 1e9) std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
    else if (bytes >= 1e6) std::snprintf(buf, sizeof buf, "%.0f MB", bytes / 1e6);
    else std::snprintf(buf, sizeof buf, "%.0f kB", bytes / 1e3);
    return buf;
}

std::vector<SpecialOnMesh> special_points(const ZoneModel& zm, const Mesh& mesh) {
    std::vector<SpecialOnMesh> out;
    if (!zm.standard) {
        try {
            zm.standard = standard_path_of(zm.trm, &zm.job);
        } catch (const ToolError&) {
            zm.standard = StandardPath{};  // no lattice found: nothing to say about special points
        }
    }
    for (const SpecialPoint& s : zm.standard->points) {
        bool seen = false;
        for (const SpecialOnMesh& p : out) seen = seen || p.label == s.label;
        if (!seen) out.push_back({s.label, s.k, on_mesh(mesh, s.k)});
    }
    return out;
}

MeshPlan plan_mesh(const ZoneModel& zm, const DosOptions& o) {
    MeshPlan p;
    const std::array<bool, 3> periodic = periodic_axes(*zm.m);
    Mesh shape;
    shape.shift = o.shift;
    if (o.mesh) {
        p.n = *o.mesh;
    } else {
        p.by_density = true;
        std::vector<std::array<double, 3>> ks;
        for (const SpecialOnMesh& s : special_points(zm, shape)) ks.push_back(s.k);
        p.multiple = special_multiples(ks, periodic);
        p.n = mesh_by_spacing(zm.trm, periodic, o.kspacing.value_or(DEFAULT_KSPACING), p.multiple);
    }
    shape.n = p.n;
    const int d = shape.dimension();
    p.method_default = !o.method;
    p.method = o.method.value_or(d < 3 ? Method::gauss : Method::linear);
    if (p.method == Method::linear && d == 0)
        throw ToolError("--method linear interpolates between mesh points and needs more than one; "
                        "use a larger mesh or --method gauss");
    if (o.emin && o.emax) p.rows = static_cast<int>(std::min(2e6, (*o.emax - *o.emin) / o.step + 1));
    else p.rows = static_cast<int>(std::min(2e6, (o.window_all ? 200.0 : WINDOW_BELOW + WINDOW_ABOVE) / o.step + 1));
    p.memory = estimate_memory(zm, p.n, o.shift, p.method, p.rows);
    // Processor time, calibrated on whole runs: a point's eigenproblem
    // and weights, then per state of the tables about 1.7 us on a simplex
    // or 75 ns per row a Gaussian reaches (8 widths each side; 0.2 eV when
    // the width comes from the mesh).
    const double N = zm.m->symorb.NORB, C = zm.cols.count();
    const double K = static_cast<double>(irreducible_points(p.n, o.shift));
    const double rows_reached = 16 * o.width.value_or(0.2) / o.step;
    p.seconds = K * (4.6e-8 * N * N * N + 4e-8 * N * C) +
                (p.method == Method::linear ? 1.7e-6 * static_cast<double>(shape.points()) * (d == 3 ? 6 : d == 2 ? 2 : 1) * N
                                            : 7.5e-8 * K * N * std::min(rows_reached, static_cast<double>(p.rows)));
    return p;
}

void check_memory(const MeshPlan& plan, const DosOptions& o) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing builds refuse a run estimated beyond a quarter of a second
    // (a mesh by density on a nearly flat cell: hundreds of thousands of
    // points), so that one input runs in well under a minute under the
    // sanitizers; the seeds' runs are estimated below 0.06 s.
    if (plan.seconds > 0.25)
        throw ToolError("the mesh " + std::to_string(plan.n[0]) + "x" + std::to_string(plan.n[1]) + "x" +
                        std::to_string(plan.n[2]) + " needs more processor time than a fuzzing build allows");
#endif
    const std::size_t limit = memory_limit(o);
    if (plan.memory <= limit) return;
    const double ratio = static_cast<double>(limit) / static_cast<double>(plan.memory);
    const int d = std::max(1, (plan.n[0] > 1) + (plan.n[1] > 1) + (plan.n[2] > 1));
    const double f = std::pow(ratio, 1.0 / d) * 0.9;
    std::ostringstream s;
    s << "the mesh " << plan.n[0] << "x" << plan.n[1] << "x" << plan.n[2] << " needs about "
      << bytes_text(static_cast<double>(plan.memory)) << " of memory, more than the "
      << bytes_text(static_cast<double>(limit)) << (o.max_memory ? " of --max-memory" : " this machine has available")
      << "; nothing was computed. Use a coarser mesh (about " << std::max(1, static_cast<int>(plan.n[0] * f)) << "x"
      << std::max(1, plan.n[1] > 1 ? static_cast<int>(plan.n[1] * f) : 1) << "x"
      << std::max(1, plan.n[2] > 1 ? static_cast<int>(plan.n[2] * f) : 1)
      << " fits, or a larger --kspacing), --no-projections, fewer bonds, or --method gauss";
    throw ToolError(s.str());
}

double mesh_width(const ZoneData& z, double step) {
    const Mesh& mesh = *z.mesh;
    double sum = 0;
    std::size_t count = 0;
    const auto& n = mesh.n;
    for (int l = 0; l < mesh.points(); ++l) {
        const std::array<int, 3> j = {l % n[0], (l / n[0]) % n[1], l / (n[0] * n[1])};
        const int p = mesh.irreducible[static_cast<std::size_t>(l)];
        for (int a = 0; a < 3; ++a) {
            if (n[static_cast<std::size_t>(a)] < 2) continue;
            std::array<int, 3> jn = j;
            jn[static_cast<std::size_t>(a)] = (jn[static_cast<std::size_t>(a)] + 1) % n[static_cast<std::size_t>(a)];
            const int q = mesh.irreducible[static_cast<std::size_t>(jn[0] + n[0] * (jn[1] + n[1] * jn[2]))];
            for (int b = 0; b < z.N; ++b) sum += std::abs(z.energy(p, b) - z.energy(q, b));
            count += static_cast<std::size_t>(z.N);
        }
    }
    const double mean = count ? sum / static_cast<double>(count) : 0;
    return std::max(0.5 * mean, 2 * step);
}

}  // namespace kreno::tools
