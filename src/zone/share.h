// How kreno-dos shares its work: done here by this process's workers, or
// shared among cooperating processes (the MPI build), of which the first
// writes the outputs and messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zone/zone.h"

namespace kreno::tools {

// Returned by Sharing::points when the run ends here for this process
// without outputs (another one writes them): exit 0, quietly.
inline constexpr int POINTS_WRITTEN_ELSEWHERE = -1;

struct Sharing {
    // Fills z.e and z.w for every point of the mesh (z.N, z.C set) and
    // returns 0, or POINTS_WRITTEN_ELSEWHERE, or an exit status: 3 when an
    // overlap matrix is not positive definite (the program's message in
    // `message`), 2 with the complete text to print in `message` when
    // another process stopped on bad input. Throws std::bad_alloc when the
    // points do not fit in memory. Empty: every point computed here.
    std::function<int(const Model& m, const Mesh& mesh, const Columns& cols, int threads, ZoneData& z,
                      std::string& message)>
        points;
    // The integration's share (see Integrator).
    int slice = 0, slices = 1;
    std::function<void(std::vector<double>&)> combine;
    // This process writes the outputs; the others end after the tables'
    // integrals, which every process takes part in.
    bool writes = true;
};

}  // namespace kreno::tools
