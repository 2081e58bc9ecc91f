// Every number a run prints is finite, or the run stops saying which was not.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "model/model.h"

namespace kreno {

// "job 2, k-point 5": where a message belongs; the k-point only once the
// job's k-point loop has started.
inline std::string job_point(const JobNotes& n) {
    std::string s = "job " + std::to_string(n.job);
    if (n.kpoint > 0) s += ", k-point " + std::to_string(n.kpoint);
    return s;
}

inline std::string shown(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Ends the run with the status of numerical failures (3): the report ends
// with the message and where it arose; the driver repeats it on standard
// error.
[[noreturn]] inline void stop_non_finite(Model& m, const std::string& what) {
    static const recordio::Format ERROR_LINES("(/,' ***** ERROR *****')");
    m.io.write(6, ERROR_LINES);
    m.io.write_text(6, " " + job_point(m.notes) + ": " + what);
    throw StopRun{3, what};
}

}  // namespace kreno
