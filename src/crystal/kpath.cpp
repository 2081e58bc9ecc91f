#include "crystal/kpath.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "common/text.h"
#include "recordio/record.h"

namespace kreno::tools {

namespace {

// A component: a decimal number or a fraction p/q.
bool component(std::string_view s, double& v) {
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return to_number(s, v);
    double p = 0, q = 0;
    if (!to_number(s.substr(0, slash), p) || !to_number(s.substr(slash + 1), q) || q == 0) return false;
    v = p / q;
    return true;
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::vector<SpecialPoint> parse_path(std::string_view text) {
    std::vector<SpecialPoint> path;
    bool jump = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of(",|", start);
        const std::string item = trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        const std::vector<std::string> w = words(std::string_view(item));
        const std::string where = "path point " + std::to_string(path.size() + 1);
        if (w.empty()) throw ToolError(where + " is empty (write \"LABEL kx ky kz\" between commas)");
        double v = 0;
        if (component(w[0], v))
            throw ToolError(where + " (\"" + item + "\") has no label (write \"LABEL kx ky kz\", e.g. \"X 1 0 0\")");
        if (w.size() != 4)
            throw ToolError(where + " (\"" + item + "\") needs a label and three components, e.g. \"X 1 0 0\"");
        SpecialPoint p;
        p.label = w[0];
        p.jump = jump;
        for (int i = 0; i < 3; ++i)
            if (!component(w[i + 1], p.k[i]))
                throw ToolError(where + " (" + p.label + "): \"" + w[i + 1] + "\" is not a number or a fraction");
        if (p.k[0] > 1)
            throw ToolError(where + " (" + p.label + "): kx = " + w[1] +
                            " is above 1, which the program reads as the end of the k-point list; use an "
                            "equivalent point with kx <= 1");
        path.push_back(p);
        if (end == std::string_view::npos) break;
        jump = text[end] == '|';
        start = end + 1;
    }
    if (path.size() < 2) throw ToolError("a path needs at least two points");
    return path;
}

std::vector<double> segment_lengths(const std::vector<SpecialPoint>& path, const Mat3& b) {
    std::vector<double> lengths;
    for (std::size_t i = 1; i < path.size(); ++i)
        if (!path[i].jump) lengths.push_back(k_distance(b, path[i - 1].k, path[i].k));
    return lengths;
}

std::vector<int> share_steps(const std::vector<double>& lengths, int steps) {
    std::vector<int> n(lengths.size(), 1);
    for (int given = static_cast<int>(lengths.size()); given < steps; ++given) {
        std::size_t best = 0;
        for (std::size_t s = 1; s < n.size(); ++s)
            if (lengths[s] / n[s] > lengths[best] / n[best]) best = s;
        ++n[best];
    }
    return n;
}

std::vector<PathPoint> make_path(const std::vector<SpecialPoint>& path, const Mat3& b, Spacing spacing) {
    const std::vector<double> lengths = segment_lengths(path, b);
    if (lengths.empty()) throw ToolError("the path has no segment: every point follows a jump");
    double longest = 0;
    for (double l : lengths) longest = std::max(longest, l);
    for (std::size_t i = 1, s = 0; i < path.size(); ++i) {
        if (path[i].jump) continue;
        if (!(lengths[s++] > 1e-9 * longest) || longest == 0)
            throw ToolError("segment " + path[i - 1].label + "-" + path[i].label +
                            " has zero length; a point may not repeat the one before it");
    }
    int pieces = 1;
    for (const SpecialPoint& p : path) pieces += p.jump ? 1 : 0;
    if (spacing.count < 1) throw ToolError("the number of points must be positive");
    std::vector<int> steps;
    if (spacing.kind == Spacing::Kind::PerSegment) {
        steps.assign(lengths.size(), spacing.count);
    } else {
        // Every piece of the path starts with a point of its own.
        const int available = spacing.count - pieces;
        if (available < static_cast<int>(lengths.size()))
            throw ToolError("a total of " + std::to_string(spacing.count) + " points cannot reach the " +
                            std::to_string(path.size()) + " special points; at least " +
                            std::to_string(static_cast<int>(lengths.size()) + pieces) + " are needed");
        steps = share_steps(lengths, available);
    }
    std::vector<PathPoint> out;
    out.push_back({path[0].k, path[0].label});
    for (std::size_t i = 1, s = 0; i < path.size(); ++i) {
        if (path[i].jump) {
            out.back().label += "|" + path[i].label;
            out.push_back({path[i].k, path[i].label});
            continue;
        }
        const int n = steps[s++];
        const Vec3& a = path[i - 1].k;
        const Vec3& z = path[i].k;
        for (int j = 1; j < n; ++j) {
            const double t = static_cast<double>(j) / n;
            out.push_back({Vec3{a[0] + (z[0] - a[0]) * t, a[1] + (z[1] - a[1]) * t, a[2] + (z[2] - a[2]) * t}, ""});
        }
        out.push_back({z, path[i].label});
    }
    return out;
}

std::string kpoint_card(const PathPoint& p) {
    static const recordio::Format CARD("(3F10.5)");
    double k[3];
    for (int i = 0; i < 3; ++i) {
        k[i] = std::round(p.k[i] * 1e5) / 1e5;
        if (k[i] == 0) k[i] = 0;  // no "-0.00000"
    }
    std::string card = recordio::render(CARD, {k[0], k[1], k[2]}).at(0);
    if (!p.label.empty()) card += " " + p.label;
    return card;
}

std::string sentinel_card() { return "       2.0"; }

bool is_jump(const std::string& label) { return label.find('|') != std::string::npos; }

std::string kpoint_cards(const std::vector<PathPoint>& pts, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += kpoint_card(pts[i]) + "\n";
    if (to - from < MAX_KPOINTS) s += sentinel_card() + "\n";
    return s;
}

std::string deck_with_path(const Deck& deck, const std::vector<PathPoint>& pts) {
    const DeckJob& j = deck.jobs.back();
    std::string body, text;
    for (int l = j.first_line; l <= j.last_line; ++l) body += deck.lines[static_cast<std::size_t>(l - 1)] + "\n";
    std::size_t from = 0;
    while (true) {
        const std::size_t to = std::min(pts.size(), from + MAX_KPOINTS);
        text += body + kpoint_cards(pts, from, to);
        if (to == pts.size()) return text + "   0\n";
        text += "1001\n";
        // The next part repeats the last point, so each picture is whole,
        // unless the path jumps there anyway.
        from = is_jump(pts[to - 1].label) ? to : to - 1;
    }
}

}  // namespace kreno::tools
