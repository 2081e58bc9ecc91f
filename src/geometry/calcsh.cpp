#include "geometry/calcsh.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "geometry/radii.h"
#include "geometry/rectan.h"
#include "geometry/rotation.h"
#include "integrals/overlap.h"

namespace kreno::geometry {

// Orbital pairs below which the real-space matrices are built on one thread
// when the caller leaves the count to the machine.
constexpr double SHARED_PAIRS = 4096;

namespace {

// Radial expansion of a basis function: up to three (exponent, coefficient)
// terms. A term with a zero coefficient or a non-positive exponent adds
// nothing and is dropped before integration (a blank third pair of a zeta
// card would otherwise normalise as 0/0).
struct Radial {
    int n = 0;
    float z[MXZTERM]{}, c[MXZTERM]{};
};

Radial radial(const Model& m, int i) {
    Radial r;
    auto keep = [&r](float z, float c) {
        if (c != 0.0f && z > 0.0f) {
            r.z[r.n] = z;
            r.c[r.n] = c;
            ++r.n;
        }
    };
    const Symorb& o = m.symorb;
    if (o.ZETA(i) != 0.0f) {
        keep(o.ZETA(i), 1.0f);
    } else {
        const int s = o.KZ(i);
        if (s >= 1 && s <= MXZSET)
            for (int t = 1; t <= m.orbl.NZD(s) && t <= MXZTERM; ++t)
                keep(m.orbl.ZM(t, s), m.orbl.CM(t, s));
    }
    return r;
}

// Atom coordinates of every unit (unit u at (u − 1)·MXATOM + atom − 1) and
// the radial terms.
struct Setup {
    explicit Setup(int nunit)
        : X(static_cast<std::size_t>(nunit) * MXATOM), Y(X.size()), Z(X.size()) {}
    std::vector<float> X, Y, Z;
    Radial rad[MXORB];
    const float* x(int u) const { return X.data() + static_cast<std::size_t>(u - 1) * MXATOM; }
    const float* y(int u) const { return Y.data() + static_cast<std::size_t>(u - 1) * MXATOM; }
    const float* z(int u) const { return Z.data() + static_cast<std::size_t>(u - 1) * MXATOM; }
};

// Row i of S⁰ for unit u: the home function i against every function j.
void overlap_row(Model& m, const Setup& g, integrals::OverlapContext& ctx, int u, int i) {
    const Symorb& o = m.symorb;
    const float* XH = g.x(1);
    const float* YH = g.y(1);
    const float* ZH = g.z(1);
    const float* XU = g.x(u);
    const float* YU = g.y(u);
    const float* ZU = g.z(u);
    const int a = o.IAT(i);
    const Radial& ri = g.rad[i - 1];
    for (int j = 1; j <= o.NORB; ++j) {
        const int b = o.IAT(j);
        const float dx = XU[b - 1] - XH[a - 1];
        const float dy = YU[b - 1] - YH[a - 1];
        const float dz = ZU[b - 1] - ZH[a - 1];
        const float RA = pair_length(dx, dy, dz);
        const float R = integral_length(RA);
        float CX = 0.0f, CY = 0.0f, CZ = 1.0f;
        if (!(RA < ONE_CENTRE)) {
            CX = dx / RA;
            CY = dy / RA;
            CZ = dz / RA;
        }
        float sum = 0.0f;
        if (integrated(m, i, j, R)) {
            const Radial& rj = g.rad[j - 1];
            for (int p = 0; p < ri.n; ++p)
                for (int q = 0; q < rj.n; ++q) {
                    float s = 0.0f;
                    integrals::dover(ctx, o.NQN(i), o.LQN(i), o.MQN(i), ri.z[p], o.NQN(j),
                                     o.LQN(j), o.MQN(j), rj.z[q], CX, CY, CZ, R, s);
                    sum = sum + s * (ri.c[p] * rj.c[q]);
                }
        }
        m.snf.SMAT(i, j, u) = sum;
    }
}

// Replays report records captured by a worker onto unit 6 of the run.
void replay(recordio::Units& io, std::string_view text) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        io.write_text(6, text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

void overlaps(Model& m, int NUNIT, int threads) {
    // The matrices hold the job's units; the home diagonal is set even when
    // the job has none.
    m.snf.fit(m.symorb.NORB, NUNIT > 1 ? NUNIT : 1);
    auto g = std::make_unique<Setup>(NUNIT > 1 ? NUNIT : 1);
    // Coordinates serially, so that the listing comes out in unit order.
    for (int u = 1; u <= NUNIT; ++u) {
        const std::size_t at = static_cast<std::size_t>(u - 1) * MXATOM;
        rectan(m, u, g->X.data() + at, g->Y.data() + at, g->Z.data() + at);
    }
    const int norb = m.symorb.NORB;
    for (int i = 1; i <= norb; ++i) g->rad[i - 1] = radial(m, i);

    const int rows = NUNIT * norb;  // row r = (u − 1)·NORB + (i − 1), serial order
    if (rows <= 0) return;
    int nt = threads > 0 ? threads : available_cpus();
    if (nt > rows) nt = rows;
    // A few thousand orbital pairs take a few milliseconds, about what
    // starting a worker and waiting for it costs on a busy machine.
    if (threads <= 0 && static_cast<double>(rows) * norb < SHARED_PAIRS) nt = 1;

    if (nt <= 1) {
        auto ctx = std::make_unique<integrals::OverlapContext>();
        ctx->kkik = &m.kkik;
        ctx->report = &m.io;
        for (int u = 1; u <= NUNIT; ++u)
            for (int i = 1; i <= norb; ++i) overlap_row(m, *g, *ctx, u, i);
        return;
    }

    // Rows are handed out dynamically (distant units cost little). Messages
    // of the integrals (only for pathological input) are kept per row and
    // written afterwards in serial order.
    std::atomic<int> next{0};
    std::vector<std::string> messages(static_cast<std::size_t>(rows));
    std::vector<std::exception_ptr> failure(static_cast<std::size_t>(nt));
    auto worker = [&](int t) {
        try {
            auto ctx = std::make_unique<integrals::OverlapContext>();
            recordio::Units report;
            report.capture(6);
            ctx->kkik = &m.kkik;
            ctx->report = &report;
            for (int r; (r = next.fetch_add(1)) < rows;) {
                overlap_row(m, *g, *ctx, r / norb + 1, r % norb + 1);
                std::string text = report.captured(6);
                if (!text.empty()) {
                    messages[static_cast<std::size_t>(r)] = std::move(text);
                    report.capture(6);
                }
            }
        } catch (...) {
            failure[static_cast<std::size_t>(t)] = std::current_exception();
            next.store(rows);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < nt; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (auto& th : pool) th.join();
    for (auto& f : failure)
        if (f) std::rethrow_exception(f);
    for (const auto& text : messages)
        if (!text.empty()) replay(m.io, text);
}

void hamiltonian(Model& m, int NUNIT) {
    const Symorb& o = m.symorb;
    const float K = m.par.CONSK;
    const bool weighted = m.par.IRES == 0;
    auto& S = m.snf.SMAT;
    auto& H = m.snf.HMAT;
    for (int u = 1; u <= NUNIT; ++u)
        for (int i = 1; i <= o.NORB; ++i)
            for (int j = 1; j <= o.NORB; ++j) {
                const float Hi = o.HII(i), Hj = o.HII(j), s = S(i, j, u);
                if (weighted) {
                    // Δ = 0 where the energies sum to zero (the formula has
                    // no limit there), so the element stays finite.
                    const float sumH = Hi + Hj;
                    const float D = sumH == 0.0f ? 0.0f : (Hi - Hj) / sumH;
                    const float Kp = K - (K - 1.0f) * (D * D);
                    H(i, j, u) = 0.5f * ((Kp * ((1.0f - D) * Hj + (1.0f + D) * Hi)) * s);
                } else {
                    H(i, j, u) = 0.5f * (((Hi + Hj) * s) * K);
                }
            }
    for (int i = 1; i <= o.NORB; ++i) H(i, i, 1) = o.HII(i);
}

void calcsh(Model& m, int NUNIT, int threads) {
    overlaps(m, NUNIT, threads);
    carry_orbitals(m, NUNIT);
    for (int i = 1; i <= m.symorb.NORB; ++i) m.snf.SMAT(i, i, 1) = 1.0f;
    hamiltonian(m, NUNIT);
}

}  // namespace kreno::geometry
