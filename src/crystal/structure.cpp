#include "crystal/structure.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <map>
#include <numbers>
#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "crystal/deckfile.h"
#include "crystal/ehparams.h"

namespace kreno::tools {

namespace {

// A text as numbered lines, with messages that name file and line.
struct Text {
    std::vector<std::string> lines;
    std::string name;
    Text(const std::string& text, std::string n) : name(std::move(n)) {
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
        }
    }
    [[noreturn]] void fail(std::size_t line, const std::string& cause) const {
        throw ToolError(name + ":" + std::to_string(line) + ": " + cause);
    }
    // Line `no` (from 1), or a message saying what was expected there.
    const std::string& at(std::size_t no, const std::string& expected) const {
        if (no > lines.size())
            fail(lines.size() + 1, "the file ends where " + expected + " is expected (is it cut short?)");
        return lines[no - 1];
    }
};

bool whole(const std::string& s, int& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// The first `n` words of line `no` as numbers.
std::vector<double> numbers(const Text& t, std::size_t no, std::size_t n, const std::string& what) {
    const std::vector<std::string> w = words(t.at(no, what));
    if (w.size() < n)
        t.fail(no, what + ": " + std::to_string(n) + " numbers expected, found " + std::to_string(w.size()));
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!to_number(w[i], v[i])) t.fail(no, what + ": \"" + w[i] + "\" is not a number");
    return v;
}

double det3(const Mat3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

std::string element_of(const Text& t, std::size_t line, const std::string& word) {
    const std::string e = element_symbol(word);
    if (e.empty()) t.fail(line, "\"" + word + "\" is not the symbol of an element");
    return e;
}

}  // namespace

Vec3 cartesian(const Mat3& m, const Vec3& f) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * f[0] + m[i][1] * f[1] + m[i][2] * f[2];
    return r;
}

Vec3 fractional(const Mat3& m, const Vec3& r) {
    const Mat3 b = reciprocal(m);  // columns b_j with a_i . b_j = delta_ij
    Vec3 f{};
    for (int j = 0; j < 3; ++j) f[j] = b[0][j] * r[0] + b[1][j] * r[1] + b[2][j] * r[2];
    return f;
}

Cell cell_constants(const Mat3& m) {
    auto col = [&](int j) { return Vec3{m[0][j], m[1][j], m[2][j]}; };
    auto dot = [](const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const Vec3 a = col(0), b = col(1), c = col(2);
    Cell cell;
    cell.a = std::sqrt(dot(a, a));
    cell.b = std::sqrt(dot(b, b));
    cell.c = std::sqrt(dot(c, c));
    const double deg = 180 / std::numbers::pi;
    cell.alpha = std::acos(std::clamp(dot(b, c) / (cell.b * cell.c), -1.0, 1.0)) * deg;
    cell.beta = std::acos(std::clamp(dot(a, c) / (cell.a * cell.c), -1.0, 1.0)) * deg;
    cell.gamma = std::acos(std::clamp(dot(a, b) / (cell.a * cell.b), -1.0, 1.0)) * deg;
    return cell;
}

std::string formula(const Structure& s) {
    std::vector<std::pair<std::string, int>> count;
    for (const Site& site : s.sites) {
        auto it = std::find_if(count.begin(), count.end(), [&](const auto& p) { return p.first == site.element; });
        if (it == count.end()) count.emplace_back(site.element, 1);
        else ++it->second;
    }
    std::string f;
    for (const auto& [e, n] : count) f += (f.empty() ? "" : " ") + e + (n > 1 ? std::to_string(n) : "");
    return f;
}

double periodic_distance(const Mat3& lattice, std::array<bool, 3> periodic, const Vec3& f, const Vec3& g, int range) {
    Vec3 d{};
    int n[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = g[i] - f[i];
        const bool p = periodic[static_cast<std::size_t>(i)];
        if (p) d[i] -= std::floor(d[i] + 0.5);
        n[i] = p ? range : 0;
    }
    double best = 1e300;
    for (int t0 = -n[0]; t0 <= n[0]; ++t0)
        for (int t1 = -n[1]; t1 <= n[1]; ++t1)
            for (int t2 = -n[2]; t2 <= n[2]; ++t2) {
                const Vec3 r = cartesian(lattice, {d[0] + t0, d[1] + t1, d[2] + t2});
                best = std::min(best, r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            }
    return std::sqrt(best);
}

Translation shortest_translation(const Mat3& lattice) {
    std::array<Vec3, 3> v;    // the basis, reduced in place
    std::array<Vec3, 3> u{};  // its vectors' coefficients on a, b, c
    for (int j = 0; j < 3; ++j) {
        v[static_cast<std::size_t>(j)] = {lattice[0][j], lattice[1][j], lattice[2][j]};
        u[static_cast<std::size_t>(j)][static_cast<std::size_t>(j)] = 1;
    }
    auto dot = [](const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    // Lagrange's step on every pair until none shortens: each step takes
    // the nearest whole multiple of the shorter vector off the longer.
    // Multiples beyond 1e9 are left: the shorter vector is then below a
    // billionth of the longer, a cell of no crystal, and the rounding of
    // such a step would lose the longer vector.
    for (int sweep = 0; sweep < 200; ++sweep) {
        bool changed = false;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) {
                if (i == j) continue;
                const double vi = dot(v[i], v[i]);
                if (!(vi > 0) || !(vi <= dot(v[j], v[j]))) continue;
                const double mu = std::round(dot(v[i], v[j]) / vi);
                if (mu == 0 || !(std::abs(mu) < 1e9)) continue;
                for (int k = 0; k < 3; ++k) {
                    v[j][k] -= mu * v[i][k];
                    u[j][k] -= mu * u[i][k];
                }
                changed = true;
            }
        if (!changed) break;
    }
    Translation best{1e300, {}};
    for (int c0 = -1; c0 <= 1; ++c0)
        for (int c1 = -1; c1 <= 1; ++c1)
            for (int c2 = -1; c2 <= 1; ++c2) {
                if (!c0 && !c1 && !c2) continue;
                Vec3 t{}, n{};
                for (int k = 0; k < 3; ++k) {
                    t[k] = c0 * v[0][k] + c1 * v[1][k] + c2 * v[2][k];
                    n[k] = c0 * u[0][k] + c1 * u[1][k] + c2 * u[2][k];
                }
                const double len = std::sqrt(dot(t, t));
                if (len < best.length) best = {len, n};
            }
    return best;
}

std::string translation_text(const std::array<double, 3>& n) {
    std::string out;
    for (int k = 0; k < 3; ++k) {
        if (n[static_cast<std::size_t>(k)] == 0) continue;
        const double c = n[static_cast<std::size_t>(k)];
        char buf[32];
        const double m = std::abs(c);
        if (m == 1) buf[0] = '\0';
        else std::snprintf(buf, sizeof buf, "%.0f", m);
        out += (c < 0 ? (out.empty() ? "-" : " - ") : (out.empty() ? "" : " + ")) + std::string(buf) + "abc"[k];
    }
    return out;
}

void complete_open_axes(Structure& s) {
    for (int j = 0; j < 3; ++j) {
        s.as_given[static_cast<std::size_t>(j)] = !s.periodic[static_cast<std::size_t>(j)];
        const double len = std::sqrt(s.lattice[0][j] * s.lattice[0][j] + s.lattice[1][j] * s.lattice[1][j] +
                                     s.lattice[2][j] * s.lattice[2][j]);
        if (len > 0 || s.periodic[static_cast<std::size_t>(j)]) continue;
        const int p = (j + 1) % 3, q = (j + 2) % 3;
        Vec3 n{s.lattice[1][p] * s.lattice[2][q] - s.lattice[2][p] * s.lattice[1][q],
               s.lattice[2][p] * s.lattice[0][q] - s.lattice[0][p] * s.lattice[2][q],
               s.lattice[0][p] * s.lattice[1][q] - s.lattice[1][p] * s.lattice[0][q]};
        const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (nn == 0) n = {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0};
        else n = {n[0] / nn, n[1] / nn, n[2] / nn};
        for (int i = 0; i < 3; ++i) s.lattice[i][j] = 1000 * n[i];
    }
}

Structure read_poscar(const std::string& text, const std::string& name, const ReadOptions& opt) {
    const Text t(text, name);
    Structure s;
    s.source = name;
    s.format = "POSCAR";
    t.at(1, "the comment line");
    const std::vector<std::string> sw = words(t.at(2, "the scale factor"));
    std::vector<double> scale = numbers(t, 2, sw.size() >= 3 ? 3 : 1, "scale factor");
    for (int j = 0; j < 3; ++j) {
        const std::vector<double> v =
            numbers(t, static_cast<std::size_t>(3 + j), 3, "lattice vector " + std::string(1, "abc"[j]));
        for (int i = 0; i < 3; ++i) s.lattice[i][j] = v[static_cast<std::size_t>(i)];
    }
    if (scale.size() == 1) {
        double f = scale[0];
        if (f == 0) t.fail(2, "the scale factor is 0");
        if (f < 0) f = std::cbrt(-f / std::abs(det3(s.lattice)));  // a negative value is the cell volume
        scale = {f, f, f};
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s.lattice[i][j] *= scale[static_cast<std::size_t>(i)];
    if (!(std::abs(det3(s.lattice)) > 1e-6)) t.fail(3, "the lattice vectors span no volume");

    // VASP 5 names the elements on line 6, above the counts; VASP 4 has the
    // counts on line 6 and no element line.
    const std::vector<std::string> line6 = words(t.at(6, "the element symbols or the atom counts"));
    int probe = 0;
    const bool vasp4 = !line6.empty() && whole(line6[0], probe);
    const std::size_t counts_line = vasp4 ? 6 : 7;
    std::vector<std::string> elements;
    int element_line = 6;
    auto symbols_of = [](const std::vector<std::string>& w) {
        // Whole words that are symbols ("Si", "Si_pv"), else nothing.
        std::vector<std::string> out;
        for (const std::string& x : w) {
            const std::string e = element_symbol(x);
            const std::string head = x.substr(0, x.find_first_of("_/"));
            if (e.empty() || upper(head) != upper(e)) return std::vector<std::string>{};
            out.push_back(e);
        }
        return out;
    };
    const std::string given = [&] {
        std::string g;
        for (const std::string& e : opt.elements) g += (g.empty() ? "" : " ") + e;
        return g;
    }();
    if (!vasp4) {
        for (const std::string& w : line6) elements.push_back(element_of(t, 6, w.substr(0, w.find_first_of("_/"))));
        if (!opt.elements.empty() && opt.elements != elements)
            t.fail(6, "the file names its elements (" + t.lines[5] + "); --elements \"" + given + "\" disagrees");
    } else {
        std::size_t n = 0;
        while (n < line6.size() && whole(line6[n], probe)) ++n;
        const std::vector<std::string> first = symbols_of(words(t.lines[0]));
        if (!opt.elements.empty()) {
            if (opt.elements.size() != n)
                t.fail(6, count_of(static_cast<long>(n), "atom count") + " (the VASP 4 layout, no element line) but " +
                              count_of(static_cast<long>(opt.elements.size()), "element") + " in --elements \"" +
                              given + "\"");
            elements = opt.elements;
        } else if (first.size() == n) {
            elements = first;
            element_line = 1;
            std::string list;
            for (const std::string& e : elements) list += (list.empty() ? "" : " ") + e;
            s.notes.push_back(name + ":1: no element line above the atom counts (the VASP 4 layout): the elements are "
                              "those of the first line, " + list + " (--elements gives others)");
        } else {
            t.fail(6, "the atom counts have no element symbols above them (the VASP 4 layout), and the first line, \"" +
                          trim(t.lines[0]) + "\", does not name one element per count; give them in the order of "
                          "the counts with --elements, e.g. --elements \"Na Cl\"");
        }
    }
    const std::vector<std::string> cw = words(t.at(counts_line, "the atom counts"));
    if (cw.size() < elements.size())
        t.fail(counts_line, count_of(static_cast<long>(elements.size()), "atom count") +
                                " expected (one per element of line 6), found " + std::to_string(cw.size()));
    std::vector<int> counts;
    long total = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        int n = 0;
        if (!whole(cw[i], n) || n < 0) t.fail(counts_line, "atom count \"" + cw[i] + "\" is not a whole number");
        counts.push_back(n);
        total += n;
    }
    if (total > 100000) t.fail(counts_line, "atom counts adding up to " + std::to_string(total) + " atoms");
    std::size_t no = counts_line + 1;
    std::string mode = t.at(no, "the coordinate mode (Direct or Cartesian)");
    if (!mode.empty() && (mode[0] == 'S' || mode[0] == 's'))
        mode = t.at(++no, "the coordinate mode (Direct or Cartesian)");
    const char m0 = mode.empty()                                         ? ' '
                    : mode.find_first_not_of(" \t") == std::string::npos ? ' '
                                                                         : mode[mode.find_first_not_of(" \t")];
    bool direct = false;
    if (m0 == 'D' || m0 == 'd') direct = true;
    else if (!(m0 == 'C' || m0 == 'c' || m0 == 'K' || m0 == 'k'))
        t.fail(no, "\"" + mode + "\" is neither Direct nor Cartesian");
    int atom = 0;
    for (std::size_t e = 0; e < elements.size(); ++e)
        for (int k = 0; k < counts[e]; ++k) {
            ++atom;
            const std::string what = "atom " + std::to_string(atom) + " of " + std::to_string(total);
            const std::vector<double> v = numbers(t, ++no, 3, what);
            Vec3 p{v[0], v[1], v[2]};
            if (!direct) {
                for (int i = 0; i < 3; ++i) p[i] *= scale[static_cast<std::size_t>(i)];
                p = fractional(s.lattice, p);
            }
            s.sites.push_back({elements[e], p, element_line, {}});
        }
    if (s.sites.empty()) t.fail(counts_line, "the atom counts add up to no atom");
    return s;
}

Structure read_extended_xyz(const std::string& text, const std::string& name) {
    const Text t(text, name);
    Structure s;
    s.source = name;
    s.format = "extended XYZ";
    int n = 0;
    const std::vector<std::string> first = words(t.at(1, "the atom count"));
    if (first.empty() || !whole(first[0], n) || n < 1 || n > 100000)
        t.fail(1, "the first line must hold the number of atoms");
    const std::string& comment = t.at(2, "the comment line with Lattice=\"...\"");
    // key=value pairs; values may be quoted.
    std::map<std::string, std::string> kv;
    for (std::size_t i = 0; i < comment.size();) {
        while (i < comment.size() && std::isspace(static_cast<unsigned char>(comment[i]))) ++i;
        std::size_t k = i;
        while (i < comment.size() && comment[i] != '=' && !std::isspace(static_cast<unsigned char>(comment[i]))) ++i;
        std::string key = comment.substr(k, i - k);
        std::string value;
        if (i < comment.size() && comment[i] == '=') {
            ++i;
            if (i < comment.size() && (comment[i] == '"' || comment[i] == '\'')) {
                const char q = comment[i++];
                const std::size_t e = comment.find(q, i);
                if (e == std::string::npos) t.fail(2, "the value of " + key + " has no closing quote");
                value = comment.substr(i, e - i);
                i = e + 1;
            } else {
                k = i;
                while (i < comment.size() && !std::isspace(static_cast<unsigned char>(comment[i]))) ++i;
                value = comment.substr(k, i - k);
            }
        }
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!key.empty()) kv[key] = value;
    }
    if (!kv.count("lattice"))
        t.fail(2, "no Lattice=\"ax ay az bx by bz cx cy cz\" in the comment line: the file gives no cell");
    {
        const std::vector<std::string> w = words(kv["lattice"]);
        if (w.size() != 9) t.fail(2, "Lattice needs 9 numbers, found " + std::to_string(w.size()));
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                if (!to_number(w[static_cast<std::size_t>(3 * j + i)], s.lattice[i][j]))
                    t.fail(2, "Lattice: \"" + w[static_cast<std::size_t>(3 * j + i)] + "\" is not a number");
    }
    if (kv.count("pbc")) {
        // "T T F", "True True False", "1 1 0", in any case, with commas or
        // brackets as some writers add.
        std::string v = kv["pbc"];
        for (char& c : v)
            if (c == ',' || c == '[' || c == ']') c = ' ';
        const std::vector<std::string> w = words(v);
        if (w.size() != 3) t.fail(2, "pbc needs three flags such as \"T T F\", found \"" + kv["pbc"] + "\"");
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string f = upper(w[i]);
            if (f == "T" || f == "TRUE" || f == "1") s.periodic[i] = true;
            else if (f == "F" || f == "FALSE" || f == "0") s.periodic[i] = false;
            else t.fail(2, "pbc: \"" + w[i] + "\" is none of T, F, True, False, 1, 0");
        }
    }
    complete_open_axes(s);
    if (!(std::abs(det3(s.lattice)) > 1e-6)) t.fail(2, "the Lattice vectors span no volume");
    // Columns: Properties=species:S:1:pos:R:3:... names the columns.
    std::size_t species_col = 0, pos_col = 1;
    if (kv.count("properties")) {
        std::vector<std::string> p;
        std::istringstream in(kv["properties"]);
        std::string item;
        while (std::getline(in, item, ':')) p.push_back(item);
        if (p.size() % 3 != 0) t.fail(2, "Properties must be name:type:count triples");
        bool have_species = false, have_pos = false;
        std::size_t col = 0;
        for (std::size_t i = 0; i < p.size(); i += 3) {
            int count = 0;
            if (!whole(p[i + 2], count) || count < 1)
                t.fail(2, "Properties: count \"" + p[i + 2] + "\" is not a whole number");
            std::string key = p[i];
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key == "species") species_col = col, have_species = true;
            if (key == "pos") {
                if (count != 3) t.fail(2, "Properties: pos must have 3 columns");
                pos_col = col, have_pos = true;
            }
            col += static_cast<std::size_t>(count);
        }
        if (!have_species || !have_pos) t.fail(2, "Properties must name the columns species and pos");
    }
    for (int a = 1; a <= n; ++a) {
        const std::size_t no = static_cast<std::size_t>(2 + a);
        const std::string what = "atom " + std::to_string(a) + " of " + std::to_string(n);
        const std::vector<std::string> w = words(t.at(no, what));
        if (w.size() <= std::max(species_col, pos_col + 2)) t.fail(no, what + ": too few columns");
        Vec3 r{};
        for (int i = 0; i < 3; ++i)
            if (!to_number(w[pos_col + static_cast<std::size_t>(i)], r[i]))
                t.fail(no, what + ": \"" + w[pos_col + static_cast<std::size_t>(i)] + "\" is not a number");
        s.sites.push_back({element_of(t, no, w[species_col]), fractional(s.lattice, r), static_cast<int>(no), {}});
    }
    return s;
}

Structure read_structure(const std::string& path, const std::string& format, const ReadOptions& opt) {
    std::string f = format;
    if (f.empty()) {
        std::string lower = path;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.ends_with(".cif")) f = "cif";
        else if (lower.ends_with(".xyz") || lower.ends_with(".extxyz")) f = "xyz";
        else f = "poscar";
    }
    if (f != "cif" && f != "xyz" && f != "poscar")
        throw ToolError("unknown structure format \"" + format + "\" (poscar, xyz or cif)");
    const char* const kinds[] = {"a POSCAR", "an extended XYZ file", "a CIF file"};
    const char* kind = kinds[f == "poscar" ? 0 : f == "xyz" ? 1 : 2];
    if (!opt.elements.empty() && f != "poscar")
        throw ToolError(path + ": --elements names the elements of a POSCAR without element line; this is " + kind);
    if (f != "cif") {
        const char* what = !opt.labels.empty() ? "--label" : opt.majority ? "--occupancy" : opt.ignore_formula ? "--ignore-formula" : nullptr;
        if (what) throw ToolError(path + ": " + what + " applies to CIF files; this is " + kind);
    }
    const std::string text = read_file(path);
    if (f == "cif") return read_cif(text, path, opt);
    if (f == "xyz") return read_extended_xyz(text, path);
    return read_poscar(text, path, opt);
}

}  // namespace kreno::tools
