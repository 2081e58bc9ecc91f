// CIF 1.1 reading: a small tokenizer (data blocks, items, loops, quoted and
// semicolon-delimited values, comments) that keeps the line of every value
// for messages; then the cell, the element of every site (the user's word,
// the type symbol, a label only when it names its element plainly), the
// symmetry (the operations listed, else the Hall symbol, else the
// Hermann-Mauguin symbol with its setting, from spglib's table), the whole
// cell with coinciding images merged, the sites checked against the
// formula sum, and partly occupied sites refused or, when asked, given
// their majority species.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

#include <spglib.h>

#include "common/error.h"
#include "common/text.h"
#include "crystal/ehparams.h"
#include "crystal/structure.h"

namespace kreno::tools {

namespace {

struct Value {
    std::string text;
    int line = 0;
    bool quoted = false;
};

struct Loop {
    std::vector<std::string> tags;
    std::vector<std::vector<Value>> rows;
    int line = 0;
};

struct Block {
    std::string name;
    int line = 0;
    std::map<std::string, Value> items;
    std::vector<Loop> loops;
};

struct Token {
    enum Kind { Data, LoopStart, Tag, Val, Other } kind = Val;
    Value v;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Tags compared in one spelling: lower case, '.' (as in the newer
// dictionaries) read as '_'.
std::string tag_key(const std::string& t) {
    std::string k = lower(t);
    std::replace(k.begin(), k.end(), '.', '_');
    return k;
}

std::vector<Token> tokens(const std::string& text, const std::string& name) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    bool line_start = true;
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line, ++i, line_start = true;
            continue;
        }
        if (space(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == ';' && line_start) {  // text field up to a line starting with ';'
            const int at = line;
            std::size_t j = i + 1;
            std::string body;
            while (true) {
                const std::size_t nl = text.find('\n', j);
                if (nl == std::string::npos)
                    throw ToolError(name + ":" + std::to_string(at) + ": a text field opened with ';' is never closed");
                body += text.substr(j, nl - j + 1);
                ++line;
                j = nl + 1;
                if (j < n && text[j] == ';') break;
            }
            i = j + 1;
            out.push_back({Token::Val, {body, at, true}});
            line_start = false;
            continue;
        }
        line_start = false;
        if (c == '\'' || c == '"') {  // ends at the same quote followed by blank
            std::size_t j = i + 1;
            while (j < n && !(text[j] == c && (j + 1 == n || space(text[j + 1])))) {
                if (text[j] == '\n')
                    throw ToolError(name + ":" + std::to_string(line) +
                                    ": a quoted value runs past the end of its line");
                ++j;
            }
            if (j >= n) throw ToolError(name + ":" + std::to_string(line) + ": a quoted value is never closed");
            out.push_back({Token::Val, {text.substr(i + 1, j - i - 1), line, true}});
            i = j + 1;
            continue;
        }
        std::size_t j = i;
        while (j < n && !space(text[j])) ++j;
        const std::string w = text.substr(i, j - i);
        const std::string lw = lower(w);
        Token t{Token::Val, {w, line, false}};
        if (lw.starts_with("data_")) t.kind = Token::Data, t.v.text = w.substr(5);
        else if (lw == "loop_") t.kind = Token::LoopStart;
        else if (w[0] == '_') t.kind = Token::Tag;
        else if (lw.starts_with("save_") || lw == "global_" || lw == "stop_") t.kind = Token::Other;
        out.push_back(t);
        i = j;
    }
    return out;
}

std::vector<Block> parse_blocks(const std::string& text, const std::string& name) {
    const std::vector<Token> tk = tokens(text, name);
    std::vector<Block> blocks;
    auto fail = [&](int line, const std::string& cause) {
        throw ToolError(name + ":" + std::to_string(line) + ": " + cause);
    };
    for (std::size_t i = 0; i < tk.size();) {
        const Token& t = tk[i];
        if (t.kind == Token::Data) {
            blocks.push_back({t.v.text, t.v.line, {}, {}});
            ++i;
            continue;
        }
        if (t.kind == Token::Other) {
            ++i;
            continue;
        }
        if (blocks.empty()) fail(t.v.line, "\"" + t.v.text + "\" before the first data_ block");
        Block& b = blocks.back();
        if (t.kind == Token::Tag) {
            if (i + 1 >= tk.size() || tk[i + 1].kind != Token::Val)
                fail(t.v.line, "item " + t.v.text + " has no value");
            b.items[tag_key(t.v.text)] = tk[i + 1].v;
            i += 2;
            continue;
        }
        if (t.kind == Token::LoopStart) {
            Loop loop;
            loop.line = t.v.line;
            ++i;
            while (i < tk.size() && tk[i].kind == Token::Tag) loop.tags.push_back(tag_key(tk[i++].v.text));
            if (loop.tags.empty()) fail(t.v.line, "loop_ without tags");
            std::vector<Value> vals;
            while (i < tk.size() && tk[i].kind == Token::Val) vals.push_back(tk[i++].v);
            if (vals.size() % loop.tags.size() != 0)
                fail(vals.empty() ? t.v.line : vals.back().line,
                     "the loop starting at line " + std::to_string(loop.line) + " has " + std::to_string(vals.size()) +
                         " values, not a multiple of its " + std::to_string(loop.tags.size()) + " tags");
            for (std::size_t r = 0; r < vals.size(); r += loop.tags.size())
                loop.rows.emplace_back(vals.begin() + static_cast<std::ptrdiff_t>(r),
                                       vals.begin() + static_cast<std::ptrdiff_t>(r + loop.tags.size()));
            b.loops.push_back(std::move(loop));
            continue;
        }
        fail(t.v.line, "value \"" + t.v.text + "\" without an item name");
    }
    return blocks;
}

// A number, its standard uncertainty "(12)" dropped; nullopt for "?" or ".".
std::optional<double> cif_number(const Value& v, const std::string& name, const std::string& what) {
    if (!v.quoted && (v.text == "?" || v.text == ".")) return std::nullopt;
    std::string s = v.text;
    if (const auto p = s.find('('); p != std::string::npos && s.back() == ')') s = s.substr(0, p);
    double x = 0;
    if (!to_number(s, x))
        throw ToolError(name + ":" + std::to_string(v.line) + ": " + what + ": \"" + v.text + "\" is not a number");
    return x;
}

struct Op {
    std::array<std::array<double, 3>, 3> r{};
    Vec3 t{};
};

// "-x+1/2, y, 1/2-z" -> rotation rows and translation.
Op parse_op(const Value& v, const std::string& name) {
    Op op;
    auto fail = [&](const std::string& cause) {
        throw ToolError(name + ":" + std::to_string(v.line) + ": symmetry operation \"" + v.text + "\": " + cause);
    };
    std::vector<std::string> parts{""};
    for (char c : v.text) {
        if (c == ',') parts.emplace_back();
        else if (c != ' ' && c != '\t') parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (parts.size() != 3) fail("three comma-separated components expected");
    for (int row = 0; row < 3; ++row) {
        const std::string& s = parts[static_cast<std::size_t>(row)];
        if (s.empty()) fail("an empty component");
        std::size_t i = 0;
        while (i < s.size()) {
            double sign = 1;
            if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
            if (i >= s.size()) fail("ends with a sign");
            double num = 1;
            bool have_num = false;
            if (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.') {
                std::size_t j = i;
                while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
                auto [p, ec] = std::from_chars(s.data() + i, s.data() + j, num);
                if (ec != std::errc() || p != s.data() + j) fail("\"" + s.substr(i, j - i) + "\" is not a number");
                i = j;
                have_num = true;
                if (i < s.size() && s[i] == '/') {
                    std::size_t k = ++i;
                    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
                    double den = 0;
                    auto [p2, ec2] = std::from_chars(s.data() + i, s.data() + k, den);
                    if (ec2 != std::errc() || p2 != s.data() + k || den == 0) fail("a fraction without denominator");
                    num /= den;
                    i = k;
                }
                if (i < s.size() && s[i] == '*') ++i;
            }
            if (i < s.size() && (s[i] == 'x' || s[i] == 'y' || s[i] == 'z')) {
                op.r[static_cast<std::size_t>(row)][static_cast<std::size_t>(s[i] - 'x')] += sign * num;
                ++i;
            } else if (have_num) {
                op.t[static_cast<std::size_t>(row)] += sign * num;
            } else {
                fail("\"" + s.substr(i, 1) + "\" is not x, y, z or a number");
            }
        }
    }
    return op;
}

const Loop* loop_with(const Block& b, const std::string& tag) {
    for (const Loop& l : b.loops)
        if (std::find(l.tags.begin(), l.tags.end(), tag) != l.tags.end()) return &l;
    return nullptr;
}

int column(const Loop& l, const std::string& tag) {
    const auto it = std::find(l.tags.begin(), l.tags.end(), tag);
    return it == l.tags.end() ? -1 : static_cast<int>(it - l.tags.begin());
}

std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '_' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Blanks collapsed to one, none at either end.
std::string collapse(const std::string& s) {
    std::string out;
    for (const std::string& w : words(s)) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::vector<Op> ops_of_hall(int hall) {
    int rot[192][3][3];
    double tr[192][3];
    const int n = spg_get_symmetry_from_database(rot, tr, hall);
    std::vector<Op> ops(static_cast<std::size_t>(std::max(n, 0)));
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) ops[static_cast<std::size_t>(k)].r[i][j] = rot[k][i][j];
            ops[static_cast<std::size_t>(k)].t[i] = tr[k][i];
        }
    return ops;
}

constexpr int HALL_SETTINGS = 530;  // the settings of spglib's table

// The setting of the table a Hall symbol names, compared with blanks
// collapsed, then regardless of case; 0 when none.
int hall_number(const std::string& symbol) {
    const std::string want = collapse(symbol);
    for (int pass = 0; pass < 2; ++pass)
        for (int h = 1; h <= HALL_SETTINGS; ++h) {
            const std::string have = collapse(spg_get_spacegroup_type(h).hall_symbol);
            if (pass == 0 ? have == want : lower(have) == lower(want)) return h;
        }
    return 0;
}

// A Hermann-Mauguin symbol as files write it, its setting note apart:
// "F d -3 m :2", "R -3 m :H", "F d -3 m {origin @ centre (-3m)}", or a last
// word S (origin choice 1), Z (origin choice 2), H or R.
struct HmName {
    std::string symbol;
    std::string choice;   // "1", "2", "H", "R", "b1", ... or empty
    bool marked = false;  // from a last word: used only where the group has that setting
};

HmName split_hm(std::string s) {
    HmName h;
    if (const auto brace = s.find('{'); brace != std::string::npos) {
        const std::string note = lower(s.substr(brace));
        s = s.substr(0, brace);
        // Of two origin choices the second always lies on a centre of
        // inversion.
        auto has = [&](const char* w) { return note.find(w) != std::string::npos; };
        if (has("origin"))
            h.choice = has("centre") || has("center") || has("inversion") || has("choice 2") ? "2" : "1";
    }
    if (const auto colon = s.rfind(':'); colon != std::string::npos) {
        h.choice = trim(s.substr(colon + 1));
        if (h.choice == "h" || h.choice == "r") h.choice = upper(h.choice);
        s = s.substr(0, colon);
    }
    std::vector<std::string> w = words(s);
    if (h.choice.empty() && w.size() >= 2) {
        const std::string& last = w.back();
        const char* const marks[][2] = {{"S", "1"}, {"Z", "2"}, {"H", "H"}, {"R", "R"}};
        for (const auto& m : marks)
            if (last == m[0]) {
                h.choice = m[1];
                h.marked = true;
                w.pop_back();
                break;
            }
    }
    h.symbol = collapse([&] {
        std::string j;
        for (const std::string& x : w) j += x + " ";
        return j;
    }());
    return h;
}

// Does setting `hall` carry the squeezed name `want`? Its short and full
// symbols, each name of its "A = B" list, and the full symbol without its
// 1s ("C 1 2/c 1" -> "C 2/c").
bool carries_name(int hall, const std::string& want) {
    const SpglibSpacegroupType t = spg_get_spacegroup_type(hall);
    std::vector<std::string> names{t.international_short, t.international_full};
    const std::string all = t.international;
    for (std::size_t start = 0;;) {
        const std::size_t eq = all.find('=', start);
        names.push_back(all.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
        if (eq == std::string::npos) break;
        start = eq + 1;
    }
    std::string no1;
    for (const std::string& x : words(t.international_full))
        if (x != "1") no1 += x + " ";
    names.push_back(no1);
    for (const std::string& n : names)
        if (squeeze(n) == want) return true;
    return false;
}

// The settings named by a symbol, in the table's order; symbols of the old
// cubic notation ("Fd3m") are tried as "Fd-3m" when nothing else matches.
std::vector<int> settings_named(const std::string& symbol) {
    const std::string want = squeeze(symbol);
    std::string old;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == '3' && i > 0 && std::isalpha(static_cast<unsigned char>(want[i - 1]))) old += '-';
        old += want[i];
    }
    std::vector<int> out;
    for (const std::string& w : {want, old}) {
        for (int h = 1; h <= HALL_SETTINGS; ++h)
            if (carries_name(h, w)) out.push_back(h);
        if (!out.empty()) break;
    }
    return out;
}

double wrap(double x) {
    x -= std::floor(x);
    return x >= 1 - 1e-12 ? 0 : x;
}

// One way of filling the cell: operations and what they came from.
struct Setting {
    std::vector<Op> ops;
    std::string what;  // "space group 'F d -3 m' (origin choice 2)"
    int line = 0;
};

// A row of the loop of sites.
struct Row {
    std::string name;     // the label, else the type symbol
    std::string element;  // "Fe"
    Vec3 f{};
    double occ = 1;
    int line = 0;
};

// A place in the cell and the rows whose images fall on it.
struct Place {
    Vec3 p{};
    std::vector<std::size_t> rows;
    double occ = 0;
};

// Occupancies within this of 1 are taken as 1 (files round 1/3 + 2/3).
constexpr double OCC_TOL = 0.01;
// Images closer than this (Å) are one place.
constexpr double SAME_PLACE = 0.01;
// Atoms of the whole cell read at most.
constexpr std::size_t MAX_PLACES = 5000;

std::string occ_text(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// "Ca4 S4 O24", counts in order of first appearance.
std::string composition_text(const std::vector<std::pair<std::string, double>>& c) {
    std::string out;
    for (const auto& [e, n] : c) {
        out += (out.empty() ? "" : " ") + e;
        if (std::abs(n - 1) > 1e-9) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.4g", n);
            out += buf;
        }
    }
    return out;
}

// _chemical_formula_sum: "Ca S O6 H4", "Al.34 Ca.6", "(Ni Al2) O4";
// nullopt when it is not in that form.
using Counts = std::vector<std::pair<std::string, double>>;

void add_count(Counts& c, const std::string& e, double n) {
    for (auto& [x, m] : c)
        if (x == e) {
            m += n;
            return;
        }
    c.emplace_back(e, n);
}

std::optional<Counts> parse_formula(const std::string& s) {
    std::size_t i = 0;
    auto number = [&](double& n) {
        const std::size_t j = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        return i == j || (to_number(std::string_view(s).substr(j, i - j), n) && n > 0);
    };
    // The items up to ')' or the end; a group's counts times its multiplier.
    std::function<bool(Counts&, int)> group = [&](Counts& out, int depth) {
        while (i < s.size()) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n') {
                ++i;
            } else if (c == ')') {
                return depth > 0;
            } else if (c == '(' && depth < 4) {
                ++i;
                Counts inner;
                if (!group(inner, depth + 1) || i >= s.size() || s[i] != ')') return false;
                ++i;
                double n = 1;
                if (!number(n)) return false;
                for (const auto& [e, m] : inner) add_count(out, e, m * n);
            } else if (std::isupper(static_cast<unsigned char>(c))) {
                std::string sym(1, c);
                if (++i < s.size() && std::islower(static_cast<unsigned char>(s[i]))) sym += s[i++];
                double n = 1;
                if (!atomic_number(sym) || !number(n)) return false;
                add_count(out, sym, n);
            } else {
                return false;
            }
        }
        return depth == 0;
    };
    Counts out;
    if (!group(out, 0) || out.empty()) return std::nullopt;
    return out;
}

// "name:line: ", where a message points.
std::string where(const std::string& name, int line) { return name + ":" + std::to_string(line) + ": "; }

[[noreturn]] void fail_at(const std::string& name, int line, const std::string& cause) {
    throw ToolError(where(name, line) + cause);
}

// The block that describes the crystal: the first with a cell or sites.
const Block& structure_block(const std::vector<Block>& blocks, const std::string& name) {
    if (blocks.empty()) throw ToolError(name + ":1: no data_ block: is this a CIF file?");
    for (const Block& x : blocks)
        if (x.items.count("_cell_length_a") || loop_with(x, "_atom_site_fract_x")) return x;
    return blocks.front();
}

// a, b, c, alpha, beta, gamma.
std::array<double, 6> cell_parameters(const Block& b, const std::string& name) {
    std::array<double, 6> cell{};
    const char* tags[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                          "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (int i = 0; i < 6; ++i) {
        const auto it = b.items.find(tags[i]);
        if (it == b.items.end())
            fail_at(name, b.line, "data block \"" + b.name + "\" gives no " + tags[i] + ": the file has no cell");
        const std::optional<double> v = cif_number(it->second, name, tags[i]);
        if (!v) fail_at(name, it->second.line, std::string(tags[i]) + " is not given (\"?\")");
        cell[static_cast<std::size_t>(i)] = *v;
    }
    return cell;
}

// The loop of sites and the columns read from it (-1: absent).
struct SiteLoop {
    const Loop* loop = nullptr;
    int x = -1, y = -1, z = -1, type = -1, label = -1, occ = -1;
};

SiteLoop site_loop(const Block& b, const std::string& name) {
    SiteLoop l;
    l.loop = loop_with(b, "_atom_site_fract_x");
    if (!l.loop) {
        if (loop_with(b, "_atom_site_cartn_x"))
            fail_at(name, b.line,
                    "the sites are given in Cartesian coordinates only; fractional ones (_atom_site_fract_x) are needed");
        fail_at(name, b.line, "data block \"" + b.name + "\" has no loop of sites (_atom_site_fract_x, _y, _z)");
    }
    const Loop& sites = *l.loop;
    l.x = column(sites, "_atom_site_fract_x"), l.y = column(sites, "_atom_site_fract_y"),
    l.z = column(sites, "_atom_site_fract_z");
    if (l.y < 0 || l.z < 0) fail_at(name, sites.line, "the loop of sites lacks _atom_site_fract_y or _atom_site_fract_z");
    l.type = column(sites, "_atom_site_type_symbol"), l.label = column(sites, "_atom_site_label");
    l.occ = column(sites, "_atom_site_occupancy");
    if (l.type < 0 && l.label < 0)
        fail_at(name, sites.line, "the loop of sites has neither _atom_site_type_symbol nor _atom_site_label");
    return l;
}

// The message for sites whose element no word says: each site
// ("HOh1 at line 54") with its label, and the --label options to offer.
[[noreturn]] void fail_unnamed(const Block& b, const std::string& name, bool has_type, int first_line,
                               const std::vector<std::string>& unnamed, const std::vector<std::string>& unnamed_labels) {
    // A symbol to offer for each: the element of the formula sum that the
    // name begins with, if any (offered, never taken unasked).
    std::optional<Counts> sum;
    if (const auto it = b.items.find("_chemical_formula_sum"); it != b.items.end()) sum = parse_formula(it->second.text);
    auto offer = [&](const std::string& label) {
        if (!sum || label.empty() || !std::isalpha(static_cast<unsigned char>(label[0]))) return std::string();
        std::string one(1, static_cast<char>(std::toupper(static_cast<unsigned char>(label[0]))));
        std::string two = label.size() > 1 && std::isalpha(static_cast<unsigned char>(label[1]))
                              ? one + static_cast<char>(std::tolower(static_cast<unsigned char>(label[1])))
                              : std::string();
        for (const std::string& e : {two, one})
            for (const auto& [x, n] : *sum)
                if (!e.empty() && x == e) return e;
        return std::string();
    };
    std::string list, options;
    bool offered = false;
    for (std::size_t i = 0; i < unnamed.size() && i < 8; ++i) {
        list += (i ? ", " : "") + unnamed[i];
        const std::string e = offer(unnamed_labels[i]);
        offered = offered || !e.empty();
        std::string word = unnamed_labels[i] + "=" + (e.empty() ? "SYMBOL" : e);
        if (word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.+-=") !=
            std::string::npos)
            word = "'" + word + "'";  // as a shell takes it
        options += (i ? " " : "") + std::string("--label ") + word;
    }
    if (unnamed.size() > 8) list += " and " + std::to_string(unnamed.size() - 8) + " more";
    fail_at(name, first_line,
            (unnamed.size() == 1 ? "the site \"" + unnamed_labels[0] + "\" does not say which element it is"
                                 : count_of(static_cast<long>(unnamed.size()), "site") +
                                       " do not say which element they are: " + list) +
                " (" + (has_type ? "a type symbol" : "the file has no _atom_site_type_symbol, and a label") +
                " names an element only as its symbol followed by a non-letter or nothing, as Fe1, O2a, Ca). Say "
                "which element " + (unnamed.size() == 1 ? "it is: " : "each is: ") + options + (unnamed.size() > 8 ? " ..." : "") +
                (offered ? " (a symbol offered here is the element of the file's _chemical_formula_sum that the "
                           "name begins with: check it)"
                         : " (e.g. --label " + unnamed_labels[0] + "=O for an oxygen)"));
}

// The rows of the loop of sites with the element of each: the user's word
// first, then the type symbol, then the label; a label whose symbol runs on
// into letters (WatOW, HOh1) is no element's name.
std::vector<Row> site_rows(const Block& b, const SiteLoop& l, const std::string& name, const ReadOptions& opt) {
    std::vector<Row> rows;
    std::vector<bool> used(opt.labels.size(), false);
    std::vector<std::string> unnamed;  // "HOh1 (line 54)"
    std::vector<std::string> unnamed_labels;
    int first_unnamed = 0;
    for (const auto& row : l.loop->rows) {
        auto given = [&](int c) {
            if (c < 0) return std::string();
            const Value& v = row[static_cast<std::size_t>(c)];
            return !v.quoted && (v.text == "?" || v.text == ".") ? std::string() : v.text;
        };
        const std::string label = given(l.label), type = given(l.type);
        const Value& key = row[static_cast<std::size_t>(l.label >= 0 ? l.label : l.type)];
        Row r;
        r.name = label.empty() ? type : label;
        r.line = key.line;
        for (std::size_t k = 0; k < opt.labels.size(); ++k)
            if (!opt.labels[k].first.empty() && (opt.labels[k].first == label || opt.labels[k].first == type)) {
                r.element = opt.labels[k].second;
                used[k] = true;
            }
        if (r.element.empty()) {
            r.element = label_element(!type.empty() ? type : label);
            if (r.element.empty()) {
                if (!first_unnamed) first_unnamed = r.line;
                const std::string what = !type.empty() && !label.empty() && type != label
                                             ? label + " (type symbol " + type + ")"
                                             : r.name.empty() ? std::string("(no name)") : r.name;
                unnamed.push_back(what + " at line " + std::to_string(r.line));
                unnamed_labels.push_back(r.name.empty() ? "LABEL" : r.name);
            }
        }
        if (l.occ >= 0) {
            const std::optional<double> occ = cif_number(row[static_cast<std::size_t>(l.occ)], name, "_atom_site_occupancy");
            if (occ) {
                if (!(*occ > 0) || *occ > 1 + OCC_TOL)
                    fail_at(name, r.line, "site \"" + r.name + "\" has occupancy " +
                                              row[static_cast<std::size_t>(l.occ)].text + ", which is no fraction of an atom");
                r.occ = std::min(*occ, 1.0);
            }
        }
        const int cols[3] = {l.x, l.y, l.z};
        for (int i = 0; i < 3; ++i) {
            const Value& v = row[static_cast<std::size_t>(cols[i])];
            const std::optional<double> x = cif_number(v, name, std::string("_atom_site_fract_") + "xyz"[i]);
            if (!x) fail_at(name, v.line, "site \"" + r.name + "\" has no fractional coordinate " + "xyz"[i]);
            r.f[i] = *x;
        }
        rows.push_back(r);
    }
    for (std::size_t k = 0; k < opt.labels.size(); ++k)
        if (!used[k])
            fail_at(name, l.loop->line, "--label " + opt.labels[k].first + "=" + opt.labels[k].second +
                                            ": no site of the file has the label or type symbol " + opt.labels[k].first);
    if (!unnamed.empty()) fail_unnamed(b, name, l.type >= 0, first_unnamed, unnamed, unnamed_labels);
    if (rows.empty()) fail_at(name, l.loop->line, "the loop of sites holds no site");
    return rows;
}

// The first of the items `tags` that the block gives a value.
const Value* given_item(const Block& b, std::initializer_list<const char*> tags) {
    for (const char* tag : tags) {
        const auto it = b.items.find(tag);
        if (it != b.items.end() && !trim(it->second.text).empty() && it->second.text != "?" && it->second.text != ".")
            return &it->second;
    }
    return nullptr;
}

// The settings a Hermann-Mauguin symbol names, in the order they are
// tried; a symbol the table lacks goes to `unknown`.
void settings_of_symbol(const Value& v, const std::array<double, 6>& cell, const std::string& name,
                        std::vector<Setting>& settings, std::vector<std::string>& unknown) {
    const HmName hm = split_hm(v.text);
    std::vector<int> named = settings_named(hm.symbol);
    auto choice_of = [](int h) { return std::string(spg_get_spacegroup_type(h).choice); };
    auto with_choice = [&](const std::string& c) {
        std::vector<int> out;
        for (int h : named)
            if (choice_of(h) == c) out.push_back(h);
        return out;
    };
    if (named.empty()) {
        unknown.push_back("space group '" + v.text + "' (line " + std::to_string(v.line) + ")");
        return;
    }
    std::vector<int> pick;
    if (!hm.choice.empty()) {
        pick = with_choice(hm.choice);
        if (pick.empty() && !hm.marked)
            fail_at(name, v.line, "space group '" + v.text + "': the table has no setting \"" + hm.choice + "\" of " + hm.symbol);
    }
    if (pick.empty()) {
        const std::vector<int> hex = with_choice("H"), rho = with_choice("R");
        const std::vector<int> one = with_choice("1"), two = with_choice("2");
        if (!hex.empty() && !rho.empty()) {
            // Rhombohedral axes when the cell has their shape.
            const bool r = std::abs(cell[0] - cell[1]) < 1e-3 * cell[0] && std::abs(cell[0] - cell[2]) < 1e-3 * cell[0] &&
                           std::abs(cell[3] - cell[4]) < 1e-2 && std::abs(cell[3] - cell[5]) < 1e-2 &&
                           std::abs(cell[3] - 90) > 1e-2;
            pick = r ? rho : hex;
        } else if (!one.empty() && !two.empty()) {
            pick = {one.front(), two.front()};  // the second if the first puts atoms on one another
        } else {
            // Monoclinic: the setting whose unique axis is the one the
            // cell's angles single out.
            int odd = -1, count = 0;
            for (int i = 0; i < 3; ++i)
                if (std::abs(cell[static_cast<std::size_t>(3 + i)] - 90) > 1e-3) odd = i, ++count;
            if (count == 1)
                for (int h : named)
                    if (choice_of(h).find("abc"[odd]) != std::string::npos && choice_of(h).find('-') == std::string::npos) {
                        pick = {h};
                        break;
                    }
            if (pick.empty()) pick = {named.front()};
        }
    }
    for (int h : pick) {
        const std::string c = choice_of(h);
        const std::string setting = c == "1" || c == "2" ? " (origin choice " + c + ")"
                                    : c == "H"           ? " (hexagonal axes)"
                                    : c == "R"           ? " (rhombohedral axes)"
                                                         : "";
        settings.push_back({ops_of_hall(h), "space group '" + v.text + "'" + setting, v.line});
    }
}

// The ways of filling the cell: the operations the file lists, else its
// Hall symbol, else its Hermann-Mauguin symbol, else its space-group
// number; else none. A symbol not in the table is noted in s.
std::vector<Setting> symmetry_settings(const Block& b, const std::array<double, 6>& cell, const std::string& name,
                                       Structure& s) {
    std::vector<Setting> settings;
    for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
        Setting st;
        if (const Loop* l = loop_with(b, tag)) {
            const int c = column(*l, tag);
            for (const auto& row : l->rows) st.ops.push_back(parse_op(row[static_cast<std::size_t>(c)], name));
            st.line = l->line;
        } else if (auto it = b.items.find(tag); it != b.items.end()) {
            st.ops.push_back(parse_op(it->second, name));
            st.line = it->second.line;
        }
        if (!st.ops.empty()) {
            st.what = "the file's " + count_of(static_cast<long>(st.ops.size()), "symmetry operation");
            settings.push_back(st);
            break;
        }
    }
    std::vector<std::string> unknown;  // symbols not in the table
    if (settings.empty()) {
        if (const Value* v = given_item(b, {"_space_group_name_hall", "_symmetry_space_group_name_hall"})) {
            if (const int h = hall_number(v->text)) settings.push_back({ops_of_hall(h), "Hall symbol '" + v->text + "'", v->line});
            else unknown.push_back("Hall symbol '" + v->text + "' (line " + std::to_string(v->line) + ")");
        }
    }
    if (settings.empty())
        if (const Value* v = given_item(b, {"_space_group_name_h-m_alt", "_symmetry_space_group_name_h-m"}))
            settings_of_symbol(*v, cell, name, settings, unknown);
    if (settings.empty()) {
        if (const Value* v = given_item(b, {"_space_group_it_number", "_symmetry_int_tables_number"})) {
            int n = 0;
            if (to_number(trim(v->text), n) && n >= 1 && n <= 230)
                for (int h = 1; h <= HALL_SETTINGS; ++h)
                    if (spg_get_spacegroup_type(h).number == n) {
                        settings.push_back({ops_of_hall(h), "space group number " + std::to_string(n) +
                                                                " in its standard setting", v->line});
                        break;
                    }
        }
    }
    if (settings.empty() && !unknown.empty()) {
        std::string list;
        for (const std::string& u : unknown) list += (list.empty() ? "" : " and ") + u;
        fail_at(name, b.line, "the file lists no symmetry operations (_space_group_symop_operation_xyz), and " + list +
                                  (unknown.size() > 1 ? " are" : " is") +
                                  " not known; list the operations in the file, or give a Hall or Hermann-Mauguin "
                                  "symbol such as 'F d -3 m :2'");
    }
    if (settings.empty()) settings.push_back({{parse_op({"x,y,z", b.line, false}, name)}, "no symmetry", b.line});
    if (!unknown.empty())
        s.notes.push_back(where(name, b.line) + "the " + unknown.front() + " is not known; the cell is built from " +
                          settings.front().what);
    return settings;
}

// The cell filled by one setting: every row's images, each once, coinciding
// images of several rows one place.
std::vector<Place> fill_cell(const Setting& st, const std::vector<Row>& rows, const Mat3& lattice,
                             const std::string& name) {
    std::vector<Place> places;
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const Row& r = rows[ri];
        std::vector<Vec3> own;  // the row's images, each once
        for (const Op& op : st.ops) {
            Vec3 p{};
            for (int i = 0; i < 3; ++i)
                p[i] = wrap(op.r[i][0] * r.f[0] + op.r[i][1] * r.f[1] + op.r[i][2] * r.f[2] + op.t[i]);
            bool seen = false;
            for (const Vec3& q : own) seen = seen || periodic_distance(lattice, {true, true, true}, p, q, 0) < SAME_PLACE;
            if (!seen) own.push_back(p);
        }
        for (const Vec3& p : own) {
            Place* at_place = nullptr;
            for (Place& q : places)
                if (periodic_distance(lattice, {true, true, true}, p, q.p, 0) < SAME_PLACE) {
                    at_place = &q;
                    break;
                }
            if (!at_place) {
                places.push_back({p, {}, 0});
                at_place = &places.back();
            }
            if (std::find(at_place->rows.begin(), at_place->rows.end(), ri) == at_place->rows.end()) {
                at_place->rows.push_back(ri);
                at_place->occ += r.occ;
            }
            if (places.size() > MAX_PLACES)
                fail_at(name, r.line, "the cell holds more than " + std::to_string(MAX_PLACES) +
                                          " atoms; kreno-deck reads smaller cells");
        }
    }
    return places;
}

// Whole atoms that come too close: the coordinates are not of this
// setting (or the file is wrong). Empty when there are none.
std::string overlap_problem(const std::vector<Place>& places, const std::vector<Row>& rows, const Mat3& lattice,
                            const std::string& name) {
    for (const Place& q : places)
        if (q.occ > 1 + OCC_TOL) {
            const Row& a = rows[q.rows.front()];
            const Row& c = rows[q.rows.back()];
            return q.rows.size() == 1 ? where(name, a.line) + "site \"" + a.name + "\" falls on its own image"
                                      : where(name, c.line) + "site \"" + c.name + "\" (" + c.element + ") falls on the " +
                                            a.element + " site \"" + a.name + "\" of line " + std::to_string(a.line) +
                                            ", their occupancies adding up to " + occ_text(q.occ);
        }
    if (places.size() > 1000) return {};
    for (std::size_t i = 0; i < places.size(); ++i)
        for (std::size_t j = i + 1; j < places.size(); ++j) {
            if (places[i].occ < 1 - OCC_TOL || places[j].occ < 1 - OCC_TOL) continue;
            const double d = periodic_distance(lattice, {true, true, true}, places[i].p, places[j].p);
            if (d < TOO_CLOSE) {
                const Row& a = rows[places[i].rows.front()];
                const Row& c = rows[places[j].rows.front()];
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.2f", d);
                return where(name, c.line) + "site \"" + c.name + "\" and site \"" + a.name + "\" (line " +
                       std::to_string(a.line) + ") come " + buf + " Å apart";
            }
        }
    return {};
}

// Occupancy-weighted composition of the cell, elements in order of rows.
Counts composition(const std::vector<Place>& places, const std::vector<Row>& rows) {
    Counts c;
    for (const Place& q : places)
        for (std::size_t ri : q.rows) add_count(c, rows[ri].element, rows[ri].occ);
    return c;
}

// What the file says of its formula: the sum (parsed when it is a list of
// symbols and counts) and Z.
struct FormulaFacts {
    const Value* sum_item = nullptr;
    std::optional<Counts> sum;
    std::optional<double> z;
};

FormulaFacts formula_facts(const Block& b) {
    FormulaFacts f;
    f.sum_item = given_item(b, {"_chemical_formula_sum"});
    if (f.sum_item) f.sum = parse_formula(f.sum_item->text);
    if (const Value* z_item = given_item(b, {"_cell_formula_units_z"})) {
        double z = 0;
        if (to_number(trim(z_item->text), z) && z > 0) f.z = z;
    }
    return f;
}

// Formula units the cell holds, by the formula sum.
std::optional<double> formula_units(const FormulaFacts& f, const Counts& read) {
    if (!f.sum) return std::nullopt;
    double nf = 0, nr = 0;
    for (const auto& [e, n] : *f.sum) nf += n;
    for (const auto& [e, n] : read) nr += n;
    return nr / nf;
}

// The cell of the first setting without atoms on one another, and where
// the file gives Z, of the first whose cell holds Z formula units; what was
// chosen without the file saying so is noted in s.
std::vector<Place> chosen_cell(const std::vector<Setting>& settings, const std::vector<Row>& rows, const FormulaFacts& f,
                               const std::string& name, Structure& s) {
    std::vector<Place> places;
    const Setting* chosen = nullptr;
    std::string first_problem;
    for (int pass = 0; pass < 2 && !chosen; ++pass)
        for (const Setting& st : settings) {
            if (pass == 1 && (settings.size() == 1 || !f.z || !f.sum)) break;
            std::vector<Place> filled = fill_cell(st, rows, s.lattice, name);
            const std::string problem = overlap_problem(filled, rows, s.lattice, name);
            if (!problem.empty()) {
                if (first_problem.empty())
                    first_problem = problem + " in the cell built from " + st.what +
                                    (settings.size() > 1 ? " (and from every other setting of the symbol)" : "") +
                                    ": are the coordinates of that setting? Name the setting in the symbol (e.g. "
                                    "'F d -3 m :2'), or list the symmetry operations in the file";
                continue;
            }
            const std::optional<double> u = formula_units(f, composition(filled, rows));
            if (pass == 0 && settings.size() > 1 && f.z && u && std::abs(*u - *f.z) > 0.05 * *f.z) continue;
            chosen = &st;
            places = std::move(filled);
            break;
        }
    if (!chosen) throw ToolError(first_problem);
    auto choice = [](const Setting& st) {
        return st.what.substr(st.what.find("(") + 1, st.what.rfind(")") - st.what.find("(") - 1);
    };
    // Two origin choices that both place the atoms apart, and nothing in
    // the file to tell them apart: the first, said.
    if (chosen == &settings.front() && settings.size() > 1 && !(f.z && f.sum) &&
        overlap_problem(fill_cell(settings[1], rows, s.lattice, name), rows, s.lattice, name).empty())
        s.notes.push_back(where(name, chosen->line) + "warning: " + chosen->what.substr(0, chosen->what.find(" (")) +
                          " names no origin choice, and the atoms lie apart in either; read in " + choice(*chosen) +
                          ". Name the setting in the symbol (e.g. ':2') if the coordinates are of the other");
    if (chosen != &settings.front())
        s.notes.push_back(where(name, chosen->line) +
                          settings.front().what.substr(0, settings.front().what.find(" (")) +
                          " names no origin choice; the coordinates are read in " + choice(*chosen) +
                          ", where the cell holds the file's atoms whole and apart" +
                          (f.z ? " and makes its _cell_formula_units_Z" : ""));
    return places;
}

// The sites read against the formula sum, in any ratio.
void check_formula(const Counts& read, const FormulaFacts& f, const ReadOptions& opt, const std::string& name,
                   Structure& s) {
    if (f.sum_item && !f.sum)
        s.notes.push_back(where(name, f.sum_item->line) + "_chemical_formula_sum '" + f.sum_item->text +
                          "' is not a list of element symbols and counts; the sites are not checked against it");
    if (!f.sum || opt.ignore_formula) return;
    const double z = *formula_units(f, read);
    bool same = true;
    for (const auto& [e, n] : read) {
        double want = 0;
        for (const auto& [x, m] : *f.sum)
            if (x == e) want = m;
        same = same && std::abs(n / z - want) <= 0.05 + 0.02 * want;
    }
    for (const auto& entry : *f.sum)
        same = same && std::any_of(read.begin(), read.end(), [&](const auto& r) { return r.first == entry.first; });
    if (same) return;
    // The sites' composition in lowest whole numbers when it has them.
    Counts low = read;
    bool whole_counts = true;
    for (const auto& [e, n] : read) whole_counts = whole_counts && std::abs(n - std::round(n)) < 1e-6;
    if (whole_counts) {
        long g = 0;
        for (const auto& [e, n] : read) g = std::gcd(g, std::lround(n));
        for (auto& [e, n] : low) n /= static_cast<double>(std::max(g, 1L));
    }
    fail_at(name, f.sum_item->line,
            "the sites make " + composition_text(read) +
                (whole_counts && low != read ? " (" + composition_text(low) + ")" : "") +
                ", not the file's _chemical_formula_sum '" + trim(f.sum_item->text) +
                "' in any ratio: a site is missing from the file, or read as the wrong element. --label LABEL=SYMBOL "
                "says which element a site is; --ignore-formula writes the deck from the sites as read");
}

// A whole atom on every place: places of one species held in full are
// sites; a place shared by species takes the majority species when asked
// (--occupancy majority), and is refused otherwise; a place held in part is
// refused.
void place_sites(const std::vector<Place>& places, const std::vector<Row>& rows, const ReadOptions& opt,
                 const std::string& name, Structure& s) {
    std::vector<std::vector<std::size_t>> reported;  // row sets already named
    std::vector<std::string> mixed, vacant;
    int mixed_line = 0, vacant_line = 0;
    for (const Place& q : places) {
        const Row& first = rows[q.rows.front()];
        std::vector<std::pair<std::string, double>> species;
        for (std::size_t ri : q.rows) {
            auto it = std::find_if(species.begin(), species.end(),
                                   [&](const auto& x) { return x.first == rows[ri].element; });
            if (it == species.end()) species.emplace_back(rows[ri].element, rows[ri].occ);
            else it->second += rows[ri].occ;
        }
        const bool full = q.occ >= 1 - OCC_TOL;
        if (full && species.size() == 1) {
            s.sites.push_back({first.element, q.p, first.line, first.name});
            continue;
        }
        const bool fresh = std::find(reported.begin(), reported.end(), q.rows) == reported.end();
        if (fresh) reported.push_back(q.rows);
        std::string who;
        for (std::size_t ri : q.rows) who += (who.empty() ? "" : " + ") + rows[ri].name + " " + occ_text(rows[ri].occ);
        who += " (line " + std::to_string(first.line) + ")";
        if (!full) {
            if (fresh) vacant.push_back(who);
            if (!vacant_line) vacant_line = first.line;
            continue;
        }
        if (!opt.majority) {
            if (fresh) mixed.push_back(who);
            if (!mixed_line) mixed_line = first.line;
            continue;
        }
        std::sort(species.begin(), species.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        if (species[0].second - species[1].second < 1e-6)
            fail_at(name, first.line, "the site " + who + " has no majority species (" + species[0].first + " and " +
                                 species[1].first + " " + occ_text(species[0].second) + " each)");
        const auto keep = std::find_if(q.rows.begin(), q.rows.end(),
                                       [&](std::size_t ri) { return rows[ri].element == species[0].first; });
        s.sites.push_back({species[0].first, q.p, rows[*keep].line, rows[*keep].name});
        if (fresh) {
            std::string shares;
            for (const auto& [e, o] : species) shares += (shares.empty() ? "" : ", ") + e + " " + occ_text(o);
            std::string names;
            for (std::size_t ri : q.rows) names += (names.empty() ? "" : " + ") + rows[ri].name;
            s.notes.push_back(where(name, first.line) + "site " + names + " (" + shares + "): " + species[0].first +
                              " kept (--occupancy majority)");
        }
    }
    auto listed = [](const std::vector<std::string>& v) {
        std::string out;
        for (std::size_t i = 0; i < v.size() && i < 8; ++i) out += (i ? ", " : "") + v[i];
        if (v.size() > 8) out += " and " + std::to_string(v.size() - 8) + " more";
        return out;
    };
    const std::string vacancy_advice = "A deck cannot hold a vacancy, and no option fills one: give such a site "
                                       "occupancy 1, or remove it, in the file";
    if (!mixed.empty())
        fail_at(name, mixed_line, std::string("a deck holds whole atoms, and ") +
                             (mixed.size() == 1 ? "this site is shared by species: " : "these sites are shared by species: ") +
                             listed(mixed) + ". --occupancy majority puts on each such site the species of the largest "
                             "occupancy" +
                             (vacant.empty() ? std::string()
                                             : "; the site" + std::string(vacant.size() == 1 ? " " : "s ") + listed(vacant) +
                                                   (vacant.size() == 1 ? " is" : " are") +
                                                   " occupied only partly, whatever shares it. " + vacancy_advice));
    if (!vacant.empty())
        fail_at(name, vacant_line, "a deck holds whole atoms, and the site" + std::string(vacant.size() == 1 ? " " : "s ") +
                              listed(vacant) + (vacant.size() == 1 ? " is" : " are") +
                              " occupied only partly, the occupancies at " + (vacant.size() == 1 ? "its" : "each") +
                              " place adding up to less than 1. " + vacancy_advice);
    if (opt.majority && !reported.empty()) s.title_note = "majority occupancy";
}

}  // namespace

Structure read_cif(const std::string& text, const std::string& name, const ReadOptions& opt) {
    const std::vector<Block> blocks = parse_blocks(text, name);
    const Block& b = structure_block(blocks, name);
    Structure s;
    s.source = name;
    s.format = "CIF";
    const std::array<double, 6> cell = cell_parameters(b, name);
    try {
        s.lattice = cell_matrix(transfer_matrix(Cell{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]}));
    } catch (const ToolError& e) {
        fail_at(name, b.items.at("_cell_length_a").line, std::string("the cell: ") + e.what());
    }
    const std::vector<Row> rows = site_rows(b, site_loop(b, name), name, opt);
    const std::vector<Setting> settings = symmetry_settings(b, cell, name, s);
    const FormulaFacts formula = formula_facts(b);
    const std::vector<Place> places = chosen_cell(settings, rows, formula, name, s);
    check_formula(composition(places, rows), formula, opt, name, s);
    place_sites(places, rows, opt, name, s);
    return s;
}

}  // namespace kreno::tools
