// Cost of one crystal-frame overlap call for typical shell pairs.
//
// Built as build/bench_dover when Google Benchmark is installed.
#include <benchmark/benchmark.h>

#include <memory>

#include "integrals/overlap.h"
#include "integrals/tables.h"

namespace {

using namespace kreno;
using namespace kreno::integrals;

using Setup = testref::Tables;

// Direction (−0.3, 0.5, 0.81) normalised: no special frame.
constexpr float CX = -0.30058673f, CY = 0.50097787f, CZ = 0.81158411f;

void run(benchmark::State& state, int n1, int l1, float z1, int n2, int l2, float z2, float R) {
    Setup s;
    float out = 0;
    int m1 = 0, m2 = 0;
    for (auto _ : state) {
        dover(*s.ctx, n1, l1, m1, z1, n2, l2, m2, z2, CX, CY, CZ, R, out);
        benchmark::DoNotOptimize(out);
        if (++m1 > l1) {
            m1 = -l1;
            if (++m2 > l2) m2 = -l2;
        }
    }
}

void BM_dd_series(benchmark::State& st) { run(st, 3, 2, 2.1f, 4, 2, 1.7f, 4.0f); }
void BM_dd_equal(benchmark::State& st) { run(st, 3, 2, 1.9f, 3, 2, 1.9f, 4.0f); }
void BM_dd_closed(benchmark::State& st) { run(st, 3, 2, 4.5f, 3, 2, 1.0f, 4.0f); }
void BM_pp_series(benchmark::State& st) { run(st, 2, 1, 1.6f, 3, 1, 1.3f, 3.0f); }
void BM_ss_series(benchmark::State& st) { run(st, 2, 0, 1.6f, 1, 0, 1.3f, 3.0f); }

BENCHMARK(BM_dd_series);
BENCHMARK(BM_dd_equal);
BENCHMARK(BM_dd_closed);
BENCHMARK(BM_pp_series);
BENCHMARK(BM_ss_series);

}  // namespace

BENCHMARK_MAIN();
