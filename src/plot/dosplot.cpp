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
            if (body.rfind("energy_zero_ev:", 0) == 0) {
                try {
                    d.zero_fermi = std::stod(body.substr(15)) != 0;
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
        auto integral = [](const std::string& nm) {
            return nm == "integrated" || nm.rfind("icoop_", 0) == 0 || nm.rfind("icohp_", 0) == 0;
        };
        if (d.curves.empty()) {
            d.coop = names.size() > 1 && names[1] != "total";
            d.cohp = names.size() > 1 && names[1].rfind("cohp_", 0) == 0;
            for (std::size_t c = 1; c < names.size(); ++c) {
                const std::string& nm = names[c];
                if (integral(nm)) continue;
                // Bonds are labelled by their names without the column's kind.
                const auto u = nm.find('_');
                d.curves.push_back({nm, {}, d.coop && u != std::string::npos ? nm.substr(u + 1) : std::string()});
            }
        }
        d.e.push_back(v[0]);
        std::size_t k = 0;
        for (std::size_t c = 1; c < names.size(); ++c) {
            const std::string& nm = names[c];
            if (integral(nm)) continue;
            d.curves[k++].v.push_back(d.cohp ? -v[c] : v[c]);  // -COHP: bonding to the right
        }
    }
    if (d.e.empty()) throw ToolError(name + ": holds no rows of a kreno-dos table");
    // A density of states is drawn with the --project sets when it has them
    // (the columns after the groups), else with its group projections.
    if (!d.coop) {
        std::size_t last_fixed = 0;
        for (std::size_t c = 0; c < d.curves.size(); ++c) {
            const std::string& nm = d.curves[c].name;
            if (nm == "total" || nm.rfind("atom", 0) == 0 || nm.rfind("group", 0) == 0) last_fixed = c;
        }
        if (last_fixed + 1 < d.curves.size()) {
            std::vector<DosCurve> keep{d.curves[0]};
            keep.insert(keep.end(), d.curves.begin() + static_cast<std::ptrdiff_t>(last_fixed + 1), d.curves.end());
            d.curves = keep;
        } else if (std::any_of(d.curves.begin(), d.curves.end(),
                               [](const DosCurve& c) { return c.name.rfind("group", 0) == 0; })) {
            std::erase_if(d.curves, [](const DosCurve& c) { return c.name != "total" && c.name.rfind("group", 0) != 0; });
        }
    }
    return d;
}

DosPicture dos_picture(const ZoneTables& t, const ZoneIntegrals& r) {
    DosPicture pic;
    pic.title = t.title;
    pic.fermi = r.fermi.level - t.zero;
    pic.zero_fermi = t.zero != 0;
    pic.curves.push_back({"total", {}, ""});
    std::vector<const Projection*> shown;
    const bool sets = t.sets_from < t.projections.size();
    for (std::size_t i = 0; i < t.projections.size(); ++i) {
        const Projection& p = t.projections[i];
        if (sets ? i >= t.sets_from : p.name.rfind("group", 0) == 0) {
            shown.push_back(&p);
            pic.curves.push_back({p.name, {}, ""});
        }
    }
    for (int g = 0; g < r.rows; ++g) {
        pic.e.push_back(r.emin + g * r.step - t.zero);
        pic.curves[0].v.push_back(r.density(g, 0));
        for (std::size_t k = 0; k < shown.size(); ++k) {
            double v = 0;
            for (int c : shown[k]->cols) v += r.density(g, c + 1);
            pic.curves[k + 1].v.push_back(v);
        }
    }
    return pic;
}

namespace {

DosPicture bond_picture(const ZoneTables& t, const std::vector<Projection>& bonds, const std::vector<int>& edge,
                        const ZoneIntegrals& r, double sign) {
    DosPicture pic;
    pic.title = t.title;
    pic.fermi = r.fermi.level - t.zero;
    pic.zero_fermi = t.zero != 0;
    pic.coop = true;
    for (std::size_t k = 0; k < bonds.size(); ++k)
        pic.curves.push_back({bonds[k].name, {}, k < t.bond_labels.size() ? t.bond_labels[k] : ""});
    for (int g = 0; g < r.rows; ++g) {
        pic.e.push_back(r.emin + g * r.step - t.zero);
        for (std::size_t k = 0; k < bonds.size(); ++k) pic.curves[k].v.push_back(sign * r.edge_density(g, edge[k]));
    }
    return pic;
}

const std::string& shown_label(const DosCurve& c) { return c.label.empty() ? c.name : c.label; }

// Characters on screen of a UTF-8 label.
std::size_t glyphs(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

DosPicture coop_picture(const ZoneTables& t, const ZoneIntegrals& r) { return bond_picture(t, t.bonds, r.coop_edge, r, 1); }

DosPicture cohp_picture(const ZoneTables& t, const ZoneIntegrals& r) {
    DosPicture pic = bond_picture(t, t.cohp, r.cohp_edge, r, -1);
    pic.cohp = true;
    return pic;
}

double legend_width(const DosPicture& d, double font) {
    std::size_t most = 0;
    const std::size_t shown = std::min<std::size_t>(d.curves.size(), MAX_CURVES);
    for (std::size_t c = 0; c < shown; ++c) most = std::max(most, glyphs(shown_label(d.curves[c])));
    if (d.curves.size() > shown) most = std::max<std::size_t>(most, 22);
    return 26 + 6.4 * font * static_cast<double>(most);
}

bool legend_outside(const DosPicture& d, double panel_width, double font) {
    return legend_width(d, font) > 0.4 * panel_width;
}

void dos_panel(std::ostream& s, const DosPicture& d, const Panel& panel, double font) {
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
    const std::string clip = d.cohp ? "cohp-frame" : d.coop ? "coop-frame" : "dos-frame";
    s << "<defs><clipPath id=\"" << clip << "\"><rect x=\"" << px(x0) << "\" y=\"" << px(top) << "\" width=\""
      << px(x1 - x0) << "\" height=\"" << px(bottom - top) << "\"/></clipPath></defs>\n";
    s << "<g id=\"" << (d.cohp ? "cohp" : d.coop ? "coop" : "dos") << "\" font-size=\"" << px(12 * font) << "\">\n";
    if (d.coop)
        s << "<line x1=\"" << px(X(0)) << "\" y1=\"" << px(top) << "\" x2=\"" << px(X(0)) << "\" y2=\"" << px(bottom)
          << "\" stroke=\"#9a9a9a\" stroke-width=\"0.8\"/>\n";
    // The legend: inside the frame's top right corner on a white ground when
    // it fits, else beside the frame.
    const bool outside = legend_outside(d, x1 - x0, font);
    const double lw = legend_width(d, font), row = 15 * font;
    const std::size_t rows = shown + (d.curves.size() > shown ? 1 : 0);
    const double lh = row * static_cast<double>(rows) + 6;
    // Inside the frame the legend takes the top right corner, or the
    // bottom right one where the curves reach less far right under it.
    auto reach = [&](double ya, double yb) {
        double most = vlo;
        for (std::size_t c = 0; c < shown; ++c)
            for (std::size_t i = 0; i < d.e.size(); ++i) {
                const double y = Y(d.e[i]);
                if (y >= ya && y <= yb) most = std::max(most, d.curves[c].v[i]);
            }
        return most;
    };
    const bool low = !outside && reach(bottom - 6 - lh, bottom) < reach(top, top + 6 + lh);
    const double lx = outside ? x1 + 8 : x1 - lw - 4, ly = low ? bottom - 6 - lh : top + 6;
    if (!outside)
        s << "<rect class=\"legend\" x=\"" << px(lx) << "\" y=\"" << px(ly) << "\" width=\"" << px(lw) << "\" height=\""
          << px(row * rows + 6) << "\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"none\"/>\n";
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
          << (total ? "1.5" : "1.3") << "\" stroke-linejoin=\"round\" points=\"" << pts << "\"/>\n";
    }
    for (std::size_t c = 0; c < shown; ++c) {
        const bool total = c == 0 && !d.coop;
        const char* colour = total ? "#000000" : COLOURS[(d.coop ? c : c - 1) % 8];
        const double y = ly + row * (static_cast<double>(c) + 0.5) + 3;
        s << "<line class=\"legend-key\" x1=\"" << px(lx + 4) << "\" y1=\"" << px(y) << "\" x2=\"" << px(lx + 20)
          << "\" y2=\"" << px(y) << "\" stroke=\"" << colour << "\" stroke-width=\"2.2\"/>\n"
          << "<text class=\"legend-text\" x=\"" << px(lx + 24) << "\" y=\"" << px(y + 4 * font) << "\" font-size=\""
          << px(11 * font) << "\">" << xml(shown_label(d.curves[c])) << "</text>\n";
    }
    if (d.curves.size() > shown)
        s << "<text class=\"legend-text\" x=\"" << px(lx + 24) << "\" y=\"" << px(ly + row * (shown + 0.5) + 3 + 4 * font)
          << "\" font-size=\"" << px(11 * font) << "\">(+" << d.curves.size() - shown << " more in the table)</text>\n";
    if (d.fermi) fermi_line(s, *d.fermi, d.zero_fermi, x0, x1, panel.energy, font);
    s << "<rect x=\"" << px(x0) << "\" y=\"" << px(top) << "\" width=\"" << px(x1 - x0) << "\" height=\""
      << px(bottom - top) << "\" fill=\"none\" stroke=\"black\" stroke-width=\"1.2\"/>\n";
    const double step = nice_step(vlo, vmax, d.coop ? 4 : 3);
    const int dec = decimals_for(step);
    for (double v : tick_values(vlo, vmax, step))
        s << "<path d=\"M" << px(X(v)) << "," << px(bottom) << "v-5\" stroke=\"black\" stroke-width=\"1\"/>\n"
          << "<text x=\"" << px(X(v)) << "\" y=\"" << px(bottom + 16 * font) << "\" text-anchor=\"middle\">"
          << tick_text(v, dec) << "</text>\n";
    s << "<text x=\"" << px((x0 + x1) / 2) << "\" y=\"" << px(bottom + 34 * font) << "\" font-size=\"" << px(13 * font)
      << "\" text-anchor=\"middle\">"
      << (d.cohp   ? "\u2190 antibonding   \u2212COHP   bonding \u2192"
          : d.coop ? "\u2190 antibonding   COOP   bonding \u2192"
                   : "DOS (states/eV/cell)")
      << "</text>\n</g>\n";
}

std::string dos_svg(const DosPicture& d, std::optional<double> emin, std::optional<double> emax,
                    const PictureSize& size) {
    const double font = size.font;
    const double H = size.height > 0 ? size.height : 520, left = 74 * std::max(1.0, font * 0.85), top = 70,
                 bottom = H - 52 * font;
    double W = size.width > 0 ? size.width : 440;
    double right = W - 22;
    if (legend_outside(d, right - left, font)) {
        if (size.width > 0) right = W - 22 - legend_width(d, font) - 8;
        else W += legend_width(d, font) + 8;
    }
    auto [ylo, yhi] = default_window(d.e.front(), d.e.back(), d.fermi);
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
    dos_panel(s, d, Panel{left, right, energy}, font);
    const double ystep = nice_step(ylo, yhi, 6);
    const int yd = decimals_for(ystep);
    s << "<g id=\"energy-axis\" font-size=\"" << px(13 * font) << "\">\n";
    for (double e : tick_values(ylo, yhi, ystep))
        s << "<path d=\"M" << px(left) << "," << px(Y(e)) << "h6\" stroke=\"black\" stroke-width=\"1\"/>\n"
          << "<text x=\"" << px(left - 8) << "\" y=\"" << px(Y(e) + 4.5) << "\" text-anchor=\"end\">"
          << tick_text(e, yd) << "</text>\n";
    s << "<text transform=\"translate(20," << px((top + bottom) / 2) << ") rotate(-90)\" font-size=\"" << px(15 * font)
      << "\" text-anchor=\"middle\">" << (d.zero_fermi ? "E \u2212 E<tspan baseline-shift=\"sub\">F</tspan> (eV)" : "Energy (eV)")
      << "</text>\n";
    if (!d.title.empty())
        s << "<text x=\"" << px(left) << "\" y=\"" << px(40) << "\" font-size=\"" << px(14 * font)
          << "\" font-weight=\"bold\">" << xml(d.title) << "</text>\n";
    s << "</g>\n</svg>\n";
    return s.str();
}

}  // namespace kreno::tools
