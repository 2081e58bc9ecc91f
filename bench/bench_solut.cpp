// Times one generalised eigenproblem of order N (default 200) with solut,
// next to the textbook loop order it must match bit for bit and, when LAPACK
// is linked, next to zhegv (vectors wanted) on the same matrices.
//
//   bench_solut [N] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bands/deigch.h"
#include "bands/eigen_oracle.h"
#include "bands/literal_reference.h"
#include "bands/solut.h"

using namespace kreno;
using namespace kreno::bands;
using testing::CM;

namespace {

template <class F>
double best_ms(int reps, F&& f, double* median = nullptr) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(t.begin(), t.end());
    if (median) *median = t[t.size() / 2];
    return t.front();
}

void load(On& on, const CM& S, const CM& H) {
    for (int j = 1; j <= S.n; ++j)
        for (int i = 1; i <= S.n; ++i) {
            on.SK(i, j) = S(i, j);
            on.HK(i, j) = H(i, j);
        }
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 15;
    std::mt19937_64 rng(1);
    const CM S = testing::random_hpd(n, n, rng);
    const CM H = testing::random_hermitian(n, n, rng);
    auto on = std::make_unique<On>();
    auto ref = std::make_unique<On>();
    recordio::Units io;

    // The default (widest instruction set, two threads where there are two
    // cores), then each instruction set on one thread.
    double med = 0;
    const double t_solut = best_ms(
        reps,
        [&] {
            load(*on, S, H);
            solut(*on, n, io);
        },
        &med);
    std::printf("solut (default)        N=%d  best %8.2f ms  median %8.2f ms\n", n, t_solut, med);
    const char* names[] = {"scalar", "avx2", "avx512"};
    for (kernels::Isa isa : {kernels::Isa::scalar, kernels::Isa::avx2, kernels::Isa::avx512}) {
        if (isa > kernels::best_isa()) continue;
        for (int threads : {1, 2}) {
            const kernels::Exec exec{isa, threads};
            const double t = best_ms(
                reps,
                [&] {
                    load(*on, S, H);
                    solut(*on, n, io, exec);
                },
                &med);
            std::printf("solut %-6s %d thread%s N=%d  best %8.2f ms  median %8.2f ms\n",
                        names[static_cast<int>(isa)], threads, threads > 1 ? "s" : " ", n, t, med);
        }
    }

    // The solver alone on S and on a Hermitian matrix.
    std::vector<double> WK(MXDIM * 7);
    std::vector<int> IWK(MXDIM);
    for (const CM* m : {&S, &H}) {
        const double t = best_ms(reps, [&] {
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i) on->rf(i, j) = (*m)(i, j);
            double eps = 0;
            deigch(on->rf.data(), n, MXDIM, -n, n, eps, WK.data(), IWK.data(), on->EIGVL.data(),
                   on->CMO.data(), io);
        });
        std::printf("deigch on %s (1 thread) N=%d  best %8.2f ms\n", m == &S ? "S" : "H", n, t);
    }

    // Bit identity with the textbook loop order.
    load(*on, S, H);
    solut(*on, n, io);
    load(*ref, S, H);
    const double t_ref = best_ms(std::max(1, reps / 5), [&] {
        load(*ref, S, H);
        reference::solut(*ref, n);
    });
    bool same = std::memcmp(on->EIGVL.data(), ref->EIGVL.data(), sizeof(double) * n) == 0;
    for (int j = 1; j <= n; ++j)
        same = same && std::memcmp(on->CMO.col(j) + 1, ref->CMO.col(j) + 1, sizeof(cplx) * n) == 0;
    std::printf("textbook loop order     N=%d  best %8.2f ms  results %s\n", n, t_ref,
                same ? "bit-identical" : "DIFFER");

#if KRENO_HAVE_LAPACK
    int itype = 1, nn = n, info = 0, lwork = -1;
    std::vector<double> w(n), rwork(3 * n);
    cplx query;
    CM a = H, b = S;
    zhegv_(&itype, "V", "L", &nn, a.data(), &nn, b.data(), &nn, w.data(), &query, &lwork, rwork.data(), &info,
           1, 1);
    lwork = static_cast<int>(query.real());
    std::vector<cplx> work(lwork);
    const double t_lapack = best_ms(reps, [&] {
        a = H;
        b = S;
        zhegv_(&itype, "V", "L", &nn, a.data(), &nn, b.data(), &nn, w.data(), work.data(), &lwork,
               rwork.data(), &info, 1, 1);
    });
    double dev = 0;
    for (int i = 0; i < n; ++i)
        dev = std::max(dev, std::fabs(w[i] - on->EIGVL(i + 1)) / std::max(1e-300, std::fabs(w[i])));
    std::printf(
        "LAPACK zhegv (JOBZ=V)   N=%d  best %8.2f ms  (info %d; largest relative energy difference %.2e)\n",
        n, t_lapack, info, dev);
#endif
    return same ? 0 : 1;
}
