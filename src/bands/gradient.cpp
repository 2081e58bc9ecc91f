#include "bands/gradient.h"

#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "model/cpus.h"

namespace kreno::bands {

namespace {

constexpr double PI = 3.14159265358979323846;

// Two doubles side by side (one SSE2 register): the band index runs across
// the lanes, so each lane is an independent sum and the results are those of
// the scalar loop (no reassociation, no fused multiply-add).
typedef double v2d __attribute__((vector_size(16), aligned(8), may_alias));
constexpr int VW = 2;

inline v2d load(const double* p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, v2d v) { std::memcpy(p, &v, sizeof v); }

std::size_t packed(int N) { return static_cast<std::size_t>(N) * static_cast<std::size_t>(N + 1) / 2; }

void size_work(GradientWork& w, int N) {
    if (w.N == N) return;
    w.N = N;
    w.ld = (N + VW - 1) / VW * VW;
    const std::size_t ld = static_cast<std::size_t>(w.ld);
    for (int K = 0; K < 3; ++K)
        for (int p = 0; p < 2; ++p) {
            w.dH[K][p].assign(packed(N), 0.0);
            w.dS[K][p].assign(packed(N), 0.0);
        }
    w.Cr.assign(static_cast<std::size_t>(N) * ld, 0.0);
    w.Ci.assign(static_cast<std::size_t>(N) * ld, 0.0);
    for (int K = 0; K < 3; ++K) {
        w.acc[K].assign(4 * ld, 0.0);
        w.tH[K].assign(ld, 0.0);
        w.tS[K].assign(ld, 0.0);
    }
}

// tH(m) = Re c_m^H A c_m for the Hermitian A = dH held by its upper triangle
// (Hr, Hi), and tS(m) likewise for dS, for all bands at once:
// c^H A c = sum_j A(j,j) |c_j|^2 + 2 Re sum_j c_j sum_{i<j} conj(c_i) A(i,j).
void quadratic_forms(int N, int ld, const double* Hr, const double* Hi, const double* Sr, const double* Si,
                     const double* Cr, const double* Ci, double* acc, double* tH, double* tS) {
    double* aHr = acc;
    double* aHi = acc + ld;
    double* aSr = acc + 2 * ld;
    double* aSi = acc + 3 * ld;
    for (int m = 0; m < ld; ++m) tH[m] = tS[m] = 0.0;
    for (int j = 0; j < N; ++j) {
        const std::size_t col = static_cast<std::size_t>(j) * static_cast<std::size_t>(j + 1) / 2;
        for (int m = 0; m < 4 * ld; ++m) acc[m] = 0.0;
        for (int i = 0; i < j; ++i) {
            const double hr = Hr[col + i], hi = Hi[col + i], sr = Sr[col + i], si = Si[col + i];
            // Pairs out of range of every unit add nothing.
            if (hr == 0.0 && hi == 0.0 && sr == 0.0 && si == 0.0) continue;
            const double* cr = Cr + static_cast<std::size_t>(i) * ld;
            const double* ci = Ci + static_cast<std::size_t>(i) * ld;
            for (int m = 0; m < ld; m += VW) {
                const v2d r = load(cr + m), c = load(ci + m);
                // conj(c_i) A(i,j) = (r hr + c hi) + i (r hi - c hr)
                store(aHr + m, load(aHr + m) + (r * hr + c * hi));
                store(aHi + m, load(aHi + m) + (r * hi - c * hr));
                store(aSr + m, load(aSr + m) + (r * sr + c * si));
                store(aSi + m, load(aSi + m) + (r * si - c * sr));
            }
        }
        const double hd = Hr[col + j], sd = Sr[col + j];
        const double* cr = Cr + static_cast<std::size_t>(j) * ld;
        const double* ci = Ci + static_cast<std::size_t>(j) * ld;
        for (int m = 0; m < ld; m += VW) {
            const v2d r = load(cr + m), c = load(ci + m);
            const v2d nrm = r * r + c * c;
            const v2d offH = load(aHr + m) * r - load(aHi + m) * c;
            const v2d offS = load(aSr + m) * r - load(aSi + m) * c;
            store(tH + m, load(tH + m) + ((offH + offH) + hd * nrm));
            store(tS + m, load(tS + m) + ((offS + offS) + sd * nrm));
        }
    }
}

}  // namespace

void band_gradient(Model& m, GradientWork& w) {
    const int N = m.symorb.NORB;
    const int NUNIT = m.trans.NUNIT;
    const Inout& io = m.inout;
    const auto& UNT = m.trans.UNT;
    const auto& SMAT = m.snf.SMAT;
    const auto& HMAT = m.snf.HMAT;
    auto& DEDK = m.on.DEDK;

    // d/dk_K of z_u A(i,j,u) + conj(z_u) A(j,i,u), z_u = exp(i theta_u),
    // theta_u = pi k.T_u:
    //   i pi T_uK (z_u A(i,j,u) - conj(z_u) A(j,i,u))
    //   = -pi T_uK sin theta_u (A(i,j,u) + A(j,i,u))
    //     + i pi T_uK cos theta_u (A(i,j,u) - A(j,i,u)).
    // re(u, K) and im(u, K) are the two weights; unit 1 has no phase.
    std::vector<std::array<double, 3>> re(NUNIT > 0 ? NUNIT + 1 : 1), im(re.size());
    std::array<bool, 3> active{};
    for (int u = 2; u <= NUNIT; ++u) {
        const double T[3] = {UNT(10, u), UNT(11, u), UNT(12, u)};
        const double theta = PI * ((T[0] * io.XK + T[1] * io.YK) + T[2] * io.ZK);
        const double c = std::cos(theta), s = std::sin(theta);
        for (int K = 0; K < 3; ++K) {
            re[u][K] = -PI * T[K] * s;
            im[u][K] = PI * T[K] * c;
            if (T[K] != 0.0) active[K] = true;
        }
    }
    for (int K = 0; K < 3; ++K)
        if (!active[K])
            for (int b = 1; b <= N; ++b) DEDK(b, K + 1) = 0.0f;
    if (!active[0] && !active[1] && !active[2]) return;

    size_work(w, N);
    const int ld = w.ld;

    // Derivative matrices, upper triangle, every direction in one sweep.
    for (int j = 1; j <= N; ++j) {
        const std::size_t col = static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(j) / 2;
        for (int i = 1; i <= j; ++i) {
            double sr[3] = {}, si[3] = {}, hr[3] = {}, hi[3] = {};
            for (int u = 2; u <= NUNIT; ++u) {
                const double sij = SMAT(i, j, u), sji = SMAT(j, i, u);
                const double hij = HMAT(i, j, u), hji = HMAT(j, i, u);
                const double sp = sij + sji, sm = sij - sji, hp = hij + hji, hm = hij - hji;
                for (int K = 0; K < 3; ++K) {
                    sr[K] += re[u][K] * sp;
                    si[K] += im[u][K] * sm;
                    hr[K] += re[u][K] * hp;
                    hi[K] += im[u][K] * hm;
                }
            }
            const std::size_t at = col + static_cast<std::size_t>(i - 1);
            for (int K = 0; K < 3; ++K) {
                if (!active[K]) continue;
                w.dS[K][0][at] = sr[K];
                w.dS[K][1][at] = si[K];
                w.dH[K][0][at] = hr[K];
                w.dH[K][1][at] = hi[K];
            }
        }
    }

    // Coefficients transposed, so that the bands of one basis function are
    // adjacent; the padding columns stay zero.
    for (int b = 1; b <= N; ++b)
        for (int i = 1; i <= N; ++i) {
            const cplx c = m.on.CMO(i, b);
            const std::size_t at = static_cast<std::size_t>(i - 1) * ld + static_cast<std::size_t>(b - 1);
            w.Cr[at] = c.real();
            w.Ci[at] = c.imag();
        }

    // Each direction is computed whole by one thread, so the split changes
    // no result; with two processors the first active direction runs beside
    // the others.
    auto direction = [&w, N, ld](int K) {
        quadratic_forms(N, ld, w.dH[K][0].data(), w.dH[K][1].data(), w.dS[K][0].data(), w.dS[K][1].data(),
                        w.Cr.data(), w.Ci.data(), w.acc[K].data(), w.tH[K].data(), w.tS[K].data());
    };
    int first = 0;
    while (!active[first]) ++first;
    const bool others = (active[1] && first < 1) || (active[2] && first < 2);
    std::thread helper;
    if (others && available_cpus() >= 2) {
        try {
            helper = std::thread(direction, first);
        } catch (const std::system_error&) {
        }
    }
    if (!helper.joinable()) direction(first);
    for (int K = first + 1; K < 3; ++K)
        if (active[K]) direction(K);
    if (helper.joinable()) helper.join();

    const double CON = m.par.CON;
    for (int K = 0; K < 3; ++K) {
        if (!active[K]) continue;
        for (int b = 1; b <= N; ++b) {
            const double E = m.on.EIGVL(b);
            const double g = w.tH[K][b - 1] - E * w.tS[K][b - 1];
            DEDK(b, K + 1) = static_cast<float>(CON * g);
        }
    }
}

}  // namespace kreno::bands
