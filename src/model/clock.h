// The "C-TIME" of the progress lines: processor time used by the process.
#pragma once

#include <ctime>

namespace kreno {

inline float cpu_seconds() { return static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC); }

}  // namespace kreno
