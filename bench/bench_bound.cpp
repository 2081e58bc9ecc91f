// The lower bound of the band loop for bench/bound.sh: the same deck read and
// the same real-space matrices built as kreno does, then per k-point card the
// same Bloch sums, OpenBLAS zhegvd (all eigenvalues and vectors) on S(k) and
// H(k), and the band gradients as two BLAS-3 products per direction
// (dH/dk C and dS/dk C) followed by the column dot products. Nothing is
// written but a checksum line. OpenBLAS serves this benchmark only; kreno
// does not link it.
//
//   bench_bound            (in a folder holding kreno.dat)
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "bands/calc.h"
#include "driver/driver.h"
#include "geometry/calcsh.h"
#include "input/deck.h"
#include "input/orbitals.h"
#include "integrals/overlap.h"

using cplx = std::complex<double>;

extern "C" {
void zhegvd_(const int* itype, const char* jobz, const char* uplo, const int* n, cplx* a, const int* lda, cplx* b,
             const int* ldb, double* w, cplx* work, const int* lwork, double* rwork, const int* lrwork, int* iwork,
             const int* liwork, int* info, std::size_t, std::size_t);
void zhemm_(const char* side, const char* uplo, const int* m, const int* n, const cplx* alpha, const cplx* a,
            const int* lda, const cplx* b, const int* ldb, const cplx* beta, cplx* c, const int* ldc, std::size_t,
            std::size_t);
}

using namespace kreno;

int main() {
    constexpr double PI = 3.14159265358979323846;
    auto m = std::make_unique<Model>();
    m->io.connect_input(5, "kreno.dat");
    m->io.capture(6);
    m->io.capture(7);
    integrals::makedn(m->kkik, 3, 6);
    driver::read_title(*m);
    input::aread(*m);
    input::begin(*m);
    geometry::calcsh(*m, m->trans.NUNIT);

    const int N = m->symorb.NORB, NUNIT = m->trans.NUNIT;
    const std::size_t NN = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    std::vector<cplx> A(NN), B(NN), dA(NN), W(NN);
    std::vector<double> w(static_cast<std::size_t>(N));
    int itype = 1, info = 0, lwork = -1, lrwork = -1, liwork = -1;
    {
        cplx qw;
        double qr;
        int qi;
        zhegvd_(&itype, "V", "U", &N, A.data(), &N, B.data(), &N, w.data(), &qw, &lwork, &qr, &lrwork, &qi,
                &liwork, &info, 1, 1);
        lwork = static_cast<int>(qw.real());
        lrwork = static_cast<int>(qr);
        liwork = qi;
    }
    std::vector<cplx> work(static_cast<std::size_t>(lwork));
    std::vector<double> rwork(static_cast<std::size_t>(lrwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));

    const recordio::Format KPOINT_CARD("(3F10.0)");
    Inout& io = m->inout;
    double checksum = 0;
    int points = 0;
    for (int p = 1; p <= MXKPT; ++p) {
        m->io.read(io.LIN, KPOINT_CARD, {&io.XK, &io.YK, &io.ZK});
        if (io.XK > 1.0f) break;
        ++points;
        bands::bloch_sums(m->snf, N, NUNIT, bands::phases(io, m->trans), m->on);
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                const std::size_t at = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * N;
                A[at] = m->on.HK(i, j);
                B[at] = m->on.SK(i, j);
            }
        zhegvd_(&itype, "V", "U", &N, A.data(), &N, B.data(), &N, w.data(), work.data(), &lwork, rwork.data(),
                &lrwork, iwork.data(), &liwork, &info, 1, 1);
        if (info != 0) {
            std::fprintf(stderr, "bench_bound: zhegvd info %d at point %d\n", info, p);
            return 1;
        }
        for (double e : w) checksum += e;
        if (m->par.ISTOP != 0 || NUNIT < 2) continue;

        // dA/dk_K of the lattice sum, upper triangle, then dA C and the
        // band by band real parts of c^H (dA C).
        const double k[3] = {io.XK, io.YK, io.ZK};
        for (int K = 0; K < 3; ++K) {
            bool active = false;
            for (int u = 2; u <= NUNIT; ++u) active = active || m->trans.UNT(10 + K, u) != 0.0f;
            if (!active) continue;
            std::vector<double> g(static_cast<std::size_t>(N), 0.0);
            std::vector<double> re(static_cast<std::size_t>(NUNIT) + 1), im(re.size());
            for (int u = 2; u <= NUNIT; ++u) {
                const double T[3] = {m->trans.UNT(10, u), m->trans.UNT(11, u), m->trans.UNT(12, u)};
                const double th = PI * ((T[0] * k[0] + T[1] * k[1]) + T[2] * k[2]);
                re[static_cast<std::size_t>(u)] = -PI * T[K] * std::sin(th);
                im[static_cast<std::size_t>(u)] = PI * T[K] * std::cos(th);
            }
            for (int which = 0; which < 2; ++which) {
                const auto& R = which == 0 ? m->snf.HMAT : m->snf.SMAT;
                for (int j = 1; j <= N; ++j)
                    for (int i = 1; i <= j; ++i) {
                        cplx v(0.0, 0.0);
                        for (int u = 2; u <= NUNIT; ++u) {
                            const double a = R(i, j, u), b = R(j, i, u);
                            const std::size_t uu = static_cast<std::size_t>(u);
                            v += cplx(re[uu] * (a + b), im[uu] * (a - b));
                        }
                        dA[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * N] = v;
                    }
                const cplx one(1.0, 0.0), zero(0.0, 0.0);
                zhemm_("L", "U", &N, &N, &one, dA.data(), &N, A.data(), &N, &zero, W.data(), &N, 1, 1);
                for (int b = 0; b < N; ++b) {
                    double t = 0;
                    for (int i = 0; i < N; ++i) {
                        const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(b) * N;
                        t += (std::conj(A[at]) * W[at]).real();
                    }
                    g[static_cast<std::size_t>(b)] += which == 0 ? t : -w[static_cast<std::size_t>(b)] * t;
                }
            }
            for (double x : g) checksum += m->par.CON * x;
        }
    }
    std::printf("bench_bound: N=%d NUNIT=%d points=%d checksum %.6e\n", N, NUNIT, points, checksum);
    return 0;
}
