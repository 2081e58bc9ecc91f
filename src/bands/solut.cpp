#include "bands/solut.h"

#include <array>
#include <cmath>

#include "bands/complex_ops.h"
#include "bands/deigch.h"
#include "bands/kernels.h"

namespace kreno::bands {

namespace {

using namespace cx;
using CMat = Mat<cplx, MXDIM, MXDIM>;

}  // namespace

void solut(On& on, int N, recordio::Units& io) {
    // A helper thread pays off only for larger orders.
    solut(on, N, io, kernels::Exec{kernels::best_isa(), N >= 48 ? kernels::default_threads() : 1});
}

void solut(On& on, int N, recordio::Units& io, const kernels::Exec& exec) { solut(on, N, io, exec, true); }

void solut(On& on, int N, recordio::Units& io, const kernels::Exec& exec, bool vectors) {
    static const recordio::Format kNotPositive("(/,' ***** ERROR *****',/,' EIGVL OF S.LE.0 IN DIM=',I3)");

    CMat& SK = on.SK;
    CMat& HK = on.HK;
    CMat& CMO = on.CMO;
    CMat& rf = on.rf;
    double* EIGVL = on.EIGVL.data();

    std::array<double, MXDIM * 7> WK;
    std::array<int, MXDIM> IWK;
    std::array<float, MXDIM> SCL;
    const int N1 = MXDIM;
    const int NE = -N;
    const int NV = N;
    double EPS = 0.0;

    // S = U L U^H.
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) rf(i, j) = SK(i, j);
    deigch(rf.data(), N, N1, NE, NV, EPS, WK.data(), IWK.data(), EIGVL, CMO.data(), io, exec);

    on.SMIN = N >= 1 ? on.EIGVL(1) : 0.0;
    for (int c = 1; c <= N; ++c) {
        const double lambda = on.EIGVL(c);
        if (lambda <= 0) {
            io.write(6, kNotPositive, {N});
            throw StopRun{3,
                          "the overlap matrix S(k) is not positive definite (EIGVL OF S.LE.0); the usual "
                          "causes are a unit listed twice, atoms too close together, or an incomplete unit "
                          "list",
                          true};
        }
        SCL[c - 1] = static_cast<float>(1.0 / std::sqrt(lambda));
    }

    // X = U L^(-1/2).
    for (int c = 1; c <= N; ++c) {
        const double f = SCL[c - 1];
        for (int r = 1; r <= N; ++r) rf(r, c) = scale(f, CMO(r, c));
    }

    // H' = X^H H X, made exactly Hermitian from its upper triangle.
    const kernels::Isa isa = exec.isa;
    kernels::split(N, exec.threads, [&](int lo, int hi) {
        kernels::xh_times(rf.data(), HK.data(), CMO.data(), N1, N, lo, hi, isa);
    });
    // Only the upper triangle is kept: column c costs c + 1 rows, so the
    // helper's first columns up to N / sqrt(2) are half the work.
    kernels::split_at(static_cast<int>(N * 0.7071), N, exec.threads, [&](int lo, int hi) {
        kernels::times_upper(CMO.data(), rf.data(), HK.data(), N1, N, lo, hi, isa);
    });
    for (int i = 1; i <= N; ++i)
        for (int j = i + 1; j <= N; ++j) HK(j, i) = std::conj(HK(i, j));

    EPS = 0.0;
    deigch(HK.data(), N, N1, NE, vectors ? NV : 0, EPS, WK.data(), IWK.data(), EIGVL, CMO.data(), io, exec);
    if (!vectors) return;

    // C = X Y, then c^H S c = 1 for every column.
    kernels::split(N, exec.threads, [&](int lo, int hi) {
        kernels::times(rf.data(), CMO.data(), HK.data(), N1, N, lo, hi, isa);
    });
    // CMO is free until the scaled columns go in: scratch for the forms. rf
    // is free too and takes S transposed, so that the forms read S by rows.
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) rf(j, i) = SK(i, j);
    std::array<cplx, MXDIM> t;
    kernels::split(N, exec.threads, [&](int lo, int hi) {
        kernels::quad_forms(rf.data(), HK.data(), N1, N, lo, hi, t.data() + lo, CMO.data(), isa);
    });
    for (int c = 1; c <= N; ++c) {
        const float mod = static_cast<float>(modulus(t[c - 1]));
        const float f = 1.0f / std::sqrt(mod);
        const double fd = f;
        for (int r = 1; r <= N; ++r) CMO(r, c) = scale(fd, HK(r, c));
    }
}

}  // namespace kreno::bands
