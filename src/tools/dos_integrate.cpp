// Zone integrals: linear interpolation over simplices of the mesh (or
// Gaussians at its points), the Fermi level and the gap.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <system_error>
#include <thread>

#include "tools/dos.h"
#include "tools/error.h"

namespace kreno::tools {

namespace {

// Sorted energies of band b on the corners of a simplex, with the order.
int gather(const ZoneData& z, const std::array<int, 4>& cell, int d, int b, double* es, int* order) {
    for (int v = 0; v <= d; ++v) order[v] = v;
    double raw[4];
    for (int v = 0; v <= d; ++v) raw[v] = z.energy(cell[static_cast<std::size_t>(v)], b);
    std::sort(order, order + d + 1, [&](int x, int y) { return raw[x] < raw[y] || (raw[x] == raw[y] && x < y); });
    for (int v = 0; v <= d; ++v) es[v] = raw[order[v]];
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

void SimplexCut::weights(double E, double* omega) const {
    for (int v = 0; v <= d; ++v) omega[v] = 0;
    if (!(E > e[0])) return;
    if (E >= e[d]) {
        for (int v = 0; v <= d; ++v) omega[v] = 1.0 / (d + 1);
        return;
    }
    if (d == 1) {
        const double x = (E - e[0]) * inv[0][1];
        omega[0] = x * (2 - x) / 2;
        omega[1] = x * x / 2;
        return;
    }
    if (d == 2) {
        if (E <= e[1]) {  // a corner triangle at vertex 0
            const double f1 = (E - e[0]) * inv[0][1], f2 = (E - e[0]) * inv[0][2];
            const double c = f1 * f2;
            omega[0] = c * (3 - f1 - f2) / 3;
            omega[1] = c * f1 / 3;
            omega[2] = c * f2 / 3;
        } else {  // everything but a corner triangle at vertex 2
            const double g0 = (e[2] - E) * inv[0][2], g1 = (e[2] - E) * inv[1][2];
            const double c = g0 * g1;
            omega[0] = 1.0 / 3 - c * g0 / 3;
            omega[1] = 1.0 / 3 - c * g1 / 3;
            omega[2] = 1.0 / 3 - c * (3 - g0 - g1) / 3;
        }
        return;
    }
    if (E <= e[1]) {  // a corner tetrahedron at vertex 0
        const double f1 = (E - e[0]) * inv[0][1], f2 = (E - e[0]) * inv[0][2], f3 = (E - e[0]) * inv[0][3];
        const double c = f1 * f2 * f3 / 4;
        omega[0] = c * (4 - f1 - f2 - f3);
        omega[1] = c * f1;
        omega[2] = c * f2;
        omega[3] = c * f3;
    } else if (E >= e[2]) {  // everything but a corner tetrahedron at vertex 3
        const double g0 = (e[3] - E) * inv[0][3], g1 = (e[3] - E) * inv[1][3], g2 = (e[3] - E) * inv[2][3];
        const double c = g0 * g1 * g2 / 4;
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
        const double f2 = (E - e[0]) * inv[0][2], f3 = (E - e[0]) * inv[0][3];
        const double g2 = (E - e[1]) * inv[1][2], g3 = (E - e[1]) * inv[1][3];
        const double v1 = f2 * f3 / 4, v2 = f3 * g2 * (1 - f2) / 4, v3 = g2 * g3 * (1 - f3) / 4;
        omega[0] = v1 * (3 - f2 - f3) + v2 * (2 - f2 - f3) + v3 * (1 - f3);
        omega[1] = v1 + v2 * (2 - g2) + v3 * (3 - g2 - g3);
        omega[2] = v1 * f2 + v2 * (f2 + g2) + v3 * g2;
        omega[3] = v1 * f3 + v2 * f3 + v3 * (f3 + g3);
    }
}

void simplex_weights(int d, const double* es, double E, double* omega) { SimplexCut(d, es).weights(E, omega); }

std::vector<std::array<int, 4>> simplices(const Mesh& mesh, const std::array<std::array<double, 3>, 3>& b) {
    std::vector<int> axes;
    for (int i = 0; i < 3; ++i)
        if (mesh.n[static_cast<std::size_t>(i)] > 1) axes.push_back(i);
    const int d = static_cast<int>(axes.size());
    std::vector<std::array<int, 4>> out;
    if (d == 0) return out;
    // Cartesian step along a mesh axis, for the choice of diagonal.
    auto step = [&](int axis) {
        std::array<double, 3> v{};
        for (int r = 0; r < 3; ++r) v[static_cast<std::size_t>(r)] = 2.0 / mesh.n[static_cast<std::size_t>(axis)] * b[static_cast<std::size_t>(r)][static_cast<std::size_t>(axis)];
        return v;
    };
    auto length = [&](const std::array<int, 3>& signs) {
        std::array<double, 3> v{};
        for (int a = 0; a < d; ++a) {
            const auto s = step(axes[static_cast<std::size_t>(a)]);
            for (int r = 0; r < 3; ++r) v[static_cast<std::size_t>(r)] += signs[static_cast<std::size_t>(a)] * s[static_cast<std::size_t>(r)];
        }
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    // The corner the shortest diagonal starts from: bit a set means the
    // diagonal runs backwards along axis a.
    int start = 0;
    double best = -1;
    for (int s = 0; s < (1 << (d - 1)); ++s) {
        std::array<int, 3> signs{1, 1, 1};
        for (int a = 0; a < d; ++a)
            if (s >> a & 1) signs[static_cast<std::size_t>(a)] = -1;
        const double l = length(signs);
        if (best < 0 || l < best - 1e-12 * best) best = l, start = s;
    }
    std::vector<std::array<int, 3>> paths;  // orders in which the axes are stepped
    std::array<int, 3> perm{0, 1, 2};
    do {
        bool ok = true;
        for (int a = d; a < 3; ++a) ok = ok && perm[static_cast<std::size_t>(a)] == a;
        if (ok) paths.push_back(perm);
    } while (std::next_permutation(perm.begin(), perm.end()));
    const auto& n = mesh.n;
    for (int l = 0; l < mesh.points(); ++l) {
        const std::array<int, 3> j0 = {l % n[0], (l / n[0]) % n[1], l / (n[0] * n[1])};
        auto point = [&](int bits) {  // corner of the cell: bit a steps along axes[a]
            std::array<int, 3> j = j0;
            for (int a = 0; a < d; ++a)
                if (bits >> a & 1) {
                    const int ax = axes[static_cast<std::size_t>(a)];
                    j[static_cast<std::size_t>(ax)] = (j[static_cast<std::size_t>(ax)] + 1) % n[static_cast<std::size_t>(ax)];
                }
            return mesh.irreducible[static_cast<std::size_t>(j[0] + n[0] * (j[1] + n[1] * j[2]))];
        };
        for (const auto& p : paths) {
            std::array<int, 4> s{-1, -1, -1, -1};
            int bits = start;
            s[0] = point(bits);
            for (int a = 0; a < d; ++a) {
                bits ^= 1 << p[static_cast<std::size_t>(a)];
                s[static_cast<std::size_t>(a + 1)] = point(bits);
            }
            out.push_back(s);
        }
    }
    return out;
}

double Integrator::states_below(double E, bool energy) const {
    const ZoneData& zd = *z;
    double sum = 0;
    if (method == Method::linear) {
        const int d = zd.mesh->dimension();
        double es[4], om[4];
        int order[4];
        for (const auto& cell : cells)
            for (int b = 0; b < zd.N; ++b) {
                gather(zd, cell, d, b, es, order);
                if (!(E > es[0])) continue;
                if (E >= es[d] && !energy) {
                    sum += 1;
                    continue;
                }
                simplex_weights(d, es, E, om);
                for (int v = 0; v <= d; ++v) sum += om[v] * (energy ? es[v] : 1.0);
            }
        return 2 * sum / static_cast<double>(cells.size());
    }
    for (std::size_t k = 0; k < zd.mesh->k.size(); ++k)
        for (int b = 0; b < zd.N; ++b) {
            const double e = zd.energy(static_cast<int>(k), b), x = (E - e) / width;
            // The integrals below E of a normalised Gaussian at e, and of the
            // energy weighted by it.
            sum += zd.mesh->weight[k] *
                   (energy ? e * below(x) - width * INV_SQRT_2PI * std::exp(-0.5 * x * x) : below(x));
        }
    return 2 * sum / zd.mesh->points();
}

std::vector<double> Integrator::integrate(double E) const {
    std::vector<int> all(static_cast<std::size_t>(z->C));
    std::iota(all.begin(), all.end(), 0);
    std::vector<double> row = integrated_on(E, 1.0, 1, all);
    return std::vector<double>(row.begin() + 1, row.end());
}

std::vector<double> Integrator::integrated_on(double e0, double h, int count, const std::vector<int>& sel) const {
    const ZoneData& zd = *z;
    const int C = zd.C, W = static_cast<int>(sel.size()) + 1;
    const std::size_t rows = static_cast<std::size_t>(count);
    const bool linear = method == Method::linear;
    const int d = linear ? zd.mesh->dimension() : 0;
    auto at = [&](int i) { return e0 + i * h; };
    auto first_above = [&](double lo) {
        int i = std::max(0, static_cast<int>(std::floor((lo - e0) / h)) - 1);
        while (i < count && !(at(i) > lo)) ++i;
        return i;
    };
    auto first_from = [&](int i, double hi) {
        while (i < count && at(i) < hi) ++i;
        return i;
    };
    // One state's share: a band on a simplex, or a band at a point (gauss).
    // Its corners' weight columns and energy range are set by `state`.
    struct Corners {
        double es[4];
        const double* wv[4];
        double wt = 1;
    };
    auto state = [&](std::size_t j, int b, Corners& k) {
        if (linear) {
            int order[4];
            gather(zd, cells[j], d, b, k.es, order);
            for (int v = 0; v <= d; ++v)
                k.wv[v] = zd.w.data() + (static_cast<std::size_t>(cells[j][static_cast<std::size_t>(order[v])]) * zd.N + b) * C;
        } else {
            const double e = zd.energy(static_cast<int>(j), b);
            k.es[0] = e - GAUSS_REACH * width;
            k.es[1] = e + GAUSS_REACH * width;
            k.wv[0] = zd.w.data() + (j * zd.N + static_cast<std::size_t>(b)) * C;
            k.wt = zd.mesh->weight[j];
        }
    };
    const int top = linear ? d : 1;
    const std::size_t states = (linear ? cells.size() : zd.mesh->k.size()) * static_cast<std::size_t>(zd.N);

    // Whole shares, in state order, start at the first energy past a
    // state's top; the rising parts are computed block by block of energies,
    // each block summing its states in state order, so that the sums do not
    // depend on how many threads share the blocks.
    constexpr int BLOCK = 64;
    const int blocks = (count + BLOCK - 1) / BLOCK;
    std::vector<std::vector<std::array<int, 4>>> rising(static_cast<std::size_t>(blocks));  // state, band, from, to
    std::vector<double> whole(rows * W, 0.0), part(rows * W, 0.0);
    Corners k;
    for (std::size_t s = 0; s < states; ++s) {
        const std::size_t j = s / zd.N;
        const int b = static_cast<int>(s % zd.N);
        state(j, b, k);
        const int from = first_above(k.es[0]), to = first_from(from, k.es[top]);
        if (to < count) {
            double* r = whole.data() + static_cast<std::size_t>(to) * W;
            r[0] += k.wt;
            for (int v = 0; v <= (linear ? d : 0); ++v)
                for (int c = 1; c < W; ++c) r[c] += k.wt * k.wv[v][sel[static_cast<std::size_t>(c - 1)]] / (linear ? d + 1 : 1);
        }
        for (int bl = from / BLOCK; from < to && bl <= (to - 1) / BLOCK; ++bl)
            rising[static_cast<std::size_t>(bl)].push_back({static_cast<int>(j), b, std::max(from, bl * BLOCK),
                                                            std::min(to, (bl + 1) * BLOCK)});
    }
    std::atomic<int> next{0};
    auto work = [&] {
        Corners q;
        double om[4];
        for (int bl = slice + slices * next++; bl < blocks; bl = slice + slices * next++)
            for (const auto& [j, b, from, to] : rising[static_cast<std::size_t>(bl)]) {
                state(static_cast<std::size_t>(j), b, q);
                if (linear) {
                    const SimplexCut cut(d, q.es);
                    for (int i = from; i < to; ++i) {
                        cut.weights(at(i), om);
                        double* r = part.data() + static_cast<std::size_t>(i) * W;
                        for (int v = 0; v <= d; ++v) {
                            r[0] += om[v];
                            for (int c = 1; c < W; ++c) r[c] += om[v] * q.wv[v][sel[static_cast<std::size_t>(c - 1)]];
                        }
                    }
                } else {
                    const double e = zd.energy(j, b);
                    for (int i = from; i < to; ++i) {
                        const double f = q.wt * below((at(i) - e) / width);
                        double* r = part.data() + static_cast<std::size_t>(i) * W;
                        r[0] += f;
                        for (int c = 1; c < W; ++c) r[c] += f * q.wv[0][sel[static_cast<std::size_t>(c - 1)]];
                    }
                }
            }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, blocks); ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : pool) t.join();
    if (combine) combine(part);

    const double scale = 2.0 / (linear ? static_cast<double>(cells.size()) : static_cast<double>(zd.mesh->points()));
    for (int c = 0; c < W; ++c) {
        double run = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            run += whole[i * W + c];
            part[i * W + c] = (part[i * W + c] + run) * scale;
        }
    }
    return part;
}

Fermi fermi_level(const Integrator& in, double electrons) {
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
        if (f.cbm > f.vbm) {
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
    // 2N at hi: bisection to the resolution of doubles.
    for (int it = 0; it < 200 && hi - lo > 1e-12 * std::max(1.0, std::abs(hi)); ++it) {
        const double mid = 0.5 * (lo + hi);
        (in.electrons(mid) < electrons ? lo : hi) = mid;
    }
    f.level = 0.5 * (lo + hi);
    return f;
}

}  // namespace kreno::tools
