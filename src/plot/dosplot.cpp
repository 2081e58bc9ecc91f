#include "plot/dosplot.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "plot/axis.h"
#include "plot/svg.h"
#include "zone/pipeline.h"

namespace kreno::tools {

using svg::px;
using svg::tick_text;
using svg::xml;

namespace {

const char* const COLOURS[] = {"#1f4e9c", "#c0392b", "#27864a", "#8e44ad", "#d4820f", "#17a2b8", "#7f5539", "#e84393"};
constexpr int MAX_CURVES = 9;  // the total and up to eight projections or bonds

// Table lines may end in carriage returns.
std::string trim_line(const std::string& s) { return trim(s, " \t\r"); }

}  // namespace

DosPicture read_dos_table(const std::string& text, const std::string& name) {
    DosPicture d;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> names;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const std::string t = trim_line(line);
        if (t.empty()) continue;
        if (t[0] == '#') {
            const std::string body = trim_line(t.substr(1));
            if (body.rfind("title:", 0) == 0) d.title = trim_line(body.substr(6));
            if (body.rfind("fermi_level_ev:", 0) == 0) {
                try {
                    d.fermi = std::stod(body.substr(15));
                } catch (const std::exception&) {
                }
            }
            if (body.rfind("energy_ev ", 0) == 0) {
                std::istringstream h(body);
                std::string w;
                names.clear();
                while (h >> w) names.push_back(w);
            }
            continue;
        }
        if (names.empty()) throw ToolError(name + ":" + std::to_string(n) + ": no \"# energy_ev ...\" header line before the data");
        std::istringstream r(t);
        std::vector<double> v;
        std::string f;
        while (r >> f) {
            try {
                std::size_t used = 0;
                v.push_back(std::stod(f, &used));
                if (used != f.size()) throw std::invalid_argument(f);
            } catch (const std::exception&) {
                throw ToolError(name + ":" + std::to_string(n) + ": \"" + f + "\" is not a number");
            }
        }
        if (v.size() != names.size())
            throw ToolError(name + ":" + std::to_string(n) + ": " + std::to_string(v.size()) + " columns where the header names " +
                            std::to_string(names.size()));
        if (d.curves.empty()) {
            d.coop = names.size() > 1 && names[1] != "total";
            for (std::size_t c = 1; c < names.size(); ++c) {
                const std::string& nm = names[c];
                if (nm == "integrated" || nm.rfind("icoop_", 0) == 0) continue;
                d.curves.push_back({nm, {}});
            }
        }
        d.e.push_back(v[0]);
        std::size_t k = 0;
        for (std::size_t c = 1; c < names.size(); ++c) {
            const std::string& nm = names[c];
            if (nm == "integrated" || nm.rfind("icoop_", 0) == 0) continue;
            d.curves[k++].v.push_back(v[c]);
        }
    }
    if (d.e.empty()) throw ToolError(name + ": holds no rows of a kreno-dos table");
    // A density of states is drawn with its group projections, when it has any.
    if (!d.coop && std::any_of(d.curves.begin(), d.curves.end(), [](const DosCurve& c) { return c.name.rfind("group", 0) == 0; }))
        std::erase_if(d.curves, [](const DosCurve& c) { return c.name != "total" && c.name.rfind("group", 0) != 0; });
    return d;
}

DosPicture dos_picture(const ZoneTables& t, const ZoneIntegrals& r) {
    DosPicture pic;
    pic.title = t.title;
    pic.fermi = r.fermi.level;
    pic.curves.push_back({"total", {}});
    std::vector<const Projection*> groups;
    for (const Projection& p : t.projections)
        if (p.name.rfind("group", 0) == 0) {
            groups.push_back(&p);
            pic.curves.push_back({p.name, {}});
        }
    for (int g = 0; g < r.rows; ++g) {
        pic.e.push_back(r.emin + g * r.step);
        pic.curves[0].v.push_back(r.density(g, 0));
        for (std::size_t k = 0; k < groups.size(); ++k) {
            double v = 0;
            for (int c : groups[k]->cols) v += r.density(g, c + 1);
            pic.curves[k + 1].v.push_back(v);
        }
    }
    return pic;
}

DosPicture coop_picture(const ZoneTables& t, const ZoneIntegrals& r) {
    DosPicture pic;
    pic.title = t.title;
    pic.fermi = r.fermi.level;
    pic.coop = true;
    for (const Projection& b : t.bonds) pic.curves.push_back({b.name, {}});
    for (int g = 0; g < r.rows; ++g) {
        pic.e.push_back(r.emin + g * r.step);
        for (std::size_t k = 0; k < t.bonds.size(); ++k) pic.curves[k].v.push_back(r.density(g, t.bonds[k].cols[0] + 1));
    }
    return pic;
}

void dos_panel(std::ostream& s, const DosPicture& d, const Panel& panel) {
    const double x0 = panel.x0, x1 = panel.x1, top = panel.energy.top, bottom = panel.energy.bottom;
    const double ylo = panel.energy.ylo, yhi = panel.energy.yhi;
    auto Y = [&](double e) { return panel.energy.y(e); };
    const std::size_t shown = std::min<std::size_t>(d.curves.size(), MAX_CURVES);
    double vmax = 0;
    for (std::size_t c = 0; c < shown; ++c)
        for (std::size_t i = 0; i < d.e.size(); ++i)
            if (d.e[i] >= ylo && d.e[i] <= yhi) vmax = std::max(vmax, std::abs(d.curves[c].v[i]));
    if (!(vmax > 0)) vmax = 1;
    vmax *= 1.05;
    const double vlo = d.coop ? -vmax : 0;
    auto X = [&](double v) { return x0 + (v - vlo) / (vmax - vlo) * (x1 - x0); };
    const std::string clip = d.coop ? "coop-frame" : "dos-frame";
    s << "<defs><clipPath id=\"" << clip << "\"><rect x=\"" << px(x0) << "\" y=\"" << px(top) << "\" width=\""
      << px(x1 - x0) << "\" height=\"" << px(bottom - top) << "\"/></clipPath></defs>\n";
    s << "<g id=\"" << (d.coop ? "coop" : "dos") << "\" font-size=\"12\">\n";
    if (d.coop)
        s << "<line x1=\"" << px(X(0)) << "\" y1=\"" << px(top) << "\" x2=\"" << px(X(0)) << "\" y2=\"" << px(bottom)
          << "\" stroke=\"#9a9a9a\" stroke-width=\"0.8\"/>\n";
    for (std::size_t c = shown; c-- > 0;) {
        const bool total = c == 0 && !d.coop;
        std::string pts;
        for (std::size_t i = 0; i < d.e.size(); ++i) {
            // Only the window, with one row beyond each edge.
            if ((i + 1 < d.e.size() && d.e[i + 1] < ylo) || (i > 0 && d.e[i - 1] > yhi)) continue;
            if (!pts.empty()) pts += ' ';
            pts += px(X(d.curves[c].v[i])) + "," + px(Y(d.e[i]));
        }
        const char* colour = total ? "#000000" : COLOURS[(d.coop ? c : c - 1) % 8];
        s << "<polyline clip-path=\"url(#" << clip << ")\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\""
          << (total ? "1.4" : "1.1") << "\" stroke-linejoin=\"round\" points=\"" << pts << "\"/>\n";
        s << "<line x1=\"" << px(x1 - 96) << "\" y1=\"" << px(top + 14 + 15 * c) << "\" x2=\"" << px(x1 - 80)
          << "\" y2=\"" << px(top + 14 + 15 * c) << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n"
          << "<text x=\"" << px(x1 - 76) << "\" y=\"" << px(top + 18 + 15 * c) << "\" font-size=\"11\">"
          << xml(d.curves[c].name) << "</text>\n";
    }
    if (d.curves.size() > shown)
        s << "<text x=\"" << px(x1 - 76) << "\" y=\"" << px(top + 18 + 15 * shown) << "\" font-size=\"11\">(+"
          << d.curves.size() - shown << " more in the table)</text>\n";
    if (d.fermi && *d.fermi >= ylo && *d.fermi <= yhi)
        s << "<line x1=\"" << px(x0) << "\" y1=\"" << px(Y(*d.fermi)) << "\" x2=\"" << px(x1) << "\" y2=\""
          << px(Y(*d.fermi)) << "\" stroke=\"#c0392b\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"/>\n"
          << "<text x=\"" << px(x1 - 4) << "\" y=\"" << px(Y(*d.fermi) - 4)
          << "\" font-size=\"11\" fill=\"#c0392b\" text-anchor=\"end\">E"
          << "<tspan baseline-shift=\"sub\" font-size=\"8\">F</tspan></text>\n";
    s << "<rect x=\"" << px(x0) << "\" y=\"" << px(top) << "\" width=\"" << px(x1 - x0) << "\" height=\""
      << px(bottom - top) << "\" fill=\"none\" stroke=\"black\" stroke-width=\"1.2\"/>\n";
    const double step = nice_step(vlo, vmax, d.coop ? 4 : 3);
    const int dec = decimals_for(step);
    for (double v : tick_values(vlo, vmax, step))
        s << "<path d=\"M" << px(X(v)) << "," << px(bottom) << "v-5\" stroke=\"black\" stroke-width=\"1\"/>\n"
          << "<text x=\"" << px(X(v)) << "\" y=\"" << px(bottom + 16) << "\" text-anchor=\"middle\">"
          << tick_text(v, dec) << "</text>\n";
    s << "<text x=\"" << px((x0 + x1) / 2) << "\" y=\"" << px(bottom + 34) << "\" font-size=\"13\" text-anchor=\"middle\">"
      << (d.coop ? "\u2190 antibonding   COOP   bonding \u2192" : "DOS (states/eV/cell)") << "</text>\n</g>\n";
}

std::string dos_svg(const DosPicture& d, std::optional<double> emin, std::optional<double> emax) {
    const double W = 400, H = 470, left = 74, right = W - 22, top = 70, bottom = H - 52;
    double ylo = d.e.front(), yhi = d.e.back();
    if (emin) ylo = *emin;
    if (emax) yhi = *emax;
    if (!(yhi > ylo)) yhi = ylo + 1;
    const EnergyScale energy{ylo, yhi, top, bottom};
    auto Y = [&](double e) { return energy.y(e); };
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!-- kreno-dos -->\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"Helvetica, Arial, 'DejaVu Sans', sans-serif\">\n"
      << "<title>" << xml(d.title.empty() ? (d.coop ? "COOP" : "density of states") : d.title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    dos_panel(s, d, Panel{left, right, energy});
    const double ystep = nice_step(ylo, yhi, 6);
    const int yd = decimals_for(ystep);
    s << "<g id=\"energy-axis\" font-size=\"13\">\n";
    for (double e : tick_values(ylo, yhi, ystep))
        s << "<path d=\"M" << px(left) << "," << px(Y(e)) << "h6\" stroke=\"black\" stroke-width=\"1\"/>\n"
          << "<text x=\"" << px(left - 8) << "\" y=\"" << px(Y(e) + 4.5) << "\" text-anchor=\"end\">"
          << tick_text(e, yd) << "</text>\n";
    s << "<text transform=\"translate(20," << px((top + bottom) / 2)
      << ") rotate(-90)\" font-size=\"15\" text-anchor=\"middle\">Energy (eV)</text>\n";
    if (!d.title.empty())
        s << "<text x=\"" << px(left) << "\" y=\"" << px(40) << "\" font-size=\"14\" font-weight=\"bold\">"
          << xml(d.title) << "</text>\n";
    s << "</g>\n</svg>\n";
    return s.str();
}

}  // namespace kreno::tools
