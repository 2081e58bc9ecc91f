// Models built as the driver builds them (lattice sum completed or
// converged, real-space matrices) and the program's own band energies, for
// the lattice-sum tests.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "bands/calc.h"
#include "bands/gradient.h"
#include "bands/solut.h"
#include "geometry/calcsh.h"
#include "geometry/geometry_fixture.h"
#include "geometry/lattice.h"

namespace kreno::geometry::fixture {

// A model read, its lattice sum completed or converged as the deck asks,
// and its real-space matrices built.
inline std::unique_ptr<Model> built(const Job& j) {
    auto m = load(j);
    complete_lattice(*m);
    calcsh(*m, m->trans.NUNIT, 1);
    return m;
}

// The program's own band energies (eV) at k: Bloch sums and solut.
inline std::vector<double> program_bands(Model& m, std::array<double, 3> k) {
    m.inout.XK = static_cast<float>(k[0]);
    m.inout.YK = static_cast<float>(k[1]);
    m.inout.ZK = static_cast<float>(k[2]);
    const int N = m.symorb.NORB;
    bands::bloch_sums(m.snf, N, m.trans.NUNIT, bands::phases(m.inout, m.trans), m.on);
    bands::solut(m.on, N, m.io);
    std::vector<double> e;
    for (int b = 1; b <= N; ++b) e.push_back(m.on.EIGVL(b) * 13.6058);
    return e;
}

// The program's band gradients at k (the first `bands` bands) against
// central differences of independent band energies `bands_at` (eV), each
// within abs + rel |dE/dk| in rydberg per unit of k (CON = 1).
inline void expect_gradients_match(Model& m, std::array<double, 3> k,
                                   const std::function<std::vector<double>(std::array<double, 3>)>& bands_at,
                                   int bands, double abs, double rel) {
    program_bands(m, k);
    bands::GradientWork work;
    bands::band_gradient(m, work);
    const double h = 1e-4;
    for (int K = 0; K < 3; ++K) {
        auto kp = k, km = k;
        kp[static_cast<std::size_t>(K)] += h;
        km[static_cast<std::size_t>(K)] -= h;
        const auto ep = bands_at(kp), em = bands_at(km);
        for (int b = 1; b <= bands; ++b) {
            const std::size_t i = static_cast<std::size_t>(b - 1);
            const double fd = (ep[i] - em[i]) / (2 * h) / 13.6058;
            EXPECT_NEAR(m.on.DEDK(b, K + 1), fd, abs + rel * std::fabs(fd)) << "band " << b << " axis " << K + 1;
        }
    }
}

}  // namespace kreno::geometry::fixture
