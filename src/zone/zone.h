// zone/: averages of one job over the Brillouin zone. A Γ-centred mesh of
// k-points whose k and −k are one irreducible point (mesh.cpp); the band
// states at those points, solved as the program solves a k-point, with
// Mulliken weights per shell and atom and the overlap populations of named
// bonds (model.cpp, states.cpp); the density of states, Fermi level, gap
// and populations integrated by linear interpolation over segments,
// triangles or tetrahedra or by Gaussians (integration.cpp); kreno-dos's
// stages from deck to tables (pipeline.h) and the sharing of its work among
// MPI processes (share.h, share_mpi.cpp). It may use common/, crystal/
// (decks, k-point cards, reciprocal vectors) and the core's model, recordio,
// integrals, geometry and bands libraries; never plot/ or apps/.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace kreno::tools {

// Band energies in eV as the energy file has them before rounding.
inline constexpr double RY_TO_EV = static_cast<double>(13.6058f);

// The real-space S and H of job `job` read into m, as the program builds
// them: the lattice sum completed when the deck asks for it, no listings,
// messages kept on the captured unit 6. Returns the program's notice when
// the units leave reachable translations out (empty otherwise).
std::string real_space(Model& m, int job);

// The mesh k = (2 j1/N1, 2 j2/N2, 2 j3/N3), j_i = 0..N_i-1 (shifted by half
// a step along every axis with N_i > 1 when asked), each component folded
// into (-1, 1]. The points k and -k are one irreducible point of weight 2.
struct Mesh {
    std::array<int, 3> n{1, 1, 1};
    // Per axis: whether the model repeats along it (a unit translates
    // along it). A mesh of 1 along the others is what a layer or chain has.
    std::array<bool, 3> periodic{true, true, true};
    bool shift = false;
    // Per irreducible point: k as a card gives it to the program, and the
    // number of mesh points it stands for.
    std::vector<std::array<float, 3>> k;
    std::vector<int> weight;
    // Per mesh point (j1 fastest): its irreducible point.
    std::vector<int> irreducible;
    int points() const { return n[0] * n[1] * n[2]; }
    int dimension() const { return (n[0] > 1) + (n[1] > 1) + (n[2] > 1); }
};

// Throws ToolError for a mesh dimension below 1.
Mesh make_mesh(std::array<int, 3> n, bool shift);

// The axes along which the model repeats: those along which some unit's
// translation has a component.
std::array<bool, 3> periodic_axes(const Model& m);

// Divisions by density, as plane-wave codes take them: along a periodic
// axis N_i = max(1, ceil(2 pi |b_i| / dk)), |b_i| the length of the
// reciprocal vector (Å⁻¹, without 2 pi) and dk in Å⁻¹; 1 along the others.
// Each N_i is then raised to a multiple of `multiple[i]` (see
// special_multiples).
std::array<int, 3> mesh_by_spacing(const std::array<double, 6>& trm, std::array<bool, 3> periodic, double dk,
                                   std::array<int, 3> multiple = {1, 1, 1});

// Per axis, the least number of divisions whose multiples put every given
// point (deck k) on a Γ-centred mesh: k_i N_i / 2 whole. A component that is
// no fraction of small denominator (below 13) is left out, and so is an
// axis whose multiple would exceed `most`.
std::array<int, 3> special_multiples(const std::vector<std::array<double, 3>>& points,
                                     std::array<bool, 3> periodic, int most = 12);

// Whether a point (deck k) is a point of the mesh, up to a reciprocal
// lattice vector (2 in the deck's units).
bool on_mesh(const Mesh& mesh, const std::array<double, 3>& k);

// A pair term of the model: atom p of the home unit with atom q of unit u.
// Its overlap population is 2 Re sum_{i on p, j on q} conj(c_i) c_j
// S_ij(u) z_u (both triangles for u = 1).
struct Bond {
    int p = 0, q = 0, u = 1;
    std::array<int, 3> t{};  // lattice translation of q as the user named it
    int a = 0, b = 0;        // the atoms as the user named them
    double distance = 0;     // Å
};

// Finds the model term of atom b translated by t, seen from atom a: a unit
// whose image of b lies at b + t, or one whose image of a lies at a - t.
// Throws ToolError when no unit holds it.
Bond find_bond(const Model& m, int a, int b, std::array<int, 3> t);

// Every term whose atoms are less than r Å apart, each once.
std::vector<Bond> bonds_within(const Model& m, double r);

// The weight columns kept per band and point, in this order: gross per
// shell, net per atom (with projections), each bond's overlap population,
// each bond's Hamiltonian population (with cohp), each atom's on-site
// energy (with onsite).
//
// A bond's Hamiltonian population is its overlap population with H in
// place of S, in eV: 2 Re sum conj(c_i) c_j H_ij(u) z_u. The on-site energy
// of atom a is sum_{i,j on a} Re(conj(c_i) c_j) H_ij(0). Over every pair of
// the model and every atom they add up to c^H H(k) c, the band's energy.
struct Columns {
    bool projections = true;  // per atom and shell l (gross), per atom (net)
    bool cohp = true;         // Hamiltonian populations beside the overlap populations
    bool onsite = false;      // on-site energies per atom
    std::vector<Bond> bonds;  // overlap populations
    // Filled by layout(): the (atom, l) of each shell column.
    std::vector<std::array<int, 2>> shells;
    int atoms = 0;
    int nbonds() const { return static_cast<int>(bonds.size()); }
    int count() const {
        return (projections ? static_cast<int>(shells.size()) + atoms : 0) + nbonds() * (cohp ? 2 : 1) +
               (onsite ? atoms : 0);
    }
    int net_column(int atom) const { return static_cast<int>(shells.size()) + atom - 1; }
    int bond_column(std::size_t k) const {
        return (projections ? static_cast<int>(shells.size()) + atoms : 0) + static_cast<int>(k);
    }
    int cohp_column(std::size_t k) const { return bond_column(0) + nbonds() + static_cast<int>(k); }
    int onsite_column(int atom) const { return bond_column(0) + nbonds() * (cohp ? 2 : 1) + atom - 1; }
};
void layout(const Model& m, Columns& c);

// The results of a list of points in plain arrays, slot s for the s-th point
// of the list: energies (eV) e[s*N + b] ascending, and weights
// w[(s*N + b)*C + c] for band b and column c (C = cols.count()), each band's
// Mulliken weights normalised so that its shell columns add up to 1.
// Every point is computed whole by one worker with its own work record; the
// results do not depend on the number of threads (0: every processor this
// process may use). Throws StopRun{3} when an overlap matrix is not positive
// definite, with the program's message in `message`. `done`, when given,
// counts the points finished (for a progress line).
void compute_points(const Model& m, const Mesh& mesh, std::span<const int> points, const Columns& cols,
                    int threads, double* e, double* w, std::string* message = nullptr,
                    std::atomic<int>* done = nullptr);

// ---------------------------------------------------------------------------
// Integration over the zone.

// Memory for a table: blocks of several megabytes on huge pages where the
// system gives them (a page fault per 2 MB instead of per 4 KB).
void* large_allocate(std::size_t bytes, std::size_t align);
void large_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept;

// Leaves the elements of a new table uninitialised, so that the workers that
// fill its rows are the first to touch their pages (the page faults of a
// large table then run side by side).
template <class T>
struct FirstTouch : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = FirstTouch<U>;
    };
    FirstTouch() = default;
    template <class U>
    FirstTouch(const FirstTouch<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    T* allocate(std::size_t n) { return static_cast<T*>(large_allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { large_deallocate(p, n * sizeof(T), alignof(T)); }
};
// Rows of integrated values: row i, column c at [i * columns + c].
using Table = std::vector<double, FirstTouch<double>>;

// Band energies and weights of every irreducible point, as compute_points
// leaves them for the list 0..K-1.
struct ZoneData {
    const Mesh* mesh = nullptr;
    int N = 0;  // bands
    int C = 0;  // weight columns
    Table e, w;  // filled point by point by the workers
    double energy(int point, int band) const { return e[static_cast<std::size_t>(point) * N + band]; }
};

// The fraction of a simplex (d = 1, 2, 3; vertices sorted by energy,
// es[0] <= ... <= es[d]) where the linearly interpolated energy lies below E,
// as weights omega[v] on the vertices: the integral of any linearly
// interpolated quantity f over that part, divided by the simplex's size, is
// sum_v omega[v] f[v]. The omegas add up to the fraction.
void simplex_weights(int d, const double* es, double E, double* omega);

// The same for many energies E on one simplex, its edges' reciprocal
// energy differences taken once.
struct SimplexCut {
    int d;
    double e[4]{};
    double inv[4][4]{};  // 1 / (e[j] - e[i]) for i < j, 0 for equal energies
    SimplexCut(int d, const double* es);
    void weights(double E, double* omega) const;
};

// The mesh cells cut into simplices (segments, triangles or tetrahedra in
// the mesh's dimension), each of equal size, as irreducible point indices;
// b the reciprocal vectors, used to pick the shortest diagonal of a cell.
std::vector<std::array<int, 4>> simplices(const Mesh& mesh, const std::array<std::array<double, 3>, 3>& b,
                                         int threads = 1);

// Simplices with the same irreducible corners carry the same energies and
// weights wherever they lie: a simplex and its image through k -> -k, above
// all, which halves the work of every integral. Each is kept once, where it
// first appears, with the number of the mesh's simplices it stands for.
struct MergedSimplices {
    std::vector<std::array<int, 4>> cells;
    std::vector<std::uint32_t> repeats;
};
MergedSimplices merged(const std::vector<std::array<int, 4>>& all);
// merged(simplices(mesh, b)) on `threads` threads, without the whole
// list's corner sets: the same simplices in the same order, the same counts.
MergedSimplices merged_simplices(const Mesh& mesh, const std::array<std::array<double, 3>, 3>& b, int threads);

enum class Method { linear, gauss };

// How integrated quantities are taken: linear interpolation over the
// simplices, or Gaussians of standard deviation width (eV) at the points.
struct Integrator {
    Method method = Method::linear;
    double width = 0.1;
    const ZoneData* z = nullptr;
    std::vector<std::array<int, 4>> cells;  // linear only
    // How many of the mesh's simplices each cell stands for (empty: one each).
    std::vector<std::uint32_t> repeats;
    double repeat(std::size_t cell) const { return repeats.empty() ? 1.0 : static_cast<double>(repeats[cell]); }
    // What the integrals are divided by: the mesh's simplices or points.
    double cells_or_points() const;
    int threads = 1;                        // over the columns of integrated_on
    // Processes sharing integrated_on: this one computes the blocks of
    // energies b with b % slices == slice, and `combine` adds up the
    // processes' rows, each row computed by one process and zero in the others.
    int slice = 0, slices = 1;
    std::function<void(std::vector<double>&)> combine;
    // Electrons (two per band state) below E, and the weight columns' sums
    // (2 sum over states below E of the weight), all per cell.
    double electrons(double E) const { return states_below(E, false); }
    // The weight columns' sums at E; with band_energy, also the band energy
    // (as band_energy(E) gives it) from the same pass over the states.
    std::vector<double> integrate(double E, double* band_energy = nullptr) const;
    // Band energy: 2 sum over states below E of their energy.
    double band_energy(double E) const { return states_below(E, true); }
    double states_below(double E, bool energy) const;
    // On energies e0 + i*h, i = 0..n-1: the integrated total (column 0) and
    // the weight columns sel[0], sel[1], ... (columns 1, 2, ...), one row per
    // energy.
    Table integrated_on(double e0, double h, int n, const std::vector<int>& sel) const;
    // The same, and a second table at the midpoints e0 + h/2 + i h,
    // i = 0..mid_n-1, of the columns mid_sel (each one of sel), from one
    // pass over the states.
    std::pair<Table, Table> integrated_on(double e0, double h, int n, const std::vector<int>& sel, int mid_n,
                                          const std::vector<int>& mid_sel) const;
    // The same with each table column the sum of weight columns (the bonds
    // of a group): a summed column costs what one column does.
    std::pair<Table, Table> integrated_on(double e0, double h, int n, const std::vector<std::vector<int>>& sel,
                                          int mid_n, const std::vector<std::vector<int>>& mid_sel) const;
};

// The Fermi level for a given electron count, and the gap when the mesh
// shows one at that count.
struct Fermi {
    double level = 0;
    bool gap = false;
    double vbm = 0, cbm = 0;
    int vbm_point = -1, cbm_point = -1;  // irreducible points
};
// Throws ToolError when the count is negative or above two per band. A gap
// of min_gap or less is no gap: the level is then placed as in a metal.
Fermi fermi_level(const Integrator& in, double electrons, double min_gap = 0);

// The density of states at E (states per eV per cell): the rise of the
// integrated count from E - h/2 to E + h/2, over h.
double density_at(const Integrator& in, double E, double h);

}  // namespace kreno::tools
