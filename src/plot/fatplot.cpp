#include "plot/fatplot.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "plot/axis.h"
#include "plot/svg.h"

namespace kreno::tools {

using svg::px;
using svg::tick_text;
using svg::xml;

namespace {

const char* const SET_COLOURS[] = {"#c0392b", "#1f4e9c", "#27864a", "#d4820f", "#8e44ad", "#17a2b8", "#7f5539", "#e84393"};

// "G", "Gamma" as Γ; "K|U" part by part.
std::string greek(const std::string& label) {
    static const std::map<std::string, std::string> names = {{"G", "\u0393"},      {"GAMMA", "\u0393"},
                                                             {"DELTA", "\u0394"},  {"LAMBDA", "\u039B"},
                                                             {"SIGMA", "\u03A3"}};
    std::string out;
    for (const std::string& part : split(label, '|')) {
        if (!out.empty()) out += "|";
        const auto it = names.find(upper(part));
        out += it != names.end() ? it->second : part;
    }
    return out;
}

}  // namespace

FatBands read_fat_bands(const std::string& text, const std::string& name) {
    FatBands f;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> cols;
    int no = 0, last_k = 0;
    bool ours = false;
    while (std::getline(in, line)) {
        ++no;
        const std::string t = trim(line, " \t\r");
        if (t.empty()) continue;
        const std::string where = name + ":" + std::to_string(no);
        if (t[0] == '#') {
            const std::string body = trim(t.substr(1), " ");
            auto value = [&](const char* key) { return trim(body.substr(std::string(key).size()), " "); };
            double v = 0;
            if (body.rfind("kreno-dos", 0) == 0 && body.find("bands along") != std::string::npos) ours = true;
            if (body.rfind("title:", 0) == 0) f.title = value("title:");
            if (body.rfind("fermi_level_ev:", 0) == 0 && to_number(value("fermi_level_ev:"), v)) f.fermi = v;
            if (body.rfind("energy_zero_ev:", 0) == 0 && to_number(value("energy_zero_ev:"), v)) f.zero = v;
            if (body.rfind("special_points:", 0) == 0)
                for (const std::string& item : words(value("special_points:"))) {
                    const std::vector<std::string> p = split(item, ':');
                    double x = 0;
                    if (p.size() == 3 && to_number(p[2], x)) f.ticks.push_back({x, p[1]});
                }
            if (body.rfind("k_index ", 0) == 0) cols = words(body);
            continue;
        }
        if (!ours || cols.size() < 4)
            throw ToolError(where + ": not a kreno-dos --path table (no \"# k_index path_length_inv_A band energy_ev\" line "
                                    "before the rows)");
        const std::vector<std::string> v = words(t);
        if (v.size() != cols.size())
            throw ToolError(where + ": " + std::to_string(v.size()) + " columns where the header names " +
                            std::to_string(cols.size()));
        std::vector<double> x(v.size());
        for (std::size_t c = 0; c < v.size(); ++c)
            if (!to_number(v[c], x[c])) throw ToolError(where + ": \"" + v[c] + "\" is not a number");
        // Counts from 1, so that the casts below cannot leave an int.
        for (std::size_t c : {std::size_t{0}, std::size_t{2}})
            if (!(x[c] >= 1 && x[c] <= 1e9 && x[c] == std::floor(x[c])))
                throw ToolError(where + ": " + cols[c] + " \"" + v[c] + "\" is not a count from 1");
        const int k = static_cast<int>(x[0]), b = static_cast<int>(x[2]);
        if (f.sets.empty())
            for (std::size_t c = 4; c < cols.size(); ++c) f.sets.push_back(cols[c].substr(cols[c].rfind("weight_", 0) == 0 ? 7 : 0));
        if (k != last_k) {
            if (k != last_k + 1) throw ToolError(where + ": k_index " + std::to_string(k) + " after " + std::to_string(last_k));
            if (last_k >= 1 && f.N == 0) f.N = static_cast<int>(f.e.size());
            f.x.push_back(x[1]);
            last_k = k;
        }
        const int expected = static_cast<int>(f.e.size()) - (k - 1) * f.N + 1;
        if (f.N > 0 && b != expected) throw ToolError(where + ": band " + std::to_string(b) + " where " + std::to_string(expected) + " belongs");
        f.e.push_back(x[3]);
        for (std::size_t c = 4; c < x.size(); ++c) f.w.push_back(x[c]);
    }
    if (f.x.empty()) throw ToolError(name + ": holds no rows of a kreno-dos --path table");
    if (f.N == 0) f.N = static_cast<int>(f.e.size());
    if (f.e.size() != f.x.size() * static_cast<std::size_t>(f.N))
        throw ToolError(name + ": the last k-point has " + std::to_string(f.e.size() % f.N) + " of " + std::to_string(f.N) + " bands");
    f.jump_after.assign(f.x.size(), false);
    // A special point "K|U" ends a piece of the path.
    for (const auto& [x, label] : f.ticks)
        if (label.find('|') != std::string::npos)
            for (std::size_t i = 0; i + 1 < f.x.size(); ++i)
                if (std::abs(f.x[i] - x) < 1e-6 && f.x[i + 1] == f.x[i]) f.jump_after[i] = true;
    return f;
}

std::string fat_svg(const FatBands& f, const FatOptions& o) {
    const double font = o.font;
    const std::size_t S = f.sets.size();
    const int panels = o.panels ? std::max<int>(1, static_cast<int>(S)) : 1;
    const double panel_w = o.panels ? 300 : 560;
    const double left = 74 * std::max(1.0, 0.85 * font), gap = 18, top = 50;
    const double legend = o.panels ? 0 : 190 * font / 1.25;
    const double W = o.width > 0 ? o.width : left + panels * panel_w + (panels - 1) * gap + 22 + legend;
    const double H = o.height > 0 ? o.height : 520, bottom = H - 42 * font;
    const double inner = (W - left - 22 - legend - (panels - 1) * gap) / panels;
    double lo = f.e.front(), hi = f.e.front();
    for (double e : f.e) lo = std::min(lo, e), hi = std::max(hi, e);
    auto [ylo, yhi] = default_window(lo, hi, f.fermi);
    // Ends at the bands' extremes are rounded out to a tick; a cut at
    // E_F - 20 or E_F + 10 stays where it is.
    const double ystep0 = nice_step(ylo, yhi, 6);
    if (!o.emin && !(ylo > lo)) ylo = std::floor(ylo / ystep0 + 1e-9) * ystep0;
    if (!o.emax && !(yhi < hi)) yhi = std::ceil(yhi / ystep0 - 1e-9) * ystep0;
    if (o.emin) ylo = *o.emin;
    if (o.emax) yhi = *o.emax;
    if (!(yhi > ylo)) yhi = ylo + 1;
    const EnergyScale energy{ylo, yhi, top, bottom};
    const double xlo = f.x.front(), xhi = f.x.back() > f.x.front() ? f.x.back() : f.x.front() + 1;
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kreno-plot -->\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"Helvetica, Arial, 'DejaVu Sans', sans-serif\">\n"
      << "<title>" << xml(f.title.empty() ? "fat bands" : f.title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    const int N = f.N;
    for (int p = 0; p < panels; ++p) {
        const double x0 = left + p * (inner + gap), x1 = x0 + inner;
        auto X = [&](double x) { return x0 + (x - xlo) / (xhi - xlo) * (x1 - x0); };
        const std::string clip = "fat-frame-" + std::to_string(p + 1);
        s << "<defs><clipPath id=\"" << clip << "\"><rect x=\"" << px(x0) << "\" y=\"" << px(top) << "\" width=\""
          << px(x1 - x0) << "\" height=\"" << px(bottom - top) << "\"/></clipPath></defs>\n";
        s << "<g id=\"special-points-" << p + 1 << "\">\n";
        for (const auto& [x, label] : f.ticks) {
            const bool jump = label.find('|') != std::string::npos;
            s << "<line x1=\"" << px(X(x)) << "\" y1=\"" << px(top) << "\" x2=\"" << px(X(x)) << "\" y2=\"" << px(bottom)
              << "\" stroke=\"" << (jump ? "#000000" : "#9a9a9a") << "\" stroke-width=\"" << (jump ? "1.6" : "0.8")
              << "\"/>\n<text x=\"" << px(X(x)) << "\" y=\"" << px(bottom + 22 * font) << "\" font-size=\"" << px(16 * font)
              << "\" text-anchor=\"middle\">" << xml(greek(label)) << "</text>\n";
        }
        s << "</g>\n";
        // The weights first, as widths; the bands over them as thin lines.
        const std::vector<std::size_t> sets = o.panels ? std::vector<std::size_t>{static_cast<std::size_t>(p)}
                                                       : [&] {
                                                             std::vector<std::size_t> all(S);
                                                             for (std::size_t q = 0; q < S; ++q) all[q] = q;
                                                             return all;
                                                         }();
        for (std::size_t q : sets) {
            if (q >= S) continue;
            // Each band a ribbon about its line, as wide at each point as
            // the set's weight there: one polygon per band and piece of the
            // path, the upper edge forward and the lower edge back.
            s << "<g class=\"weight\" data-set=\"" << xml(f.sets[q]) << "\" clip-path=\"url(#" << clip << ")\" fill=\""
              << SET_COLOURS[q % 8] << "\" fill-opacity=\"0.55\" stroke=\"none\">\n";
            for (int b = 0; b < N; ++b) {
                int from = 0;
                for (int i = 0; i < f.points(); ++i) {
                    if (!(f.jump_after[static_cast<std::size_t>(i)] || i + 1 == f.points())) continue;
                    double most = 0;
                    for (int j = from; j <= i; ++j)
                        most = std::max(most, f.w[(static_cast<std::size_t>(j) * N + b) * S + q]);
                    if (most > 0.02 && i > from) {
                        std::string upper, lower;
                        for (int j = from; j <= i; ++j) {
                            const std::size_t a = static_cast<std::size_t>(j) * N + b;
                            const double half = 0.5 * std::clamp(f.w[a * S + q], 0.0, 1.0) * o.max_width;
                            const double x = X(f.x[static_cast<std::size_t>(j)]), y = energy.y(f.e[a]);
                            upper += (upper.empty() ? "" : " ") + px(x) + "," + px(y - half);
                            lower = px(x) + "," + px(y + half) + (lower.empty() ? "" : " ") + lower;
                        }
                        s << "<polygon points=\"" << upper << " " << lower << "\"/>\n";
                    }
                    from = i + 1;
                }
            }
            s << "</g>\n";
        }
        s << "<g class=\"bands\" clip-path=\"url(#" << clip
          << ")\" fill=\"none\" stroke=\"#333333\" stroke-width=\"0.8\" stroke-linejoin=\"round\">\n";
        for (int b = 0; b < N; ++b) {
            std::string pts;
            for (int i = 0; i < f.points(); ++i) {
                if (!pts.empty()) pts += ' ';
                pts += px(X(f.x[static_cast<std::size_t>(i)])) + "," + px(energy.y(f.e[static_cast<std::size_t>(i) * N + b]));
                if (f.jump_after[static_cast<std::size_t>(i)] || i + 1 == f.points()) {
                    s << "<polyline points=\"" << pts << "\"/>\n";
                    pts.clear();
                }
            }
        }
        s << "</g>\n";
        if (f.fermi) fermi_line(s, *f.fermi, o.zero_fermi, x0, x1, energy, font);
        s << "<rect x=\"" << px(x0) << "\" y=\"" << px(top) << "\" width=\"" << px(x1 - x0) << "\" height=\""
          << px(bottom - top) << "\" fill=\"none\" stroke=\"black\" stroke-width=\"1.2\"/>\n";
        if (o.panels && static_cast<std::size_t>(p) < S)
            s << "<text x=\"" << px((x0 + x1) / 2) << "\" y=\"" << px(top - 10) << "\" font-size=\"" << px(14 * font)
              << "\" fill=\"" << SET_COLOURS[static_cast<std::size_t>(p) % 8] << "\" text-anchor=\"middle\">"
              << xml(f.sets[static_cast<std::size_t>(p)]) << "</text>\n";
    }
    // Energy axis on the left of the first panel.
    const double ystep = nice_step(ylo, yhi, 6);
    const int yd = decimals_for(ystep);
    s << "<g id=\"axes\" font-size=\"" << px(13 * font) << "\">\n";
    for (double e : tick_values(ylo, yhi, ystep))
        s << "<path d=\"M" << px(left) << "," << px(energy.y(e)) << "h6\" stroke=\"black\" stroke-width=\"1\"/>\n"
          << "<text x=\"" << px(left - 8) << "\" y=\"" << px(energy.y(e) + 4.5 * font) << "\" text-anchor=\"end\">"
          << tick_text(e, yd) << "</text>\n";
    s << "<text transform=\"translate(" << px(20 * font) << "," << px((top + bottom) / 2) << ") rotate(-90)\" font-size=\""
      << px(15 * font) << "\" text-anchor=\"middle\">"
      << (o.zero_fermi ? "E \u2212 E<tspan baseline-shift=\"sub\">F</tspan> (eV)" : "Energy (eV)") << "</text>\n";
    if (!f.title.empty())
        s << "<text x=\"" << px(left) << "\" y=\"" << px(top - (o.panels ? 30 : 12) * font) << "\" font-size=\""
          << px(14 * font) << "\" font-weight=\"bold\">" << xml(f.title) << "</text>\n";
    if (!o.panels) {
        const double lx = W - legend - 6;
        for (std::size_t q = 0; q < S; ++q) {
            const double y = top + 14 + 20 * font * static_cast<double>(q);
            s << "<line x1=\"" << px(lx) << "\" y1=\"" << px(y) << "\" x2=\"" << px(lx + 22) << "\" y2=\"" << px(y)
              << "\" stroke=\"" << SET_COLOURS[q % 8] << "\" stroke-opacity=\"0.55\" stroke-width=\"" << px(o.max_width)
              << "\"/>\n<text x=\"" << px(lx + 30) << "\" y=\"" << px(y + 4.5 * font)
              << "\" font-size=\"" << px(12 * font) << "\">" << xml(f.sets[q]) << "</text>\n";
        }
        s << "<text x=\"" << px(lx) << "\" y=\"" << px(top + 14 + 20 * font * static_cast<double>(S) + 6)
          << "\" font-size=\"" << px(10 * font) << "\" fill=\"#444444\">width: Mulliken weight</text>\n";
    }
    s << "</g>\n</svg>\n";
    return s.str();
}

}  // namespace kreno::tools
