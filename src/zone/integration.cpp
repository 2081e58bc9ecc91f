// Zone integrals: linear interpolation over simplices of the mesh (or
// Gaussians at its points), the Fermi level and the gap.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

#include "common/error.h"
#include "common/workers.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

// Sorted energies of band b on the corners of a simplex, with the order:
// by energy, equal energies by corner. A sorting network of compare-exchanges
// on (energy, corner), whose outcome the branch predictor need not guess;
// the keys are distinct, so the order is the one an insertion sort gives.
int gather(const ZoneData& z, const std::array<int, 4>& cell, int d, int b, double* es, int* order) {
    for (int v = 0; v <= d; ++v) {
        es[v] = z.energy(cell[static_cast<std::size_t>(v)], b);
        order[v] = v;
    }
    auto exchange = [&](int p, int q) {  // p < q: the smaller key to p
        const double ep = es[p], eq = es[q];
        const int op = order[p], oq = order[q];
        const bool swap = eq < ep || (eq == ep && oq < op);
        es[p] = swap ? eq : ep;
        es[q] = swap ? ep : eq;
        order[p] = swap ? oq : op;
        order[q] = swap ? op : oq;
    };
    if (d == 3) {
        exchange(0, 1), exchange(2, 3), exchange(0, 2), exchange(1, 3), exchange(1, 2);
    } else if (d == 2) {
        exchange(0, 1), exchange(1, 2), exchange(0, 1);
    } else if (d == 1) {
        exchange(0, 1);
    }
    return d;
}

constexpr double SQRT1_2 = 0.70710678118654752440;
constexpr double INV_SQRT_2PI = 0.39894228040143267794;
constexpr double GAUSS_REACH = 8;  // widths beyond which a Gaussian counts whole

double below(double x) { return 0.5 * std::erfc(-x * SQRT1_2); }  // normal distribution function

}  // namespace

SimplexCut::SimplexCut(int dim, const double* es) : d(dim) {
    for (int v = 0; v <= d; ++v) e[v] = es[v];
    for (int i = 0; i <= d; ++i)
        for (int j = i + 1; j <= d; ++j) inv[i][j] = e[j] > e[i] ? 1 / (e[j] - e[i]) : 0;
}

namespace {

// A polynomial of degree D in the grid offset t, for the weights of a whole
// run of grid energies E = E_c + t h at once: on one piece of a simplex's
// energy range the weights are polynomials in E of degree d + 1 <= 4. The
// degree is part of the type, so a product costs what its factors need.
template <int D>
struct Poly {
    double c[D + 1]{};
    Poly() = default;
    template <int L>
    Poly(const Poly<L>& p) {  // NOLINT: a lower degree widens
        static_assert(L <= D);
#pragma GCC unroll 5
        for (int k = 0; k <= L; ++k) c[k] = p.c[k];
    }
};
template <int A, int B>
Poly<(A > B ? A : B)> operator+(const Poly<A>& a, const Poly<B>& b) {
    Poly<(A > B ? A : B)> r(a);
#pragma GCC unroll 5
    for (int k = 0; k <= B; ++k) r.c[k] += b.c[k];
    return r;
}
template <int A, int B>
Poly<(A > B ? A : B)> operator-(const Poly<A>& a, const Poly<B>& b) {
    Poly<(A > B ? A : B)> r(a);
#pragma GCC unroll 5
    for (int k = 0; k <= B; ++k) r.c[k] -= b.c[k];
    return r;
}
template <int A>
Poly<A> operator-(double a, const Poly<A>& b) {
    Poly<A> r;
    r.c[0] = a - b.c[0];
#pragma GCC unroll 5
    for (int k = 1; k <= A; ++k) r.c[k] = -b.c[k];
    return r;
}
template <int A>
Poly<A> operator-(const Poly<A>& a, double b) {
    Poly<A> r = a;
    r.c[0] = a.c[0] - b;
    return r;
}
template <int A>
Poly<A> operator*(const Poly<A>& a, double b) {
    Poly<A> r;
#pragma GCC unroll 5
    for (int k = 0; k <= A; ++k) r.c[k] = a.c[k] * b;
    return r;
}
template <int A>
Poly<A> operator/(const Poly<A>& a, double b) {
    Poly<A> r;
#pragma GCC unroll 5
    for (int k = 0; k <= A; ++k) r.c[k] = a.c[k] / b;
    return r;
}
template <int A, int B>
Poly<A + B> operator*(const Poly<A>& a, const Poly<B>& b) {
    Poly<A + B> r;
#pragma GCC unroll 5
    for (int i = 0; i <= A; ++i)
#pragma GCC unroll 5
        for (int j = 0; j <= B; ++j) r.c[i + j] += a.c[i] * b.c[j];
    return r;
}

// The coefficients of every column on a piece of a D-simplex, x[K c + k]
// for the K = D + 2 of a polynomial of degree D + 1, from the corners'
// weight polynomials pm and the corners' columns wv[v][c].
template <int D>
void piece_columns(const Poly<4>* pm, const double* const* wv, int W, double* x) {
    constexpr int K = D + 2;
    for (int c = 0; c < W; ++c) {
        double xc[K] = {};
#pragma GCC unroll 4
        for (int v = 0; v <= D; ++v) {
            const double f = wv[v][c];
#pragma GCC unroll 5
            for (int k = 0; k < K; ++k) xc[k] += pm[v].c[k] * f;
        }
#pragma GCC unroll 5
        for (int k = 0; k < K; ++k) x[K * c + k] = xc[k];
    }
}

// The weights on piece `piece` of the energy range (0: from e0 to e1, then
// one piece per further corner), for a number E or a polynomial in E.
template <class X, class T>
void piece_weights(const SimplexCut& s, int piece, const X& E, T* omega) {
    const double* e = s.e;
    const auto& inv = s.inv;
    if (s.d == 1) {
        const auto x = (E - e[0]) * inv[0][1];
        omega[0] = x * (2 - x) / 2;
        omega[1] = x * x / 2;
        return;
    }
    if (s.d == 2) {
        if (piece == 0) {  // a corner triangle at vertex 0
            const auto f1 = (E - e[0]) * inv[0][1], f2 = (E - e[0]) * inv[0][2];
            const auto c = f1 * f2;
            omega[0] = c * (3 - f1 - f2) / 3;
            omega[1] = c * f1 / 3;
            omega[2] = c * f2 / 3;
        } else {  // everything but a corner triangle at vertex 2
            const auto g0 = (e[2] - E) * inv[0][2], g1 = (e[2] - E) * inv[1][2];
            const auto c = g0 * g1;
            omega[0] = 1.0 / 3 - c * g0 / 3;
            omega[1] = 1.0 / 3 - c * g1 / 3;
            omega[2] = 1.0 / 3 - c * (3 - g0 - g1) / 3;
        }
        return;
    }
    if (piece == 0) {  // a corner tetrahedron at vertex 0
        const auto f1 = (E - e[0]) * inv[0][1], f2 = (E - e[0]) * inv[0][2], f3 = (E - e[0]) * inv[0][3];
        const auto c = f1 * f2 * f3 / 4;
        omega[0] = c * (4 - f1 - f2 - f3);
        omega[1] = c * f1;
        omega[2] = c * f2;
        omega[3] = c * f3;
    } else if (piece == 2) {  // everything but a corner tetrahedron at vertex 3
        const auto g0 = (e[3] - E) * inv[0][3], g1 = (e[3] - E) * inv[1][3], g2 = (e[3] - E) * inv[2][3];
        const auto c = g0 * g1 * g2 / 4;
        omega[0] = 0.25 - c * g0;
        omega[1] = 0.25 - c * g1;
        omega[2] = 0.25 - c * g2;
        omega[3] = 0.25 - c * (4 - g0 - g1 - g2);
    } else {
        // A prism between the triangles (v0, p02, p03) and (v1, p12, p13),
        // p_ij the point of edge i-j at E, in the three tetrahedra
        // (v0, p02, p03, v1), (p02, p03, v1, p12), (p03, v1, p12, p13): their
        // shares of the volume are f2 f3, f3 g2 (1 - f2) and g2 g3 (1 - f3),
        // products of fractions in [0, 1] (nothing cancels when energies
        // nearly coincide); each weighs its corners' mean.
        const auto f2 = (E - e[0]) * inv[0][2], f3 = (E - e[0]) * inv[0][3];
        const auto g2 = (E - e[1]) * inv[1][2], g3 = (E - e[1]) * inv[1][3];
        const auto v1 = f2 * f3 / 4;
        const auto v2 = f3 * g2 * (1 - f2) / 4;
        const auto v3 = g2 * g3 * (1 - f3) / 4;
        omega[0] = v1 * (3 - f2 - f3) + v2 * (2 - f2 - f3) + v3 * (1 - f3);
        omega[1] = v1 + v2 * (2 - g2) + v3 * (3 - g2 - g3);
        omega[2] = v1 * f2 + v2 * (f2 + g2) + v3 * g2;
        omega[3] = v1 * f3 + v2 * f3 + v3 * (f3 + g3);
    }
}

}  // namespace

void SimplexCut::weights(double E, double* omega) const {
    for (int v = 0; v <= d; ++v) omega[v] = 0;
    if (!(E > e[0])) return;
    if (E >= e[d]) {
        for (int v = 0; v <= d; ++v) omega[v] = 1.0 / (d + 1);
        return;
    }
    const int piece = d == 1 || E <= e[1] ? 0 : d == 3 && E >= e[2] ? 2
                                                                    : 1;
    piece_weights(*this, piece, E, omega);
}

void simplex_weights(int d, const double* es, double E, double* omega) { SimplexCut(d, es).weights(E, omega); }

namespace {

// How a mesh's cells are cut: the periodic axes, the corner the shortest
// diagonal starts from (bit a set: it runs backwards along axes[a]) and the
// orders in which the axes are stepped from it, one simplex each.
struct CellCut {
    std::vector<int> axes;
    int d = 0, start = 0;
    std::vector<std::array<int, 3>> paths;
    std::size_t per_cell() const { return paths.size(); }
};

CellCut cell_cut(const Mesh& mesh, const std::array<std::array<double, 3>, 3>& b) {
    CellCut c;
    for (int i = 0; i < 3; ++i)
        if (mesh.n[static_cast<std::size_t>(i)] > 1) c.axes.push_back(i);
    const int d = c.d = static_cast<int>(c.axes.size());
    if (d == 0) return c;
    // Cartesian step along a mesh axis, for the choice of diagonal.
    auto step = [&](int axis) {
        std::array<double, 3> v{};
        for (int r = 0; r < 3; ++r) v[static_cast<std::size_t>(r)] = 2.0 / mesh.n[static_cast<std::size_t>(axis)] * b[static_cast<std::size_t>(r)][static_cast<std::size_t>(axis)];
        return v;
    };
    auto length = [&](const std::array<int, 3>& signs) {
        std::array<double, 3> v{};
        for (int a = 0; a < d; ++a) {
            const auto s = step(c.axes[static_cast<std::size_t>(a)]);
            for (int r = 0; r < 3; ++r) v[static_cast<std::size_t>(r)] += signs[static_cast<std::size_t>(a)] * s[static_cast<std::size_t>(r)];
        }
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    double best = -1;
    for (int s = 0; s < (1 << (d - 1)); ++s) {
        std::array<int, 3> signs{1, 1, 1};
        for (int a = 0; a < d; ++a)
            if (s >> a & 1) signs[static_cast<std::size_t>(a)] = -1;
        const double l = length(signs);
        if (best < 0 || l < best - 1e-12 * best) best = l, c.start = s;
    }
    std::array<int, 3> perm{0, 1, 2};
    do {
        bool ok = true;
        for (int a = d; a < 3; ++a) ok = ok && perm[static_cast<std::size_t>(a)] == a;
        if (ok) c.paths.push_back(perm);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return c;
}

// The simplices of cell l, out[0 .. per_cell).
void cut_cell(const Mesh& mesh, const CellCut& c, int l, std::array<int, 4>* out) {
    const auto& n = mesh.n;
    const std::array<int, 3> j0 = {l % n[0], (l / n[0]) % n[1], l / (n[0] * n[1])};
    auto point = [&](int bits) {  // corner of the cell: bit a steps along axes[a]
        std::array<int, 3> j = j0;
        for (int a = 0; a < c.d; ++a)
            if (bits >> a & 1) {
                const int ax = c.axes[static_cast<std::size_t>(a)];
                j[static_cast<std::size_t>(ax)] = (j[static_cast<std::size_t>(ax)] + 1) % n[static_cast<std::size_t>(ax)];
            }
        return mesh.irreducible[static_cast<std::size_t>(j[0] + n[0] * (j[1] + n[1] * j[2]))];
    };
    for (std::size_t q = 0; q < c.paths.size(); ++q) {
        const auto& p = c.paths[q];
        std::array<int, 4> s{-1, -1, -1, -1};
        int bits = c.start;
        s[0] = point(bits);
        for (int a = 0; a < c.d; ++a) {
            bits ^= 1 << p[static_cast<std::size_t>(a)];
            s[static_cast<std::size_t>(a + 1)] = point(bits);
        }
        out[q] = s;
    }
}

// A simplex's corner set: its corners sorted, in 32 bits each (unused ones
// are -1), as two words.
struct CornerSet {
    std::uint64_t hi, lo;
    bool operator==(const CornerSet&) const = default;
};

CornerSet corner_set(std::array<int, 4> c) {
    auto exchange = [&](std::size_t p, std::size_t q) {  // p < q: the smaller to p
        const int a = std::min(c[p], c[q]), b = std::max(c[p], c[q]);
        c[p] = a, c[q] = b;
    };
    exchange(0, 1), exchange(2, 3), exchange(0, 2), exchange(1, 3), exchange(1, 2);
    auto u = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)); };
    return CornerSet{u(c[0]) << 32 | u(c[1]), u(c[2]) << 32 | u(c[3])};
}

std::uint64_t hash_of(const CornerSet& k) {  // a 64-bit finaliser of both words
    std::uint64_t x = k.hi * 0x9e3779b97f4a7c15ULL ^ k.lo;
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return x;
}

// The open-addressing table of a merge, at most half full: a probe or two.
std::size_t table_size(std::size_t entries) {
    std::size_t size = 16;
    while (size < 2 * entries) size *= 2;
    return size;
}

// Which of `shards` hash tables a set goes to: the hash's top bits, which
// the slot within a table (its low bits) does not use.
std::size_t shard_of(std::uint64_t h, std::size_t shards) {
    return static_cast<std::size_t>(((h >> 32) * shards) >> 32);
}

}  // namespace

std::vector<std::array<int, 4>> simplices(const Mesh& mesh, const std::array<std::array<double, 3>, 3>& b, int threads) {
    const CellCut c = cell_cut(mesh, b);
    std::vector<std::array<int, 4>> out;
    if (c.d == 0) return out;
    out.resize(static_cast<std::size_t>(mesh.points()) * c.per_cell());
    over_chunks(static_cast<std::size_t>(mesh.points()), threads, [&](std::size_t, std::size_t first, std::size_t end) {
        for (std::size_t l = first; l < end; ++l) cut_cell(mesh, c, static_cast<int>(l), out.data() + l * c.per_cell());
    });
    return out;
}

MergedSimplices merged(const std::vector<std::array<int, 4>>& all) {
    // One pass in mesh order with a hash table of the corner sets seen so
    // far: a set is kept where it first appears and counted at every
    // further appearance.
    const std::size_t mask = table_size(all.size()) - 1;
    std::vector<std::uint32_t> slot(mask + 1, UINT32_MAX);  // the kept set's index, or empty
    MergedSimplices out;
    std::vector<CornerSet> keys;  // of the kept sets
    keys.reserve(all.size());  // pages are touched only as they fill
    out.cells.reserve(all.size());
    out.repeats.reserve(all.size());
    for (const std::array<int, 4>& cell : all) {
        const CornerSet k = corner_set(cell);
        std::size_t at = hash_of(k) & mask;
        while (slot[at] != UINT32_MAX && !(keys[slot[at]] == k)) at = (at + 1) & mask;
        if (slot[at] != UINT32_MAX) {
            ++out.repeats[slot[at]];
            continue;
        }
        slot[at] = static_cast<std::uint32_t>(keys.size());
        keys.push_back(k);
        out.cells.push_back(cell);
        out.repeats.push_back(1);
    }
    return out;
}

MergedSimplices merged_simplices(const Mesh& mesh, const std::array<std::array<double, 3>, 3>& b, int threads) {
    // merged(simplices(...)) in three parallel stages, none of which keeps
    // the whole list's sets:
    //  1. the cells cut in chunks; each chunk counts its simplices of each
    //     shard (a hash table of its own per worker);
    //  2. each shard's sets in mesh order through its own table: a set is
    //     kept where it first appears, count[i] its appearances there (0
    //     where it repeats one before it);
    //  3. the kept simplices gathered in mesh order, chunk by chunk.
    const CellCut c = cell_cut(mesh, b);
    MergedSimplices out;
    if (c.d == 0) return out;
    const std::size_t P = c.per_cell(), cells = static_cast<std::size_t>(mesh.points()), n = cells * P;
    if (n >= UINT32_MAX) throw std::length_error("merged_simplices: more simplices than 32-bit indices hold");
    const std::size_t shards = static_cast<std::size_t>(std::clamp(threads, 1, 64));
    std::vector<std::array<int, 4>, FirstTouch<std::array<int, 4>>> all(n);
    std::vector<std::uint32_t, FirstTouch<std::uint32_t>> count(n);
    std::vector<std::vector<std::size_t>> in_shard(SUM_CHUNKS, std::vector<std::size_t>(shards, 0));
    const std::size_t chunks = over_chunks(cells, threads, [&](std::size_t ch, std::size_t first, std::size_t end) {
        for (std::size_t l = first; l < end; ++l) {
            cut_cell(mesh, c, static_cast<int>(l), all.data() + l * P);
            if (shards > 1)
                for (std::size_t q = 0; q < P; ++q) ++in_shard[ch][shard_of(hash_of(corner_set(all[l * P + q])), shards)];
        }
    });
    std::atomic<std::size_t> next{0};
    on_threads(static_cast<int>(shards), [&] {
        for (std::size_t sh = next++; sh < shards; sh = next++) {
            std::size_t entries = n;  // one shard holds them all
            if (shards > 1) {
                entries = 0;
                for (std::size_t ch = 0; ch < chunks; ++ch) entries += in_shard[ch][sh];
            }
            const std::size_t mask = table_size(entries) - 1;
            std::vector<std::uint32_t> slot(mask + 1, UINT32_MAX);  // the kept simplex, or empty
            for (std::size_t i = 0; i < n; ++i) {
                const CornerSet k = corner_set(all[i]);
                const std::uint64_t h = hash_of(k);
                if (shards > 1 && shard_of(h, shards) != sh) continue;
                std::size_t at = h & mask;
                while (slot[at] != UINT32_MAX && !(corner_set(all[slot[at]]) == k)) at = (at + 1) & mask;
                if (slot[at] != UINT32_MAX) {
                    ++count[slot[at]];
                    count[i] = 0;
                } else {
                    slot[at] = static_cast<std::uint32_t>(i);
                    count[i] = 1;
                }
            }
        }
    });
    std::vector<std::size_t> kept(chunks + 1, 0);  // kept simplices before each chunk
    over_chunks(cells, threads, [&](std::size_t ch, std::size_t first, std::size_t end) {
        const std::size_t i0 = first * P, i1 = end * P;
        kept[ch + 1] = static_cast<std::size_t>(std::count_if(count.begin() + static_cast<std::ptrdiff_t>(i0),
                                                              count.begin() + static_cast<std::ptrdiff_t>(i1),
                                                              [](std::uint32_t x) { return x > 0; }));
    });
    std::partial_sum(kept.begin(), kept.end(), kept.begin());
    out.cells.resize(kept[chunks]);
    out.repeats.resize(kept[chunks]);
    over_chunks(cells, threads, [&](std::size_t ch, std::size_t first, std::size_t end) {
        std::size_t m = kept[ch];
        for (std::size_t i = first * P; i < end * P; ++i)
            if (count[i] > 0) out.cells[m] = all[i], out.repeats[m++] = count[i];
    });
    return out;
}

double Integrator::cells_or_points() const {
    if (method != Method::linear) return static_cast<double>(z->mesh->points());
    if (repeats.empty()) return static_cast<double>(cells.size());
    double n = 0;
    for (const std::uint32_t r : repeats) n += r;
    return n;
}

namespace {

// The grid of integrated_on: rows share a polynomial origin in panels of
// PANEL rows; a run of fewer than DIRECT rows on one piece of a simplex is
// evaluated row by row instead. Panels are grouped into at most UNITS units
// of work, each summing every state that reaches it in state order.
constexpr int PANEL = 128;
constexpr int DIRECT = 6;
constexpr int UNITS = 64;

}  // namespace

double Integrator::states_below(double E, bool energy) const {
    const ZoneData& zd = *z;
    const bool linear = method == Method::linear;
    const int d = linear ? zd.mesh->dimension() : 0;
    const std::size_t states = (linear ? cells.size() : zd.mesh->k.size()) * static_cast<std::size_t>(zd.N);
    std::vector<double> sums(SUM_CHUNKS, 0.0);
    const std::size_t chunks = over_chunks(states, threads, [&](std::size_t ch, std::size_t first, std::size_t end) {
        double es[4], om[4];
        int order[4];
        double sum = 0;
        for (std::size_t s = first; s < end; ++s) {
            const std::size_t j = s / static_cast<std::size_t>(zd.N);
            const int b = static_cast<int>(s % static_cast<std::size_t>(zd.N));
            if (linear) {
                gather(zd, cells[j], d, b, es, order);
                if (!(E > es[0])) continue;
                const double m = repeat(j);
                if (E >= es[d] && !energy) {
                    sum += m;
                    continue;
                }
                simplex_weights(d, es, E, om);
                for (int v = 0; v <= d; ++v) sum += om[v] * m * (energy ? es[v] : 1.0);
            } else {
                const double e = zd.energy(static_cast<int>(j), b), x = (E - e) / width;
                // The integrals below E of a normalised Gaussian at e, and of
                // the energy weighted by it.
                sum += zd.mesh->weight[j] *
                       (energy ? e * below(x) - width * INV_SQRT_2PI * std::exp(-0.5 * x * x) : below(x));
            }
        }
        sums[ch] = sum;
    });
    sums.resize(chunks);
    double sum = 0;
    for (double v : sums) sum += v;
    return 2 * sum / cells_or_points();
}

std::vector<double> Integrator::integrate(double E, double* band_energy) const {
    // Every state's weight columns at one energy, in fixed chunks of states
    // on the workers. A state counts whole from the top of its range on, as
    // in the tables. The band energy comes from the same pass, summed as
    // states_below sums it.
    const ZoneData& zd = *z;
    const bool linear = method == Method::linear;
    const int d = linear ? zd.mesh->dimension() : 0;
    const std::size_t N = static_cast<std::size_t>(zd.N), C = static_cast<std::size_t>(zd.C);
    const std::size_t states = (linear ? cells.size() : zd.mesh->k.size()) * N;
    const std::size_t S = C + 1;  // per chunk: the columns, then the band energy
    std::vector<double> sums(SUM_CHUNKS * S, 0.0);
    const std::size_t chunks = over_chunks(states, threads, [&](std::size_t ch, std::size_t first, std::size_t end) {
        std::vector<double> own(S, 0.0);  // not in `sums`: its rows share cache lines between workers
        double* sum = own.data();
        double energy = 0;
        double es[4], om[4];
        int order[4];
        for (std::size_t s = first; s < end; ++s) {
            const std::size_t j = s / N;
            const int b = static_cast<int>(s % N);
            if (linear) {
                gather(zd, cells[j], d, b, es, order);
                if (!(E > es[0])) continue;
                simplex_weights(d, es, E, om);
                const double m = repeat(j);
                for (int v = 0; v <= d; ++v) om[v] *= m;
                for (int v = 0; v <= d; ++v) energy += om[v] * es[v];
                for (int v = 0; v <= d; ++v) {
                    const double* w = zd.w.data() + (static_cast<std::size_t>(cells[j][static_cast<std::size_t>(order[v])]) * N + b) * C;
                    for (std::size_t c = 0; c < C; ++c) sum[c] += om[v] * w[c];
                }
            } else {
                const double e = zd.energy(static_cast<int>(j), b), x = (E - e) / width;
                if (band_energy)
                    energy += zd.mesh->weight[j] * (e * below(x) - width * INV_SQRT_2PI * std::exp(-0.5 * x * x));
                if (!(E > e - GAUSS_REACH * width)) continue;
                const double f = zd.mesh->weight[j] * (E >= e + GAUSS_REACH * width ? 1.0 : below(x));
                const double* w = zd.w.data() + (j * N + static_cast<std::size_t>(b)) * C;
                for (std::size_t c = 0; c < C; ++c) sum[c] += f * w[c];
            }
        }
        sum[C] = energy;
        std::copy(own.begin(), own.end(), sums.begin() + static_cast<std::ptrdiff_t>(ch * S));
    });
    std::vector<double> out(C, 0.0);
    double energy = 0;
    for (std::size_t ch = 0; ch < chunks; ++ch) {
        for (std::size_t c = 0; c < C; ++c) out[c] += sums[ch * S + c];
        energy += sums[ch * S + C];
    }
    const double scale = 2.0 / cells_or_points();
    for (double& v : out) v *= scale;
    if (band_energy) *band_energy = 2 * energy / cells_or_points();
    return out;
}

Table Integrator::integrated_on(double e0, double h, int count, const std::vector<int>& sel) const {
    return std::move(integrated_on(e0, h, count, sel, 0, {}).first);
}

namespace {

std::vector<std::vector<int>> singles(const std::vector<int>& cols) {
    std::vector<std::vector<int>> out;
    for (int c : cols) out.push_back({c});
    return out;
}

}  // namespace

std::pair<Table, Table> Integrator::integrated_on(double e0, double h, int count, const std::vector<int>& sel,
                                                  int mid_count, const std::vector<int>& mid_sel) const {
    return integrated_on(e0, h, count, singles(sel), mid_count, singles(mid_sel));
}

std::pair<Table, Table> Integrator::integrated_on(double e0, double h, int count,
                                                  const std::vector<std::vector<int>>& sel, int mid_count,
                                                  const std::vector<std::vector<int>>& mid_sel) const {
    const ZoneData& zd = *z;
    const int C = zd.C, W = static_cast<int>(sel.size()) + 1;
    const bool linear = method == Method::linear;
    const int d = linear ? zd.mesh->dimension() : 0;
    const int workers = std::max(threads, 1);

    // The grids: the energies e0 + i h (columns sel) and, when asked for,
    // the midpoints e0 + h/2 + i h (columns mid_sel, each one of sel). They
    // share panels (row i of both in panel i / PANEL), the polynomial origin
    // of a panel (the middle row of the first grid) and the states' pieces,
    // so the second costs little more than its additions.
    using Ranges = std::vector<std::array<int, 2>, FirstTouch<std::array<int, 2>>>;
    struct Grid {
        double origin = 0, offset = 0;  // offset: of row i from row i of the first grid, in steps
        int count = 0, W = 0;
        std::vector<int> col;  // the first grid's column of each column (0: the total)
        // col as runs of consecutive columns: (first column here, first
        // column of the first grid, length), for loops over neighbours.
        std::vector<std::array<int, 3>> runs;
        void set_runs() {
            runs.clear();
            for (int c = 0; c < W; ++c) {
                const int src = col[static_cast<std::size_t>(c)];
                if (!runs.empty() && runs.back()[1] + runs.back()[2] == src) ++runs.back()[2];
                else runs.push_back({c, src, 1});
            }
        }
        Ranges range;
        Table part;
        std::vector<double> carry;
        int rows() const { return std::max(count, 0); }
        double at(double h, int i) const { return origin + i * h; }
        double per_step = 0;  // 1 / h: an estimate needs no division
        int near(double x) const {  // a grid index a step or two below x, within 0..count
            const double g = std::floor((x - origin) * per_step) - 1;
            return !(g > 0) ? 0 : g >= count ? count
                                             : static_cast<int>(g);
        }
        int first_above(double h, double lo) const {
            int i = near(lo);
            while (i < count && !(at(h, i) > lo)) ++i;
            return i;
        }
        int first_from(double h, double hi) const {
            int i = near(hi);
            while (i < count && at(h, i) < hi) ++i;
            return i;
        }
    };
    std::vector<Grid> grids(mid_count > 0 ? 2 : 1);
    for (Grid& g : grids) g.per_step = 1 / h;
    grids[0].origin = e0;
    grids[0].count = count;
    grids[0].W = W;
    grids[0].col.resize(static_cast<std::size_t>(W));
    std::iota(grids[0].col.begin(), grids[0].col.end(), 0);
    if (mid_count > 0) {
        Grid& g = grids[1];
        g.origin = e0 + 0.5 * h;
        g.offset = 0.5;
        g.count = mid_count;
        g.W = static_cast<int>(mid_sel.size()) + 1;
        g.col.push_back(0);
        for (const std::vector<int>& c : mid_sel) {
            const auto it = std::find(sel.begin(), sel.end(), c);
            if (it == sel.end()) throw std::logic_error("integrated_on: a midpoint column not among the grid's");
            g.col.push_back(static_cast<int>(it - sel.begin()) + 1);
        }
    }

    for (Grid& g : grids) g.set_runs();

    // One state's share: a band on a simplex, or a band at a point (gauss).
    // Its corners' weight columns and energy range are set by `state`.
    struct Corners {
        double es[4];
        const double* wv[4];
        double wt = 1;
    };
    // The selected columns of every point and band side by side, each the
    // sum of its parts in order (the same bits as summing at every visit),
    // after a column 0 of ones (the total): a state's corners then read W
    // neighbouring numbers, once summed, instead of gathering and summing
    // its parts from C columns at every simplex and unit that the state
    // reaches.
    const std::size_t S = static_cast<std::size_t>(W);
    const std::size_t point_bands = zd.e.size();  // with or without weight columns (C = 0)
    Table picked(point_bands * S);
    over_chunks(point_bands, workers, [&](std::size_t, std::size_t first, std::size_t end) {
        for (std::size_t pb = first; pb < end; ++pb) {
            const double* w = zd.w.data() + pb * static_cast<std::size_t>(C);
            double* out = picked.data() + pb * S;
            out[0] = 1;
            for (std::size_t c = 1; c < S; ++c) {
                const std::vector<int>& parts = sel[c - 1];
                double x = w[parts[0]];
                for (std::size_t k = 1; k < parts.size(); ++k) x += w[parts[k]];
                out[c] = x;
            }
        }
    });
    auto state = [&](std::size_t j, int b, Corners& k) {
        if (linear) {
            int order[4];
            gather(zd, cells[j], d, b, k.es, order);
            for (int v = 0; v <= d; ++v)
                k.wv[v] = picked.data() +
                          (static_cast<std::size_t>(cells[j][static_cast<std::size_t>(order[v])]) * zd.N + b) * S;
            k.wt = repeat(j);
        } else {
            const double e = zd.energy(static_cast<int>(j), b);
            k.es[0] = e - GAUSS_REACH * width;
            k.es[1] = e + GAUSS_REACH * width;
            k.wv[0] = picked.data() + (j * zd.N + static_cast<std::size_t>(b)) * S;
            k.wt = zd.mesh->weight[j];
        }
    };
    const std::size_t N = static_cast<std::size_t>(zd.N);
    const std::size_t states = (linear ? cells.size() : zd.mesh->k.size()) * N;

    // Units of whole panels; this process takes the units u with
    // u % slices == slice. Rows rising over many grid steps on one piece of
    // a simplex add their weights' polynomial coefficients (about the
    // panel's middle row) to the panel's running sums at the first row and
    // take them off after the last, so a state costs what its pieces and
    // panels cost, not what its rows cost.
    // part: the rising shares; a state's whole share counts from its row
    // `to` on: summed within each unit here, carried from unit to unit at
    // the end (carry: each unit's whole shares, per column).
    int most = 0;
    for (Grid& g : grids) {
        g.part = Table(static_cast<std::size_t>(g.rows()) * g.W);  // each unit clears its own rows
        most = std::max(most, g.rows());
    }
    const int panels = (most + PANEL - 1) / PANEL;
    const int units = std::min(panels, UNITS);
    std::vector<int> panel_unit(static_cast<std::size_t>(panels));  // the unit holding each panel
    for (int u = 0; u < units; ++u)
        for (int p = panels * u / units; p < panels * (u + 1) / units; ++p) panel_unit[static_cast<std::size_t>(p)] = u;
    auto unit_of = [&](int row) { return panel_unit[static_cast<std::size_t>(row / PANEL)]; };

    // Each state rises over the rows [from, to) of a grid and counts whole
    // from row `to` on. The states that reach each unit (rising there or
    // counting whole from one of its rows, on either grid) are listed in
    // state order: by fixed chunks of states, read chunk by chunk.
    for (Grid& g : grids) g.range = Ranges(states);  // every entry written below
    std::vector<std::vector<std::vector<std::uint32_t>>> chunk_reach(
        SUM_CHUNKS, std::vector<std::vector<std::uint32_t>>(static_cast<std::size_t>(units)));
    const std::size_t chunks = over_chunks(states, workers, [&](std::size_t ch, std::size_t first, std::size_t end) {
        auto& mine = chunk_reach[ch];
        for (std::size_t s = first; s < end; ++s) {
            const std::size_t j = s / N;
            const int b = static_cast<int>(s % N);
            double lo, hi;
            if (linear) {
                lo = hi = zd.energy(cells[j][0], b);
                for (int v = 1; v <= d; ++v) {
                    const double e = zd.energy(cells[j][static_cast<std::size_t>(v)], b);
                    lo = std::min(lo, e);
                    hi = std::max(hi, e);
                }
            } else {
                const double e = zd.energy(static_cast<int>(j), b);
                lo = e - GAUSS_REACH * width;
                hi = e + GAUSS_REACH * width;
            }
            for (Grid& g : grids) {
                const int from = g.first_above(h, lo), to = std::max(from, g.first_from(h, hi));
                g.range[s] = {from, to};
            }
        }
        // The units each state reaches, from its ranges: counted, then
        // listed in lists of that size (grown by doubling, they took a
        // fifth of the run's page faults).
        auto units_of = [&](std::size_t s) {
            int ua = units, ub = -1;
            for (const Grid& g : grids) {
                const auto [from, to] = g.range[s];
                if (from >= g.count) continue;
                ua = std::min(ua, unit_of(from));
                ub = std::max(ub, unit_of(to < g.count ? to : g.count - 1));
            }
            return std::pair{ua, ub};
        };
        std::vector<std::size_t> listed(static_cast<std::size_t>(units), 0);
        for (std::size_t s = first; s < end; ++s) {
            const auto [ua, ub] = units_of(s);
            for (int u = ua; u <= ub; ++u) ++listed[static_cast<std::size_t>(u)];
        }
        for (int u = 0; u < units; ++u)
            if (u % slices == slice) mine[static_cast<std::size_t>(u)].reserve(listed[static_cast<std::size_t>(u)]);
        for (std::size_t s = first; s < end; ++s) {
            const auto [ua, ub] = units_of(s);
            for (int u = ua; u <= ub; ++u)
                if (u % slices == slice) mine[static_cast<std::size_t>(u)].push_back(static_cast<std::uint32_t>(s));
        }
    });
    for (Grid& g : grids) g.carry.assign(static_cast<std::size_t>(units) * g.W, 0.0);

    // The tasks: each unit whole, or, where a unit holds more states than a
    // worker's share (the valence bands' panels hold three times the mean),
    // in slabs of its rows side by side. A slab sees every state of its
    // unit in state order and makes only the additions to its own rows, so
    // every sum takes its terms in the same order however the unit is cut;
    // the last slab of a unit to finish sums the unit's rows. Heaviest
    // first, so that no large unit starts last.
    struct Rows {  // a grid's rows of a unit
        int r1 = 0;
        std::vector<double> D;      // per row: W columns of K coefficients
        std::vector<double> whole;  // per row: the shares counting whole from it
    };
    struct Task {
        int u, w0, w1, slab;
        std::size_t load;
    };
    // The coefficients of a row's polynomials: d + 2 (the weights on a
    // piece are of degree d + 1), 2 for Gaussians (no polynomials).
    const int K = !linear ? 2 : d == 1 ? 3
                            : d == 2   ? 4
                                       : 5;
    std::vector<std::size_t> load(static_cast<std::size_t>(units), 0);
    std::size_t total = 0;
    for (int u = slice; u < units; u += slices) {
        const std::size_t us = static_cast<std::size_t>(u);
        for (std::size_t ch = 0; ch < chunks; ++ch) load[us] += chunk_reach[ch][us].size();
        total += load[us];
    }
    const std::size_t share = std::max<std::size_t>(1, total / static_cast<std::size_t>(workers));
    std::vector<Task> tasks;
    std::vector<int> slabs(static_cast<std::size_t>(units), 1);
    std::vector<std::vector<Rows>> unit_rows(static_cast<std::size_t>(units));
    std::vector<std::vector<char>> unit_touched(static_cast<std::size_t>(units));  // per slab and panel
    std::unique_ptr<std::atomic<int>[]> remaining(new std::atomic<int>[static_cast<std::size_t>(units)]);
    for (int u = slice; u < units; u += slices) {
        const std::size_t us = static_cast<std::size_t>(u);
        const int p0 = panels * u / units, p1 = panels * (u + 1) / units;
        const int r0 = p0 * PANEL, r1 = std::max(r0, std::min(most, p1 * PANEL));
        int n = 1;
        if (workers > 2 && load[us] > share)
            n = static_cast<int>(std::min<std::size_t>({(load[us] + share - 1) / share, std::size_t{8},
                                                        static_cast<std::size_t>((r1 - r0) / 16)}));
        n = std::max(n, 1);
        slabs[us] = n;
        remaining[us] = n;
        if (n > 1) {
            unit_rows[us].resize(grids.size());
            for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                Rows& a = unit_rows[us][gi];
                const Grid& g = grids[gi];
                a.r1 = std::max(r0, std::min(g.count, p1 * PANEL));
                a.D.resize(static_cast<std::size_t>(a.r1 - r0) * g.W * K);
                a.whole.resize(static_cast<std::size_t>(a.r1 - r0) * g.W);
            }
            unit_touched[us].assign(grids.size() * static_cast<std::size_t>(n * (p1 - p0)), 0);
        }
        for (int k = 0; k < n; ++k)
            tasks.push_back({u, r0 + (r1 - r0) * k / n, r0 + (r1 - r0) * (k + 1) / n, k,
                             load[us] / static_cast<std::size_t>(n)});
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& x, const Task& y) { return x.load > y.load; });
    std::atomic<std::size_t> next{0};
    // K as a template argument: the dimension is then known to the compiler
    // in the loops over corners.
    auto work = [&]<int K>() {
        constexpr int dim = K - 2;            // d for the linear method, 0 for Gaussians
        std::vector<Rows> own(grids.size());  // a whole unit's rows
        std::vector<char> own_touched;        // per grid and panel: D in use
        std::vector<double> x(static_cast<std::size_t>(5 * W)), run, carried,
            mean(static_cast<std::size_t>(W));
        Corners q;
        double om[4];
        Poly<4> pm[4];
        // The unit's rows summed: the panels' polynomials (where a slab
        // used them), then the unit's whole shares so far, summed here and
        // stored at the end (neighbouring units' rows of `carry` share cache
        // lines).
        auto finish = [&](int u, const std::vector<Rows>& at_unit, const char* touched, std::size_t n) {
            const int p0 = panels * u / units, p1 = panels * (u + 1) / units;
            const int r0 = p0 * PANEL;
            const std::size_t np = static_cast<std::size_t>(p1 - p0);
            for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                Grid& g = grids[gi];
                const Rows& a = at_unit[gi];
                const std::size_t WC = static_cast<std::size_t>(g.W) * K;
                run.resize(WC);
                carried.assign(static_cast<std::size_t>(g.W), 0.0);
                double* cu = carried.data();
                for (int p = p0; p < p1; ++p) {
                    bool poly = false;  // used by any slab
                    const std::size_t pp = static_cast<std::size_t>(p - p0);
                    for (std::size_t k = 0; k < n; ++k) poly = poly || touched[(gi * n + k) * np + pp];
                    if (poly) std::fill(run.begin(), run.end(), 0.0);
                    for (int i = p * PANEL; i < std::min((p + 1) * PANEL, a.r1); ++i) {
                        double* r = g.part.data() + static_cast<std::size_t>(i) * g.W;
                        if (poly) {
                            const double* Di = a.D.data() + static_cast<std::size_t>(i - r0) * WC;
                            const double t = i - (p * PANEL + PANEL / 2) + g.offset;
                            for (int c = 0; c < g.W; ++c) {
                                double* ac = run.data() + c * K;
#pragma GCC unroll 5
                                for (int k = 0; k < K; ++k) ac[k] += Di[c * K + k];
                                double v = ac[K - 1];
#pragma GCC unroll 4
                                for (int k = K - 2; k >= 0; --k) v = v * t + ac[k];
                                r[c] += v;
                            }
                        }
                        const double* wh = a.whole.data() + static_cast<std::size_t>(i - r0) * g.W;
                        for (int c = 0; c < g.W; ++c) {
                            cu[c] += wh[c];
                            r[c] += cu[c];
                        }
                    }
                }
                std::copy(carried.begin(), carried.end(), g.carry.begin() + static_cast<std::ptrdiff_t>(u) * g.W);
            }
        };
        for (std::size_t ti = next++; ti < tasks.size(); ti = next++) {
            const Task& task = tasks[ti];
            const int u = task.u, w0 = task.w0, w1 = task.w1;
            const std::size_t us = static_cast<std::size_t>(u);
            const int n = slabs[us];
            const int p0 = panels * u / units, p1 = panels * (u + 1) / units, np = p1 - p0;
            const int r0 = p0 * PANEL;
            std::vector<Rows>& at_unit = n > 1 ? unit_rows[us] : own;
            char* touched;
            if (n > 1) {
                touched = unit_touched[us].data();
            } else {
                own_touched.assign(grids.size() * static_cast<std::size_t>(np), 0);
                touched = own_touched.data();
            }
            auto touched_at = [&](std::size_t gi, int p) -> char& {
                const std::size_t ns = static_cast<std::size_t>(n), slab = static_cast<std::size_t>(task.slab);
                return touched[(gi * ns + slab) * static_cast<std::size_t>(np) + static_cast<std::size_t>(p - p0)];
            };
            // This task's rows cleared: the part rows, the whole shares,
            // and (for a slab; a whole unit clears a panel's where it first
            // uses them) the polynomial coefficients.
            for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                Grid& g = grids[gi];
                Rows& a = at_unit[gi];
                if (n == 1) {
                    a.r1 = std::max(r0, std::min(g.count, p1 * PANEL));
                    a.D.resize(static_cast<std::size_t>(a.r1 - r0) * g.W * K);
                    a.whole.resize(static_cast<std::size_t>(a.r1 - r0) * g.W);
                }
                const int lo = std::min(w0, a.r1), hi = std::min(w1, a.r1);
                std::fill(g.part.begin() + static_cast<std::ptrdiff_t>(lo) * g.W,
                          g.part.begin() + static_cast<std::ptrdiff_t>(hi) * g.W, 0.0);
                std::fill(a.whole.begin() + static_cast<std::ptrdiff_t>(lo - r0) * g.W,
                          a.whole.begin() + static_cast<std::ptrdiff_t>(hi - r0) * g.W, 0.0);
                if (n > 1)
                    std::fill(a.D.begin() + static_cast<std::ptrdiff_t>(lo - r0) * g.W * K,
                              a.D.begin() + static_cast<std::ptrdiff_t>(hi - r0) * g.W * K, 0.0);
            }
            auto mine = [&](int i) { return i >= w0 && i < w1; };  // a row of this task
            // One row of a linear state: each column's corners summed,
            // then added to the row.
            auto direct = [&](Grid& g, const SimplexCut& cut, int i) {
                cut.weights(g.at(h, i), om);
                for (int v = 0; v <= dim; ++v) om[v] *= q.wt;
                double* r = g.part.data() + static_cast<std::size_t>(i) * g.W;
                auto corners = [&](int c) {
                    double t = om[0] * q.wv[0][c];
#pragma GCC unroll 4
                    for (int v = 1; v <= dim; ++v) t += om[v] * q.wv[v][c];
                    return t;
                };
                for (const auto& [to, from, n] : g.runs)
                    for (int c = 0; c < n; ++c) r[to + c] += corners(from + c);
            };
            // The unit's states in state order: its list of each chunk in turn.
            for (std::size_t ch = 0; ch < chunks; ++ch) {
                for (const std::uint32_t s : chunk_reach[ch][us]) {
                    // A state writes to the rows from..to of its range: none
                    // of them this task's, it is skipped.
                    bool rises = false, ends = false;
                    for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                        const auto [from, to] = grids[gi].range[s];
                        const int e1 = std::min(w1, at_unit[gi].r1);
                        rises = rises || (from < to && from < e1 && to > r0 && to >= w0);
                        ends = ends || (to >= w0 && to < e1);
                    }
                    if (!rises && !ends) continue;
                    const std::size_t j = s / N;
                    const int b = static_cast<int>(s % N);
                    state(j, b, q);  // the state's weight columns by corner, column 0 the total
                    // Whole from row `to` on: the mean of the corners' columns,
                    // summed once for both grids.
                    bool have_mean = false;
                    for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                        const Grid& g = grids[gi];
                        const int to = g.range[s][1];
                        if (!(to >= r0 && to < at_unit[gi].r1 && mine(to))) continue;
                        if (!have_mean) {
                            have_mean = true;
                            const double f = q.wt / (dim + 1);
                            mean[0] = q.wt;  // the total, whole
                            for (int c = 1; c < W; ++c) {
                                double t = q.wv[0][c];
#pragma GCC unroll 4
                                for (int v = 1; v <= dim; ++v) t += q.wv[v][c];
                                mean[static_cast<std::size_t>(c)] = f * t;
                            }
                        }
                        double* r = at_unit[gi].whole.data() + static_cast<std::size_t>(to - r0) * g.W;
                        for (const auto& [to, from, n] : g.runs)
                            for (int c = 0; c < n; ++c) r[to + c] += mean[static_cast<std::size_t>(from + c)];
                    }
                    if (!rises) continue;
                    if (!linear) {
                        const double e = zd.energy(static_cast<int>(j), b);
                        for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                            Grid& g = grids[gi];
                            const int a0 = std::max({g.range[s][0], r0, w0}),
                                      a1 = std::min({g.range[s][1], at_unit[gi].r1, w1});
                            for (int i = a0; i < a1; ++i) {
                                const double f = q.wt * below((g.at(h, i) - e) / width);
                                double* r = g.part.data() + static_cast<std::size_t>(i) * g.W;
                                const double* wv = q.wv[0];  // wv[0] = 1: the total
                                for (const auto& [to, from, n] : g.runs)
                                    for (int c = 0; c < n; ++c) r[to + c] += f * wv[from + c];
                            }
                        }
                        continue;
                    }
                    // The pieces of each grid's range in the unit: below e1,
                    // between e1 and e2, above.
                    int bounds[2][4];
                    for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                        const Grid& g = grids[gi];
                        const int a0 = std::max(g.range[s][0], r0), a1 = std::max(a0, std::min(g.range[s][1], at_unit[gi].r1));
                        int b1 = a1, b2 = a1;
                        if constexpr (dim >= 2) b1 = std::clamp(g.first_above(h, q.es[1]), a0, a1);
                        if constexpr (dim == 3) b2 = std::clamp(std::max(g.first_from(h, q.es[2]), b1), a0, a1);
                        bounds[gi][0] = a0, bounds[gi][1] = b1, bounds[gi][2] = b2, bounds[gi][3] = a1;
                    }
                    const SimplexCut cut(dim, q.es);
                    for (int piece = 0; piece < 3; ++piece) {
                        // The panels the piece touches on any grid, and of
                        // them those this task may write to.
                        int pl = panels, ph = -1;
                        for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                            const int sa = bounds[gi][piece], sb = bounds[gi][piece + 1];
                            if (sa < sb) pl = std::min(pl, sa / PANEL), ph = std::max(ph, (sb - 1) / PANEL);
                        }
                        pl = std::max(pl, w0 / PANEL), ph = std::min(ph, (w1 - 1) / PANEL);
                        for (int p = pl; p <= ph; ++p) {
                            bool have_x = false;
                            for (std::size_t gi = 0; gi < grids.size(); ++gi) {
                                Grid& g = grids[gi];
                                Rows& a = at_unit[gi];
                                const int pa = std::max(bounds[gi][piece], p * PANEL),
                                          pb = std::min(bounds[gi][piece + 1], (p + 1) * PANEL);
                                if (pa >= pb) continue;
                                if (pb - pa < DIRECT) {
                                    for (int i = std::max(pa, w0); i < std::min(pb, w1); ++i) direct(g, cut, i);
                                    continue;
                                }
                                const int pe = std::min((p + 1) * PANEL, a.r1);  // the panel's end on this grid
                                const bool add_here = mine(pa), sub_here = pb < pe && mine(pb);
                                if (!add_here && !sub_here) continue;
                                if (!have_x) {  // the piece's coefficients on this panel, per column
                                    have_x = true;
                                    Poly<1> E;
                                    E.c[0] = grids[0].at(h, p * PANEL + PANEL / 2);
                                    E.c[1] = h;
                                    piece_weights(cut, piece, E, pm);
                                    for (int v = 0; v <= dim; ++v) pm[v] = pm[v] * q.wt;
                                    piece_columns<dim>(pm, q.wv, W, x.data());
                                }
                                const std::size_t WC = static_cast<std::size_t>(g.W) * K;
                                char& used = touched_at(gi, p);
                                if (!used) {
                                    used = 1;
                                    if (n == 1)
                                        std::fill(a.D.begin() + static_cast<std::ptrdiff_t>((p * PANEL - r0) * WC),
                                                  a.D.begin() + static_cast<std::ptrdiff_t>((pe - r0) * WC), 0.0);
                                }
                                double* add = add_here ? a.D.data() + static_cast<std::size_t>(pa - r0) * WC : nullptr;
                                double* sub = sub_here ? a.D.data() + static_cast<std::size_t>(pb - r0) * WC : nullptr;
                                for (const auto& [to, from, n] : g.runs) {
                                    const double* xc = x.data() + static_cast<std::size_t>(from) * K;
                                    if (add) {
                                        double* ad = add + static_cast<std::size_t>(to) * K;
                                        for (int k = 0; k < n * K; ++k) ad[k] += xc[k];
                                    }
                                    if (sub) {
                                        double* sb = sub + static_cast<std::size_t>(to) * K;
                                        for (int k = 0; k < n * K; ++k) sb[k] -= xc[k];
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // The unit's last task sums its rows.
            if (n == 1) finish(u, own, own_touched.data(), 1);
            else if (remaining[us].fetch_sub(1, std::memory_order_acq_rel) == 1)
                finish(u, unit_rows[us], unit_touched[us].data(), static_cast<std::size_t>(n));
        }
    };
    on_threads(std::min(workers, std::max(static_cast<int>(tasks.size()), 1)), [&] {
        if (K == 2) work.template operator()<2>();
        else if (K == 3) work.template operator()<3>();
        else if (K == 4) work.template operator()<4>();
        else work.template operator()<5>();
    });
    for (Grid& g : grids)
        for (int u = 0; u < units; ++u)  // the other processes' units
            if (u % slices != slice)
                std::fill(g.part.begin() + static_cast<std::ptrdiff_t>(std::min(g.count, panels * u / units * PANEL)) * g.W,
                          g.part.begin() + static_cast<std::ptrdiff_t>(std::min(g.count, panels * (u + 1) / units * PANEL)) * g.W,
                          0.0);
    if (combine) {
        std::vector<double> all;
        for (const Grid& g : grids) {
            all.insert(all.end(), g.part.begin(), g.part.end());
            all.insert(all.end(), g.carry.begin(), g.carry.end());
        }
        combine(all);
        auto from = all.begin();
        for (Grid& g : grids) {
            std::copy(from, from + static_cast<std::ptrdiff_t>(g.part.size()), g.part.begin());
            from += static_cast<std::ptrdiff_t>(g.part.size());
            std::copy(from, from + static_cast<std::ptrdiff_t>(g.carry.size()), g.carry.begin());
            from += static_cast<std::ptrdiff_t>(g.carry.size());
        }
    }

    const double scale = 2.0 / cells_or_points();
    for (Grid& g : grids) {
        std::vector<double> before(static_cast<std::size_t>(g.W), 0.0);  // whole shares of the units below
        for (int u = 0; u < units; ++u) {
            const int r0 = std::min(g.count, panels * u / units * PANEL), r1 = std::min(g.count, panels * (u + 1) / units * PANEL);
            for (int i = r0; i < r1; ++i)
                for (int c = 0; c < g.W; ++c) {
                    double& v = g.part[static_cast<std::size_t>(i) * g.W + c];
                    v = (v + before[static_cast<std::size_t>(c)]) * scale;
                }
            for (int c = 0; c < g.W; ++c) before[static_cast<std::size_t>(c)] += g.carry[static_cast<std::size_t>(u) * g.W + c];
        }
    }
    return {std::move(grids[0].part), grids.size() > 1 ? std::move(grids[1].part) : Table()};
}

double density_at(const Integrator& in, double E, double h) {
    return (in.electrons(E + h / 2) - in.electrons(E - h / 2)) / h;
}

Fermi fermi_level(const Integrator& in, double electrons, double min_gap) {
    const ZoneData& z = *in.z;
    const int N = z.N;
    if (!(electrons >= 0) || electrons > 2.0 * N + 1e-9)
        throw ToolError("the electron count " + std::to_string(electrons) + " does not fit in " + std::to_string(N) +
                        " bands (two electrons each)");
    Fermi f;
    const int K = static_cast<int>(z.mesh->k.size());
    double lo = z.energy(0, 0), hi = lo;
    for (int k = 0; k < K; ++k)
        for (int b = 0; b < N; ++b) lo = std::min(lo, z.energy(k, b)), hi = std::max(hi, z.energy(k, b));
    const double half = electrons / 2;
    const int n = static_cast<int>(std::lround(half));
    if (std::abs(half - n) < 1e-9 && n >= 1 && n < N) {
        f.vbm_point = 0;
        f.cbm_point = 0;
        for (int k = 0; k < K; ++k) {
            if (z.energy(k, n - 1) > z.energy(f.vbm_point, n - 1)) f.vbm_point = k;
            if (z.energy(k, n) < z.energy(f.cbm_point, n)) f.cbm_point = k;
        }
        f.vbm = z.energy(f.vbm_point, n - 1);
        f.cbm = z.energy(f.cbm_point, n);
        if (f.cbm - f.vbm > min_gap) {
            f.gap = true;
            f.level = 0.5 * (f.vbm + f.cbm);
            return f;
        }
    }
    if (in.method == Method::gauss) lo -= GAUSS_REACH * in.width, hi += GAUSS_REACH * in.width;
    if (electrons <= 0) {
        f.level = lo;
        return f;
    }
    if (electrons >= 2.0 * N) {
        f.level = hi;
        return f;
    }
    // The integrated density of states rises monotonically from 0 at lo to
    // 2N at hi, a cubic spline in between: false position with the Illinois
    // halving (a handful of sums over the states instead of some forty
    // bisections), bisecting whenever two steps have not halved the bracket.
    double flo = -electrons, fhi = 2.0 * N - electrons;
    double mark = hi - lo;  // the bracket two steps back
    int side = 0;
    for (int it = 0; it < 200 && hi - lo > 1e-12 * std::max(1.0, std::abs(hi)); ++it) {
        bool bisect = false;
        if (it % 2 == 0) {
            bisect = it > 0 && hi - lo > 0.5 * mark;
            mark = hi - lo;
        }
        double x = bisect ? 0.5 * (lo + hi) : (lo * fhi - hi * flo) / (fhi - flo);
        if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
        const double fx = in.electrons(x) - electrons;
        if (fx == 0) {
            lo = hi = x;
            break;
        }
        if (fx < 0) {
            lo = x, flo = fx;
            if (side < 0) fhi *= 0.5;
            side = -1;
        } else {
            hi = x, fhi = fx;
            if (side > 0) flo *= 0.5;
            side = 1;
        }
    }
    f.level = 0.5 * (lo + hi);
    return f;
}

}  // namespace kreno::tools
