// Band states on the mesh: every irreducible point solved as the program
// solves a k-point, with its Mulliken weights, by workers that each keep a
// work record of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <type_traits>

#include "bands/calc.h"
#include "bands/kernels.h"
#include "bands/solut.h"
#include "common/error.h"
#include "common/workers.h"
#include "geometry/radii.h"
#include "model/cpus.h"
#include "recordio/record.h"
#include "zone/pipeline.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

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

// Mulliken weights of every band of the point held in `on` (after solut;
// on.HK is free work space): gross per shell column, net per atom, and the
// bonds' overlap populations, each divided by the band's c^H S c.
void point_weights(const Model& m, On& on, int N, const bands::Phases& ph, const Columns& cols,
                   const std::vector<int>& shell_of, const std::vector<int>& first, const std::vector<int>& last,
                   double* w) {
    const int C = cols.count();
    const auto& SMAT = m.snf.SMAT;
    const auto& HMAT = m.snf.HMAT;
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
        // Overlap and Hamiltonian populations of the bonds from one pass
        // over each pair's block.
        for (std::size_t k = 0; k < cols.bonds.size(); ++k) {
            const Bond& bd = cols.bonds[k];
            const std::size_t p = static_cast<std::size_t>(bd.p), q = static_cast<std::size_t>(bd.q);
            double op = 0, hp = 0;
            if (bd.u == 1) {
                for (int i = first[p]; i <= last[p]; ++i)
                    for (int j = first[q]; j <= last[q]; ++j) {
                        const double r = re(i, j, b);
                        op += r * (static_cast<double>(SMAT(i, j, 1)) + SMAT(j, i, 1));
                        if (cols.cohp) hp += r * (static_cast<double>(HMAT(i, j, 1)) + HMAT(j, i, 1));
                    }
            } else {
                cplx sum = 0, hsum = 0;
                for (int i = first[p]; i <= last[p]; ++i)
                    for (int j = first[q]; j <= last[q]; ++j) {
                        const cplx cc = std::conj(on.CMO(i, b)) * on.CMO(j, b);
                        sum += cc * static_cast<double>(SMAT(i, j, bd.u));
                        if (cols.cohp) hsum += cc * static_cast<double>(HMAT(i, j, bd.u));
                    }
                const cplx z(ph.COSP(bd.u), ph.SINP(bd.u));
                op = 2 * (z * sum).real();
                hp = 2 * (z * hsum).real();
            }
            wb[cols.bond_column(k)] = op;
            if (cols.cohp) wb[cols.cohp_column(k)] = RY_TO_EV * hp;
        }
        if (cols.onsite)
            for (int a = 1; a <= cols.atoms; ++a) {
                double h = 0;
                for (int i = first[static_cast<std::size_t>(a)]; i <= last[static_cast<std::size_t>(a)]; ++i)
                    for (int j = first[static_cast<std::size_t>(a)]; j <= last[static_cast<std::size_t>(a)]; ++j)
                        h += re(i, j, b) * HMAT(i, j, 1);
                wb[cols.onsite_column(a)] = RY_TO_EV * h;
            }
        for (int c = 0; c < C; ++c) wb[c] /= norm;
    }
}

}  // namespace

void compute_points(const Model& m, const Mesh& mesh, std::span<const int> points, const Columns& cols,
                    int threads, double* e, double* w, std::string* message, std::atomic<int>* done) {
    const int N = m.symorb.NORB;
    const int C = cols.count();
    const int count = static_cast<int>(points.size());
    if (threads <= 0) threads = available_cpus();
    threads = std::max(1, std::min(threads, count));

    std::vector<int> shell_of(static_cast<std::size_t>(N) + 1, 0), first, last;
    atom_ranges(m, first, last);
    bands::UnitPairs pairs;
    bands::pack_unit_pairs(m.snf, N, m.trans.NUNIT, pairs);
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
        // The work record, on pages touched only where a job of few
        // orbitals reaches, or on huge pages for many (each page first
        // touched costs microseconds on a virtual machine).
        const OnRecord on = new_on(N);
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
            bands::bloch_sums(pairs, ph, *on, exec.isa);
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
            if (done) done->fetch_add(1, std::memory_order_relaxed);
        }
    };
    on_threads(threads, work);
    if (first_failed.load() < count) {
        if (message) *message = failed_message;
        throw StopRun{3};
    }
}

namespace {

// A line on standard error, redrawn twice a second while the points are
// solved: points done, their rate, and the time left.
class Progress {
  public:
    Progress(bool on, std::size_t total, std::ostream& err) : total_(total), err_(err) {
        if (!on || total < 2) return;
        thread_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(m_);
            while (!cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; })) {
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const int d = done.load(std::memory_order_relaxed);
                char buf[160];
                const double rate = d / std::max(t, 1e-9);
                std::snprintf(buf, sizeof buf, "\rkreno-dos: %d of %zu points, %.0f points/s, %.0f s left   ", d, total_,
                              rate, rate > 0 ? (static_cast<double>(total_) - d) / rate : 0.0);
                err_ << buf << std::flush;
                shown_ = true;
            }
        });
    }
    ~Progress() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        if (shown_) err_ << "\r" << std::string(72, ' ') << "\r" << std::flush;
    }
    std::atomic<int> done{0};

  private:
    std::size_t total_;
    std::ostream& err_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false, shown_ = false;
};

}  // namespace

int solve_states(const ZoneModel& zm, const Mesh& mesh, int threads, const Sharing& share, ZoneData& z,
                 std::ostream& err, bool progress) {
    z.mesh = &mesh;
    z.N = zm.m->symorb.NORB;
    z.C = zm.cols.count();
    const std::size_t K = mesh.k.size();
    try {
        std::string message;
        int status = 0;
        if (share.points) {
            status = share.points(*zm.m, mesh, zm.cols, threads, z, message);
        } else {
            // Every entry is written by the worker of its point.
            z.e = Table(K * static_cast<std::size_t>(z.N));
            z.w = Table(K * static_cast<std::size_t>(z.N) * static_cast<std::size_t>(z.C));
            std::vector<int> all(K);
            std::iota(all.begin(), all.end(), 0);
            try {
                Progress line(progress, K, err);
                compute_points(*zm.m, mesh, all, zm.cols, threads, z.e.data(), z.w.data(), &message, &line.done);
            } catch (const StopRun&) {
                status = DOS_FAILED;
            }
        }
        if (status == DOS_FAILED) {
            // A sum cut at 12 bohr while the overlaps there are large is
            // the likelier cause, as kreno says.
            err << "kreno-dos: the overlap matrix is not positive definite at a mesh point:" << message << "\n";
            if (const auto hint = geometry::truncation_hint(*zm.m)) err << "  " << *hint << "\n";
        }
        else if (status > 0)
            err << message;
        return status;
    } catch (const std::bad_alloc&) {
        throw ToolError("not enough memory for " + std::to_string(K) + " points; use a smaller mesh or --no-projections");
    }
}

}  // namespace kreno::tools
