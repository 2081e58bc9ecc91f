// How many processors the process may run on: the affinity mask, so that
// `taskset` restricts the program; the hardware count where that fails.
#pragma once

#include <sched.h>

#include <thread>

namespace kreno {

inline int available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

}  // namespace kreno
