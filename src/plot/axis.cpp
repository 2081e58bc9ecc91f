#include "plot/axis.h"

#include "plot/svg.h"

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

void fermi_line(std::ostream& s, double ef, bool zero_fermi, double x0, double x1, const EnergyScale& energy,
                double font) {
    using svg::px;
    using svg::tick_text;
    if (!(ef >= energy.ylo && ef <= energy.yhi)) return;
    const double y = energy.y(ef);
    s << "<line class=\"fermi\" x1=\"" << px(x0) << "\" y1=\"" << px(y) << "\" x2=\"" << px(x1) << "\" y2=\"" << px(y)
      << "\" stroke=\"#c0392b\" stroke-width=\"1.3\" stroke-dasharray=\"6 4\"/>\n";
    s << "<text class=\"fermi-label\" x=\"" << px(x1 - 4) << "\" y=\"" << px(y - 5) << "\" font-size=\"" << px(11 * font)
          << "\" fill=\"#c0392b\" text-anchor=\"end\">E<tspan baseline-shift=\"sub\" font-size=\"" << px(8 * font)
          << "\">F</tspan> = " << (zero_fermi ? std::string("0") : tick_text(ef, 2) + " eV") << "</text>\n";
}

}  // namespace kreno::tools
