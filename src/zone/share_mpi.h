// kreno-dos over MPI (built with -DKRENO_MPI=ON): the processes of
// `mpirun -np P` share the mesh points and the tables' integrals, and the
// first one writes the outputs (see share_mpi.cpp).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "zone/share.h"

namespace kreno::tools {

// A program that does its part of the work as `share` says.
using SharedProgram = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                              const Sharing& share);

// Starts MPI, runs `program` in every process with its share (only the
// first process speaks on the standard streams), ends MPI, and returns the
// exit status of the first process, which every process ends with.
int run_shared(int argc, char** argv, SharedProgram program);

}  // namespace kreno::tools
