#include "plot/bandplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "plot/axis.h"
#include "plot/svg.h"

namespace kreno::tools {

using svg::fixed;
using svg::px;
using svg::tick_text;
using svg::xml;

std::vector<double> path_distances(const std::vector<KCard>& cards, const Mat3& b) {
    std::vector<double> x;
    for (std::size_t i = 0; i < cards.size(); ++i)
        x.push_back(i == 0 ? 0.0
                           : x.back() + (is_jump(cards[i - 1].label) ? 0.0 : k_distance(b, cards[i - 1].k, cards[i].k)));
    return x;
}

std::vector<Tick> special_ticks(const std::vector<KCard>& cards, const std::vector<double>& x) {
    std::vector<Tick> ticks;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].label.empty() || (i > 0 && is_jump(cards[i - 1].label))) continue;
        ticks.push_back({x[i], cards[i].label, is_jump(cards[i].label)});
    }
    return ticks;
}

BandData band_data(const DeckJob& job, const std::vector<EnergyGroup>& energies, const std::vector<int>& occupied) {
    BandData d;
    d.title = job.title;
    d.x = path_distances(job.kpoints, reciprocal(cell_matrix(job.trm)));
    for (std::size_t i = 0; i < job.kpoints.size(); ++i) {
        d.jump_after.push_back(is_jump(job.kpoints[i].label));
        d.e.push_back(energies.at(i).e);
    }
    d.ticks = special_ticks(job.kpoints, d.x);
    for (std::size_t i = 0; i < occupied.size() && i < d.e.size(); ++i) {
        const int band = occupied[i];
        if (band < 1 || band > static_cast<int>(d.e[i].size())) continue;
        const double e = d.e[i][static_cast<std::size_t>(band - 1)];
        if (!d.highest_occupied || e > *d.highest_occupied) d.highest_occupied = e;
    }
    return d;
}

std::vector<std::vector<int>> highest_occupied_bands(const Deck& deck, const std::optional<std::string>& report_path,
                                                     const std::filesystem::path& folder, std::ostream& err) {
    std::vector<std::vector<double>> tables;
    std::string report_name;
    if (report_path) {
        report_name = *report_path;
        tables = read_band_occupations(read_file(report_name));
    } else if (std::filesystem::exists(folder / "kreno.out")) {
        report_name = (folder / "kreno.out").string();
        tables = read_band_occupations(read_file(report_name));
    }
    std::size_t expected = 0;
    for (const DeckJob& j : deck.jobs)
        if (j.lfin == 6) expected += j.kpoints.size();
    bool usable = !tables.empty();
    if (usable && tables.size() != expected) {
        err << "kreno-plot: " << report_name << " has " << tables.size() << " band tables where the deck expects "
            << expected << "; using the deck's occupations\n";
        usable = false;
    }
    std::vector<std::vector<int>> occupied(deck.jobs.size());
    std::size_t t = 0;
    for (std::size_t n = 0; n < deck.jobs.size(); ++n) {
        const DeckJob& j = deck.jobs[n];
        int from_deck = 0;
        for (int b = 1; b <= j.norb; ++b)
            if (j.occ[static_cast<std::size_t>(b - 1)] > 0) from_deck = b;
        for (std::size_t p = 0; p < j.kpoints.size(); ++p) {
            int band = from_deck;
            if (usable && j.lfin == 6) {
                const std::vector<double>& occ = tables[t++];
                band = 0;
                for (std::size_t b = 0; b < occ.size() && b < static_cast<std::size_t>(j.norb); ++b)
                    if (occ[b] > 0) band = static_cast<int>(b) + 1;
            }
            occupied[n].push_back(band);
        }
    }
    return occupied;
}

std::string display_label(const std::string& label) {
    static const std::map<std::string, std::string> greek = {
        {"G", "\u0393"},      {"GAMMA", "\u0393"}, {"DELTA", "\u0394"},
        {"LAMBDA", "\u039B"}, {"SIGMA", "\u03A3"}, {"PI", "\u03A0"},     {"XI", "\u039E"},
        {"OMEGA", "\u03A9"},  {"THETA", "\u0398"}, {"PHI", "\u03A6"},    {"PSI", "\u03A8"}};
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = label.find('|', start);
        std::string part = label.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        std::string upper = part;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto it = greek.find(upper);
        out += it != greek.end() ? it->second : part;
        if (bar == std::string::npos) break;
        out += "|";
        start = bar + 1;
    }
    return out;
}

std::string band_svg(const BandData& d, const PlotOptions& opt) {
    // Sized for a one-column figure; fonts stay legible when scaled down.
    const double f = opt.font;
    const double own = opt.width > 0 ? opt.width : 600;
    const double W = own + (opt.beside ? opt.beside_width : 0), H = opt.height > 0 ? opt.height : 520;
    const double left = 74 * std::max(1.0, 0.85 * f), right = own - 22, top = opt.k_scale ? 70 : 50,
                 bottom = H - 42 * f;
    const char* band_colour = "#1f4e9c";
    const char* occupied_colour = "#c0392b";

    double emin = 0, emax = 0;
    bool any = false;
    for (const auto& point : d.e)
        for (double e : point) {
            emin = any ? std::min(emin, e) : e;
            emax = any ? std::max(emax, e) : e;
            any = true;
        }
    if (!any) emin = -1, emax = 1;
    if (emax - emin < 1e-6) emin -= 1, emax += 1;
    const std::optional<double> ref = opt.fermi ? opt.fermi : d.highest_occupied;
    const auto [wlo, whi] = default_window(emin, emax, ref);
    // A window cut at E_F - 20 or E_F + 10 stays there; one at the bands'
    // ends is rounded out to a tick.
    const bool cut_lo = wlo > emin, cut_hi = whi < emax;
    emin = wlo, emax = whi;
    double ylo = emin, yhi = emax;
    double ystep = nice_step(emin, emax, 6);
    if (opt.emin && opt.emax) {
        ylo = *opt.emin;
        yhi = *opt.emax;
        ystep = nice_step(ylo, yhi, 6);
    } else {
        if (opt.emin) ylo = *opt.emin;
        if (opt.emax) yhi = *opt.emax;
        ystep = nice_step(ylo, yhi, 6);
        if (!opt.emin && !cut_lo) ylo = std::floor(ylo / ystep + 1e-9) * ystep;
        if (!opt.emax && !cut_hi) yhi = std::ceil(yhi / ystep - 1e-9) * ystep;
    }

    double xlo = d.x.empty() ? 0 : d.x.front(), xhi = d.x.empty() ? 1 : d.x.back();
    const bool single = !(xhi > xlo);
    if (single) xhi = xlo + 1;  // one k-point: its levels drawn across the frame
    auto X = [&](double x) { return left + (x - xlo) / (xhi - xlo) * (right - left); };
    const EnergyScale energy{ylo, yhi, top, bottom};
    auto Y = [&](double e) { return energy.y(e); };
    auto fs = [&](double size) { return px(size * f); };

    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!-- kreno-plot -->\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"Helvetica, Arial, 'DejaVu Sans', sans-serif\">\n"
      << "<title>" << xml(d.title.empty() ? "band structure" : d.title) << "</title>\n"
      << "<defs><clipPath id=\"frame\"><rect x=\"" << px(left) << "\" y=\"" << px(top) << "\" width=\""
      << px(right - left) << "\" height=\"" << px(bottom - top) << "\"/></clipPath></defs>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    // Special points: thin lines, a jump as a heavier line.
    s << "<g id=\"special-points\">\n";
    for (const Tick& t : d.ticks) {
        const double x = X(t.x);
        s << "<line x1=\"" << px(x) << "\" y1=\"" << px(top) << "\" x2=\"" << px(x) << "\" y2=\"" << px(bottom)
          << "\" stroke=\"" << (t.jump ? "#000000" : "#9a9a9a") << "\" stroke-width=\"" << (t.jump ? "1.6" : "0.8")
          << "\"/>\n"
          << "<text x=\"" << px(x) << "\" y=\"" << px(bottom + 22 * f) << "\" font-size=\"" << fs(16)
          << "\" text-anchor=\"middle\">" << xml(display_label(t.label)) << "</text>\n";
    }
    s << "</g>\n";

    if (opt.fermi) {
        // kreno-dos's Fermi level, the one the panel beside shows too.
        s << "<g id=\"fermi-level\">\n";
        fermi_line(s, *opt.fermi, opt.zero_fermi, left, right, energy, f);
        s << "</g>\n";
    } else if (d.highest_occupied && *d.highest_occupied >= ylo && *d.highest_occupied <= yhi) {
        // Highest occupied level; its legend stands above the frame, where
        // no band can hide it.
        const double y = Y(*d.highest_occupied);
        const std::string dash = "stroke=\"" + std::string(occupied_colour) + "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"";
        s << "<g id=\"highest-occupied\">\n<line x1=\"" << px(left) << "\" y1=\"" << px(y) << "\" x2=\"" << px(right)
          << "\" y2=\"" << px(y) << "\" " << dash << "/>\n"
          << "<line x1=\"" << px(right - 34) << "\" y1=\"" << px(top - 30) << "\" x2=\"" << px(right) << "\" y2=\""
          << px(top - 30) << "\" " << dash << "/>\n"
          << "<text x=\"" << px(right - 40) << "\" y=\"" << px(top - 26) << "\" font-size=\"" << fs(12)
          << "\" text-anchor=\"end\">"
          << "highest occupied level, " << tick_text(*d.highest_occupied, 2) << " eV</text>\n</g>\n";
    }

    // Bands, one polyline per band and piece of the path.
    s << "<g id=\"bands\" clip-path=\"url(#frame)\" fill=\"none\" stroke=\"" << band_colour
      << "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
    const std::size_t nb = d.e.empty() ? 0 : d.e.front().size();
    for (std::size_t b = 0; b < nb; ++b) {
        std::string pts;
        auto flush = [&] {
            if (!pts.empty()) s << "<polyline points=\"" << pts << "\"/>\n";
            pts.clear();
        };
        for (std::size_t i = 0; i < d.e.size(); ++i) {
            const double y = Y(d.e[i][b]);
            if (single) {
                pts = px(X(xlo)) + "," + px(y) + " " + px(X(xhi)) + "," + px(y);
                break;
            }
            if (!pts.empty()) pts += ' ';
            pts += px(X(d.x[i])) + "," + px(y);
            if (d.jump_after[i]) flush();
        }
        flush();
    }
    s << "</g>\n";

    // Frame, energy ticks on both sides, distance ticks along the top.
    s << "<g id=\"axes\" font-size=\"" << fs(13) << "\">\n<rect x=\"" << px(left) << "\" y=\"" << px(top)
      << "\" width=\"" << px(right - left) << "\" height=\"" << px(bottom - top)
      << "\" fill=\"none\" stroke=\"black\" stroke-width=\"1.2\"/>\n";
    const int yd = decimals_for(ystep);
    for (double e : tick_values(ylo, yhi, ystep)) {
        const double y = Y(e);
        s << "<path d=\"M" << px(left) << "," << px(y) << "h6M" << px(right) << "," << px(y)
          << "h-6\" stroke=\"black\" stroke-width=\"1\"/>\n"
          << "<text x=\"" << px(left - 8) << "\" y=\"" << px(y + 4.5 * f) << "\" text-anchor=\"end\">"
          << tick_text(e, yd) << "</text>\n";
    }
    s << "<text transform=\"translate(" << px(20 * f) << "," << px((top + bottom) / 2) << ") rotate(-90)\" font-size=\""
      << fs(15) << "\" text-anchor=\"middle\">"
      << (opt.zero_fermi ? "E \u2212 E<tspan baseline-shift=\"sub\">F</tspan> (eV)" : "Energy (eV)") << "</text>\n";
    if (!single && opt.k_scale) {
        const double xstep = nice_step(xlo, xhi, 5);
        const int xd = decimals_for(xstep);
        for (double k : tick_values(xlo, xhi, xstep)) {
            const double x = X(k);
            s << "<path d=\"M" << px(x) << "," << px(top) << "v5\" stroke=\"black\" stroke-width=\"1\"/>\n"
              << "<text x=\"" << px(x) << "\" y=\"" << px(top - 6) << "\" font-size=\"" << fs(11)
              << "\" fill=\"#444444\" text-anchor=\"middle\">" << tick_text(k, xd) << "</text>\n";
        }
        s << "<text x=\"" << px((left + right) / 2) << "\" y=\"" << px(top - 24) << "\" font-size=\"" << fs(12)
          << "\" fill=\"#444444\" text-anchor=\"middle\">k-path length (\u00C5\u207B\u00B9)</text>\n";
    }
    if (!d.title.empty())
        s << "<text x=\"" << px(left) << "\" y=\"" << px(22 * f) << "\" font-size=\"" << fs(14)
          << "\" font-weight=\"bold\">" << xml(d.title) << "</text>\n";
    s << "</g>\n";
    if (opt.beside) opt.beside(s, Panel{right + 14, W - 22, energy});
    s << "</svg>\n";
    return s.str();
}

std::string band_columns(const BandData& d) {
    std::ostringstream s;
    s << "# " << (d.title.empty() ? "band structure" : d.title) << "\n# special points:";
    for (const Tick& t : d.ticks) s << " " << t.label << " " << fixed(t.x, 6);
    s << "\n";
    if (d.highest_occupied) s << "# highest occupied level: " << fixed(*d.highest_occupied, 5) << " eV\n";
    s << "# columns: k-path length (1/A), then the energy (eV) of bands 1 to "
      << (d.e.empty() ? 0 : d.e.front().size()) << "; a blank line marks a jump\n";
    for (std::size_t i = 0; i < d.e.size(); ++i) {
        s << fixed(d.x[i], 6);
        for (double e : d.e[i]) s << " " << fixed(e, 5);
        s << "\n";
        if (d.jump_after[i] && i + 1 < d.e.size()) s << "\n";
    }
    return s.str();
}

}  // namespace kreno::tools
