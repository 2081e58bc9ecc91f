// Every number a run prints is finite, or the run stops saying which was not.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "model/model.h"

namespace kreno {

// "job 2, k-point 5": where a message belongs; the k-point only once the
// job's k-point loop has started.
inline std::string job_point(const Progress& p) {
    std::string s = "job " + std::to_string(p.JOB);
    if (p.KPT > 0) s += ", k-point " + std::to_string(p.KPT);
    return s;
}

inline std::string shown(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Ends the run with the status of numerical failures (3): the report ends
// with the message, which goes to standard error as well.
[[noreturn]] inline void stop_non_finite(recordio::Units& io, const std::string& what) {
    static const recordio::Format ERROR_LINES("(/,' ***** ERROR *****')");
    io.write(6, ERROR_LINES);
    io.write_text(6, " " + what);
    std::fprintf(stderr, "kreno: %s\n", what.c_str());
    throw StopRun{3};
}

}  // namespace kreno
