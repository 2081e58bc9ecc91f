// Times calcsh on one deck with 1, 2, … threads and checks that every thread
// count gives the same matrices bit for bit.
//
//   python3 bench/make_bench_deck.py > /tmp/bench.dat
//   bench_calcsh /tmp/bench.dat [max-threads] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "geometry/calcsh.h"
#include "driver/driver.h"
#include "input/deck.h"
#include "input/orbitals.h"
#include "integrals/overlap.h"

using namespace kreno;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_calcsh DECK [max-threads] [repetitions]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const int max_threads = argc > 2 ? std::atoi(argv[2]) : kreno::available_cpus();
    const int reps = argc > 3 ? std::atoi(argv[3]) : 3;

    auto m = std::make_unique<Model>();
    integrals::makedn(m->kkik, 3, 6);
    m->io.attach_text(5, text.str());
    m->io.capture(6);
    driver::read_title(*m);
    m->inout.LCOD = 0;
    input::aread(*m);
    input::begin(*m);
    std::printf("NORB = %d, NUNIT = %d, CPUs available = %d\n", m->symorb.NORB, m->trans.NUNIT,
                kreno::available_cpus());

    std::vector<float> first;
    for (int t = 1; t <= max_threads; ++t) {
        std::vector<double> ms;
        for (int r = 0; r < reps; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            geometry::calcsh(*m, m->trans.NUNIT, t);
            const auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::vector<float> now(m->snf.SMAT.a.begin(), m->snf.SMAT.a.end());
        now.insert(now.end(), m->snf.HMAT.a.begin(), m->snf.HMAT.a.end());
        if (first.empty()) first = now;
        const bool same = std::memcmp(first.data(), now.data(), first.size() * sizeof(float)) == 0;
        std::printf("threads %d: best %.1f ms, median %.1f ms, matrices %s\n", t, ms.front(),
                    ms[ms.size() / 2], same ? "identical" : "DIFFER");
        if (!same) return 1;
    }
    return 0;
}
