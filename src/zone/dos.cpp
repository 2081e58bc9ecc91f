#include "zone/dos.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "bands/calc.h"
#include "bands/kernels.h"
#include "bands/solut.h"
#include "common/error.h"
#include "common/workers.h"
#include "crystal/kpath.h"
#include "geometry/calcsh.h"
#include "geometry/lattice.h"
#include "integrals/overlap.h"
#include "model/cpus.h"
#include "recordio/record.h"

namespace kreno::tools {

namespace {

// A mesh component as the deck's "(3F10.0)" reader gives it from the card
// kreno-kpath would write: the same point gives the program's bits.
float card_value(double v) {
    const std::string card = kpoint_card(PathPoint{{v, 0, 0}, ""});
    return recordio::read_real(std::string_view(card).substr(0, 10), 0);
}

using V3 = std::array<double, 3>;

// Fractional position of atom i in unit u, as the unit cards place it.
V3 image(const Model& m, int i, int u) {
    const auto& U = m.trans.UNT;
    const double x = m.atom.X(i), y = m.atom.Y(i), z = m.atom.Z(i);
    return {U(1, u) * x + U(2, u) * y + U(3, u) * z + U(10, u), U(4, u) * x + U(5, u) * y + U(6, u) * z + U(11, u),
            U(7, u) * x + U(8, u) * y + U(9, u) * z + U(12, u)};
}

double distance(const Model& m, const V3& f1, const V3& f2) {
    const auto& T = m.trans.TRM;
    const double d1 = f2[0] - f1[0], d2 = f2[1] - f1[1], d3 = f2[2] - f1[2];
    const double x = T(1) * d1 + T(2) * d2 + T(3) * d3, y = T(4) * d2 + T(5) * d3, z = T(6) * d3;
    return std::sqrt(x * x + y * y + z * z);
}

bool same_place(const V3& a, const V3& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 1e-4) return false;
    return true;
}

V3 home(const Model& m, int i) { return {m.atom.X(i), m.atom.Y(i), m.atom.Z(i)}; }

// First and last basis function of every atom (functions of an atom are
// contiguous); an atom without functions has last < first.
void atom_ranges(const Model& m, std::vector<int>& first, std::vector<int>& last) {
    const int NAT = m.atom.NAT;
    first.assign(static_cast<std::size_t>(NAT) + 1, 1);
    last.assign(static_cast<std::size_t>(NAT) + 1, 0);
    for (int a = 1; a <= NAT; ++a) {
        first[static_cast<std::size_t>(a)] = a == 1 ? 1 : last[static_cast<std::size_t>(a - 1)] + 1;
        last[static_cast<std::size_t>(a)] = first[static_cast<std::size_t>(a)] - 1;
    }
    for (int i = 1; i <= m.symorb.NORB; ++i) {
        const int a = m.symorb.IAT(i);
        if (last[static_cast<std::size_t>(a)] < first[static_cast<std::size_t>(a)]) first[static_cast<std::size_t>(a)] = i;
        last[static_cast<std::size_t>(a)] = i;
    }
}

}  // namespace

std::string real_space(Model& m, int job) {
    m.inout.LCOD = 0;
    m.inout.LOUT = 0;
    integrals::makedn(m.kkik, 3, 6);
    std::string notice;
    try {
        const std::vector<geometry::Reach> missing = geometry::complete_lattice(m);
        if (m.trans.LSUM == 0 && !missing.empty()) notice = geometry::missing_notice(missing, job);
    } catch (const recordio::IoError& e) {
        throw ToolError(e.what());
    }
    geometry::calcsh(m, m.trans.NUNIT);
    return notice;
}

Mesh make_mesh(std::array<int, 3> n, bool shift) {
    for (int i = 0; i < 3; ++i)
        if (n[i] < 1) throw ToolError("--mesh: every dimension must be 1 or more");
    Mesh mesh;
    mesh.n = n;
    mesh.shift = shift;
    const int total = mesh.points();
    mesh.irreducible.assign(static_cast<std::size_t>(total), -1);
    // The components an axis takes, num / n_i for num in -n_i .. n_i, read
    // once each from their cards.
    std::array<std::vector<float>, 3> value;
    for (int i = 0; i < 3; ++i)
        for (int num = -n[i]; num <= n[i]; ++num) value[i].push_back(card_value(static_cast<double>(num) / n[i]));
    for (int l = 0; l < total; ++l) {
        const std::array<int, 3> j = {l % n[0], (l / n[0]) % n[1], l / (n[0] * n[1])};
        std::array<int, 3> jp{};
        std::array<float, 3> k{};
        for (int i = 0; i < 3; ++i) {
            const bool half = shift && n[i] > 1;
            jp[i] = half ? n[i] - 1 - j[i] : (n[i] - j[i]) % n[i];
            int num = 2 * j[i] + (half ? 1 : 0);  // k_i = num / n_i, folded into (-1, 1]
            if (num > n[i]) num -= 2 * n[i];
            k[i] = value[i][static_cast<std::size_t>(num + n[i])];
        }
        const int partner = jp[0] + n[0] * (jp[1] + n[1] * jp[2]);
        if (partner < l) {
            const int r = mesh.irreducible[static_cast<std::size_t>(partner)];
            mesh.irreducible[static_cast<std::size_t>(l)] = r;
            mesh.weight[static_cast<std::size_t>(r)] += 1;
        } else {
            mesh.irreducible[static_cast<std::size_t>(l)] = static_cast<int>(mesh.k.size());
            mesh.k.push_back(k);
            mesh.weight.push_back(1);
        }
    }
    return mesh;
}

Bond find_bond(const Model& m, int a, int b, std::array<int, 3> t) {
    const int NAT = m.atom.NAT;
    const std::string name = std::to_string(a) + "-" + std::to_string(b) + "@" + std::to_string(t[0]) + "," +
                             std::to_string(t[1]) + "," + std::to_string(t[2]);
    if (a < 1 || a > NAT || b < 1 || b > NAT)
        throw ToolError("--coop " + name + ": the job has atoms 1 to " + std::to_string(NAT));
    if (a == b && t == std::array<int, 3>{0, 0, 0})
        throw ToolError("--coop " + name + ": an atom with itself is no bond");
    const V3 xa = home(m, a), xb = home(m, b);
    const V3 target = {xb[0] + t[0], xb[1] + t[1], xb[2] + t[2]};
    Bond bond;
    bond.a = a;
    bond.b = b;
    bond.t = t;
    bond.distance = distance(m, xa, target);
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        if (same_place(image(m, b, u), target)) {
            bond.p = u == 1 ? std::min(a, b) : a;
            bond.q = u == 1 ? std::max(a, b) : b;
            bond.u = u;
            return bond;
        }
    const V3 back = {xa[0] - t[0], xa[1] - t[1], xa[2] - t[2]};
    for (int u = 2; u <= m.trans.NUNIT; ++u)
        if (same_place(image(m, a, u), back)) {
            bond.p = b;
            bond.q = a;
            bond.u = u;
            return bond;
        }
    throw ToolError("--coop " + name + ": no unit of the job places atom " + std::to_string(b) +
                    " at that translation (nor atom " + std::to_string(a) +
                    " at the opposite one), so the model has no such pair");
}

std::vector<Bond> bonds_within(const Model& m, double r) {
    std::vector<Bond> out;
    const int NAT = m.atom.NAT;
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        for (int p = 1; p <= NAT; ++p)
            for (int q = u == 1 ? p + 1 : 1; q <= NAT; ++q) {
                const V3 xq = image(m, q, u);
                const double d = distance(m, home(m, p), xq);
                if (!(d < r)) continue;
                Bond bond;
                bond.p = bond.a = p;
                bond.q = bond.b = q;
                bond.u = u;
                const V3 xh = home(m, q);
                for (int i = 0; i < 3; ++i) bond.t[i] = static_cast<int>(std::lround(xq[i] - xh[i]));
                bond.distance = d;
                out.push_back(bond);
            }
    return out;
}

void layout(const Model& m, Columns& c) {
    c.shells.clear();
    c.atoms = m.atom.NAT;
    if (!c.projections) return;
    for (int a = 1; a <= m.atom.NAT; ++a)
        for (int l = 0; l <= 2; ++l) {
            bool has = false;
            for (int i = 1; i <= m.symorb.NORB; ++i)
                if (m.symorb.IAT(i) == a && m.symorb.LQN(i) == l) has = true;
            if (has) c.shells.push_back({a, l});
        }
}

namespace {

// Mulliken weights of every band of the point held in `on` (after solut;
// on.HK is free work space): gross per shell column, net per atom, and the
// bonds' overlap populations, each divided by the band's c^H S c.
void point_weights(const Model& m, On& on, int N, const bands::Phases& ph, const Columns& cols,
                   const std::vector<int>& shell_of, const std::vector<int>& first, const std::vector<int>& last,
                   double* w) {
    const int C = cols.count();
    const auto& SMAT = m.snf.SMAT;
    bands::kernels::times(on.SK.data(), on.CMO.data(), on.HK.data(), MXDIM, N, 0, N, bands::kernels::best_isa());
    auto re = [&](int i, int j, int b) {  // Re(conj(c_i) c_j)
        const cplx& ci = on.CMO(i, b);
        const cplx& cj = on.CMO(j, b);
        return ci.real() * cj.real() + ci.imag() * cj.imag();
    };
    std::vector<double> gross(static_cast<std::size_t>(N));
    for (int b = 1; b <= N; ++b) {
        double* wb = w + static_cast<std::size_t>(b - 1) * C;
        for (int c = 0; c < C; ++c) wb[c] = 0;
        double norm = 0;
        for (int i = 1; i <= N; ++i) {
            const cplx& ci = on.CMO(i, b);
            const cplx& sc = on.HK(i, b);
            gross[static_cast<std::size_t>(i - 1)] = ci.real() * sc.real() + ci.imag() * sc.imag();
            norm += gross[static_cast<std::size_t>(i - 1)];
        }
        if (cols.projections) {
            for (int i = 1; i <= N; ++i) wb[shell_of[static_cast<std::size_t>(i)]] += gross[static_cast<std::size_t>(i - 1)];
            for (int a = 1; a <= cols.atoms; ++a) {
                double net = 0;
                for (int i = first[static_cast<std::size_t>(a)]; i <= last[static_cast<std::size_t>(a)]; ++i)
                    for (int j = first[static_cast<std::size_t>(a)]; j <= last[static_cast<std::size_t>(a)]; ++j)
                        net += re(i, j, b) * SMAT(i, j, 1);
                wb[cols.net_column(a)] = net;
            }
        }
        for (std::size_t k = 0; k < cols.bonds.size(); ++k) {
            const Bond& bd = cols.bonds[k];
            const std::size_t p = static_cast<std::size_t>(bd.p), q = static_cast<std::size_t>(bd.q);
            double op = 0;
            if (bd.u == 1) {
                for (int i = first[p]; i <= last[p]; ++i)
                    for (int j = first[q]; j <= last[q]; ++j)
                        op += re(i, j, b) * (static_cast<double>(SMAT(i, j, 1)) + SMAT(j, i, 1));
            } else {
                cplx sum = 0;
                for (int i = first[p]; i <= last[p]; ++i)
                    for (int j = first[q]; j <= last[q]; ++j)
                        sum += std::conj(on.CMO(i, b)) * on.CMO(j, b) * static_cast<double>(SMAT(i, j, bd.u));
                const cplx z(ph.COSP(bd.u), ph.SINP(bd.u));
                op = 2 * (z * sum).real();
            }
            wb[cols.bond_column(k)] = op;
        }
        for (int c = 0; c < C; ++c) wb[c] /= norm;
    }
}

struct FreeOn {
    void operator()(On* p) const { std::free(p); }
};
static_assert(std::is_aggregate_v<On> && std::is_trivially_destructible_v<On>);

}  // namespace

void compute_points(const Model& m, const Mesh& mesh, std::span<const int> points, const Columns& cols,
                    int threads, double* e, double* w, std::string* message) {
    const int N = m.symorb.NORB;
    const int C = cols.count();
    const int count = static_cast<int>(points.size());
    if (threads <= 0) threads = available_cpus();
    threads = std::max(1, std::min(threads, count));

    std::vector<int> shell_of(static_cast<std::size_t>(N) + 1, 0), first, last;
    atom_ranges(m, first, last);
    for (int i = 1; i <= N; ++i)
        for (std::size_t s = 0; s < cols.shells.size(); ++s)
            if (cols.shells[s][0] == m.symorb.IAT(i) && cols.shells[s][1] == m.symorb.LQN(i))
                shell_of[static_cast<std::size_t>(i)] = static_cast<int>(s);

    // Each point is one slot: the first failure by slot is the one reported,
    // whichever worker met it first.
    std::atomic<int> next{0};
    std::mutex failed_lock;                // guards failed_message
    std::atomic<int> first_failed{count};  // the first failed slot; count: none
    std::string failed_message;
    auto work = [&] {
        // The work record, about 4 MB, from calloc: On is an aggregate of
        // arrays whose zero state is all bits zero, which calloc's pages
        // hold before they are touched, and a crystal of few orbitals
        // touches a few hundred kilobytes of it (each page first touched
        // costs microseconds on a virtual machine).
        const std::unique_ptr<On, FreeOn> on(static_cast<On*>(std::calloc(1, sizeof(On))));
        if (!on) throw std::bad_alloc();
        recordio::Units io;
        io.capture(6);
        const bands::kernels::Exec exec{bands::kernels::best_isa(), 1};
        for (int s = next++; s < count; s = next++) {
            if (first_failed.load(std::memory_order_relaxed) < s) return;
            const std::array<float, 3>& k = mesh.k[static_cast<std::size_t>(points[static_cast<std::size_t>(s)])];
            Inout at;
            at.XK = k[0];
            at.YK = k[1];
            at.ZK = k[2];
            const bands::Phases ph = bands::phases(at, m.trans);
            bands::bloch_sums(m.snf, N, m.trans.NUNIT, ph, *on);
            try {
                bands::solut(*on, N, io, exec);
            } catch (const StopRun&) {
                std::lock_guard<std::mutex> g(failed_lock);
                if (s < first_failed.load()) {
                    first_failed.store(s);
                    char where[96];
                    std::snprintf(where, sizeof where, " k = (%g, %g, %g)", static_cast<double>(k[0]),
                                  static_cast<double>(k[1]), static_cast<double>(k[2]));
                    failed_message = where + io.captured(6);
                }
                return;
            }
            for (int b = 1; b <= N; ++b) e[static_cast<std::size_t>(s) * N + b - 1] = RY_TO_EV * on->EIGVL(b);
            if (C > 0)
                point_weights(m, *on, N, ph, cols, shell_of, first, last,
                              w + static_cast<std::size_t>(s) * N * C);
        }
    };
    on_threads(threads, work);
    if (first_failed.load() < count) {
        if (message) *message = failed_message;
        throw StopRun{3};
    }
}

}  // namespace kreno::tools
