// How kreno-dos gets the results of every irreducible point: computed here by
// this process's workers, or shared among cooperating processes (the MPI
// build) whose first process gathers them and writes the outputs.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/dos.h"

namespace kreno::tools {

// Returned by a PointSharing when this process's part is done and another
// process writes the outputs: the process ends quietly with exit 0.
inline constexpr int POINTS_WRITTEN_ELSEWHERE = -1;

// Fills z.e and z.w for every point of the mesh (z.N, z.C set) and returns
// 0, or POINTS_WRITTEN_ELSEWHERE, or an exit status: 3 when an overlap matrix
// is not positive definite (the program's message in `message`), 2 with the
// complete text to print in `message` when another process stopped on bad
// input. Throws std::bad_alloc when the points do not fit in memory.
using PointSharing = std::function<int(const Model& m, const Mesh& mesh, const Columns& cols, int threads,
                                       ZoneData& z, std::string& message)>;

// kreno-dos with the points shared by `share` (every point computed here
// when it is empty).
int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const PointSharing& share);

}  // namespace kreno::tools
