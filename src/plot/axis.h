// Axis arithmetic shared by the pictures: round tick steps, the ticks of an
// axis and the decimals of their labels, the vertical energy scale that a
// band picture and a density-of-states panel beside it share, and the Fermi
// level drawn across both.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <utility>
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

// The window a picture shows by default: from 20 eV below the reference
// (the Fermi level) to 10 eV above it, within what the data span [lo, hi].
inline std::pair<double, double> default_window(double lo, double hi, std::optional<double> ref) {
    if (!ref) return {lo, hi};
    const double a = std::max(lo, *ref - 20), b = std::min(hi, *ref + 10);
    return b > a ? std::pair{a, b} : std::pair{lo, hi};
}

// The Fermi level as a dashed line (class "fermi") across x0..x1,
// labelled with its value ("E_F = 0" when energies count from it).
void fermi_line(std::ostream& s, double ef, bool zero_fermi, double x0, double x1, const EnergyScale& energy,
                double font);

}  // namespace kreno::tools
