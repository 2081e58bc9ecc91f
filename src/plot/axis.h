// Axis arithmetic shared by the pictures: round tick steps, the ticks of an
// axis and the decimals of their labels, and the vertical energy scale that
// a band picture and a density-of-states panel beside it share.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace kreno::tools {

// Values at round steps (1, 2 or 5 times a power of ten) covering [lo, hi]
// with about `target` intervals.
double nice_step(double lo, double hi, int target);

// The multiples of `step` from lo to hi (within a billionth of a step),
// lowest first, each the one before plus step.
std::vector<double> tick_values(double lo, double hi, double step);

// Decimals enough to tell ticks `step` apart.
inline int decimals_for(double step) { return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))); }

// Energy upward: ylo at `bottom`, yhi at `top` (picture units).
struct EnergyScale {
    double ylo = 0, yhi = 1, top = 0, bottom = 1;
    double y(double e) const { return bottom - (e - ylo) / (yhi - ylo) * (bottom - top); }
};

// A box from x0 to x1 on an energy scale: a panel drawn beside a picture.
struct Panel {
    double x0 = 0, x1 = 1;
    EnergyScale energy;
};

}  // namespace kreno::tools
