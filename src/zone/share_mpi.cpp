// kreno-dos over MPI: `mpirun -np P kreno-dos ...` shares the
// irreducible points of the mesh among the P processes in fixed contiguous
// blocks, each process computing its block on its own processors, and every
// process receives all of them in the slots a single process fills; the
// integrals of the tables are then shared by blocks of energies, and the
// first process alone writes the outputs and messages. Every process reads
// the deck and options alike, so they reach the same decisions; where one
// still stops on its own (a deck it cannot read, memory), the processes agree
// on the exit status before exchanging results, so none waits for one that
// has left.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <new>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "zone/pipeline.h"
#include "zone/share.h"
#include "zone/share_mpi.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

struct World {
    int rank = 0, size = 1;
    // Points [first(r), first(r + 1)) belong to process r.
    std::size_t first(int r, std::size_t K) const {
        return K / static_cast<std::size_t>(size) * static_cast<std::size_t>(r) +
               std::min(K % static_cast<std::size_t>(size), static_cast<std::size_t>(r));
    }
};

// What the processes agreed on: the highest exit status any of them met
// (0: none), whether any ended before the points, and on the first process
// the text of the lowest-numbered process that met that status.
struct Agreement {
    int status = 0;
    bool early = false;
    std::string text;
};

// Collective: every process calls it exactly once, either where the points
// are shared or, when it ended before them, on its way out.
Agreement agree(const World& w, int status, bool early, const std::string& text) {
    int mine[2] = {status, early ? 1 : 0}, all[2] = {0, 0};
    MPI_Allreduce(mine, all, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    Agreement a{all[0], all[1] != 0, {}};
    if (a.status <= 0) return a;
    // The failing processes' texts to the first; the lowest-numbered one is told.
    const bool failed = status == a.status;
    int length[2] = {failed ? 1 : 0, failed ? static_cast<int>(text.size()) : 0};
    std::vector<int> lengths(w.rank == 0 ? 2 * static_cast<std::size_t>(w.size) : 0);
    MPI_Gather(length, 2, MPI_INT, lengths.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> counts, displs;
    std::string all_text;
    if (w.rank == 0) {
        for (int r = 0; r < w.size; ++r) counts.push_back(lengths[2 * static_cast<std::size_t>(r) + 1]);
        displs.assign(counts.size(), 0);
        std::partial_sum(counts.begin(), counts.end() - 1, displs.begin() + 1);
        all_text.resize(static_cast<std::size_t>(displs.back() + counts.back()));
    }
    MPI_Gatherv(text.data(), length[1], MPI_CHAR, all_text.data(), counts.data(), displs.data(), MPI_CHAR, 0,
                MPI_COMM_WORLD);
    if (w.rank == 0)
        for (int r = 0; r < w.size; ++r)
            if (lengths[2 * static_cast<std::size_t>(r)]) {
                a.text = all_text.substr(static_cast<std::size_t>(displs[static_cast<std::size_t>(r)]),
                                         static_cast<std::size_t>(counts[static_cast<std::size_t>(r)]));
                break;
            }
    return a;
}

// Every process's block to every process, in units of one point's values
// (N energies, N*C weights), so that the counts stay small whatever the mesh.
void share_blocks(const World& w, std::size_t K, int per_point, double* all) {
    if (per_point == 0) return;
    MPI_Datatype point;
    MPI_Type_contiguous(per_point, MPI_DOUBLE, &point);
    MPI_Type_commit(&point);
    std::vector<int> counts, displs;
    for (int r = 0; r < w.size; ++r) {
        counts.push_back(static_cast<int>(w.first(r + 1, K) - w.first(r, K)));
        displs.push_back(static_cast<int>(w.first(r, K)));
    }
    // Each block was computed in place.
    MPI_Allgatherv(MPI_IN_PLACE, 0, point, all, counts.data(), displs.data(), point, MPI_COMM_WORLD);
    MPI_Type_free(&point);
}

int share_points(const World& w, const Model& m, const Mesh& mesh, const Columns& cols, int threads, ZoneData& z,
                 std::string& message) {
    const std::size_t K = mesh.k.size(), N = static_cast<std::size_t>(z.N), C = static_cast<std::size_t>(z.C);
    const std::size_t lo = w.first(w.rank, K), hi = w.first(w.rank + 1, K);
    int status = 0;
    std::string text;
    try {
        z.e.assign(K * N, 0.0);
        z.w.assign(K * N * C, 0.0);
    } catch (const std::bad_alloc&) {
        status = TOOL_BAD_INPUT;  // with no text: memory
    }
    if (status == 0 && hi > lo) {
        std::vector<int> points(hi - lo);
        std::iota(points.begin(), points.end(), static_cast<int>(lo));
        try {
            compute_points(m, mesh, points, cols, threads, z.e.data() + lo * N, z.w.data() + lo * N * C, &text);
        } catch (const StopRun&) {
            status = DOS_FAILED;  // the block's first failing point: the mesh's first on the lowest block
        }
    }
    const Agreement a = agree(w, status, false, text);
    if (a.status > 0) {
        // Texts reach the first process only; an empty one there is memory.
        if (w.rank == 0 && a.status == TOOL_BAD_INPUT && a.text.empty()) throw std::bad_alloc();
        message = a.text;
        return a.status;
    }
    if (a.early) return POINTS_WRITTEN_ELSEWHERE;
    share_blocks(w, K, static_cast<int>(N), z.e.data());
    share_blocks(w, K, static_cast<int>(N * C), z.w.data());
    return 0;
}

}  // namespace

int run_shared(int argc, char** argv, SharedProgram program) {
    int provided = 0;  // worker threads never call MPI
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    World w;
    MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &w.size);
    // Only the first process speaks; the others keep their words for it.
    std::ostringstream quiet_out, quiet_err;
    std::ostream& out = w.rank == 0 ? std::cout : quiet_out;
    std::ostream& err = w.rank == 0 ? std::cerr : quiet_err;
    bool agreed = false;
    Sharing share;
    share.points = [&](const Model& m, const Mesh& mesh, const Columns& cols, int threads, ZoneData& z,
                       std::string& message) {
        agreed = true;
        return share_points(w, m, mesh, cols, threads, z, message);
    };
    share.slice = w.rank;
    share.slices = w.size;
    share.combine = [](std::vector<double>& rows) {
        MPI_Allreduce(MPI_IN_PLACE, rows.data(), static_cast<int>(rows.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    };
    share.writes = w.rank == 0;
    int status = program(std::vector<std::string>(argv + 1, argv + argc), out, err, share);
    if (!agreed) {
        // Ended before the points: the others learn it, and the first
        // process tells the first message if it has none of its own.
        const Agreement a = agree(w, status, true, w.rank == 0 ? std::string() : quiet_err.str());
        if (w.rank == 0 && status == 0 && a.status > 0) std::cerr << a.text;
        status = std::max(status, a.status);
    }
    // The others wait for the first without spinning (it makes the tables,
    // maybe on a processor they share) and end with its status.
    MPI_Request request;
    MPI_Ibcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    for (int done = 0; MPI_Test(&request, &done, MPI_STATUS_IGNORE), !done;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::cout.flush();
    MPI_Finalize();
    return status;
}

}  // namespace kreno::tools
