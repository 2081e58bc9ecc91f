// The progress of a run on a terminal: one line per job, rewritten in place
// as its k-points go by. When standard error is not a terminal (a file, a
// pipe, a batch queue) nothing is written.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "model/model.h"

namespace kreno {

// Asked once: a system call per k-point otherwise.
inline bool stderr_is_terminal() {
    static const bool terminal = ::isatty(2) != 0;
    return terminal;
}

// How many k-points a job may have is known, how many it has is not.
inline void progress_point(const JobNotes& n) {
    if (!stderr_is_terminal()) return;
    std::fprintf(stderr, "\rjob %d: k-point %d (at most %d)\033[K", n.job, n.kpoint, MXKPT);
    std::fflush(stderr);
}

// Ends the job's line, so that what follows on standard error starts on a
// line of its own.
inline void progress_end(const JobNotes& n) {
    if (!stderr_is_terminal() || n.kpoint == 0) return;
    std::fprintf(stderr, "\rjob %d: %d k-point%s\033[K\n", n.job, n.kpoint, n.kpoint == 1 ? "" : "s");
    std::fflush(stderr);
}

}  // namespace kreno
