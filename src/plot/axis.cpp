#include "plot/axis.h"

namespace kreno::tools {

double nice_step(double lo, double hi, int target) {
    const double span = hi - lo;
    if (!(span > 0)) return 1;
    const double raw = span / target;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0})
        if (f * mag >= raw * 0.999) return f * mag;
    return 10 * mag;
}

std::vector<double> tick_values(double lo, double hi, double step) {
    std::vector<double> v;
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + 1e-9 * step; t += step) v.push_back(t);
    return v;
}

}  // namespace kreno::tools
