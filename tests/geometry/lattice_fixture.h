// Models built as the driver builds them (lattice sum completed or
// converged, real-space matrices) and the program's own band energies, for
// the lattice-sum tests.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "bands/calc.h"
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

}  // namespace kreno::geometry::fixture
