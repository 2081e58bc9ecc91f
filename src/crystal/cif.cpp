// CIF 1.1 reading: a small tokenizer (data blocks, items, loops, quoted and
// semicolon-delimited values, comments) that keeps the line of every value
// for messages, then the cell, the fractional sites and the symmetry
// operations, expanded to the whole cell with coinciding images merged.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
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
        if (c != ' ' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The operations of a space group named by its Hermann-Mauguin symbol,
// from spglib's tables (the first setting that carries the symbol).
std::vector<Op> ops_of_symbol(const std::string& symbol) {
    const std::string want = squeeze(symbol);
    for (int hall = 1; hall <= 530; ++hall) {
        const SpglibSpacegroupType t = spg_get_spacegroup_type(hall);
        if (squeeze(t.international_short) != want && squeeze(t.international_full) != want &&
            squeeze(t.international) != want)
            continue;
        int rot[192][3][3];
        double tr[192][3];
        const int n = spg_get_symmetry_from_database(rot, tr, hall);
        std::vector<Op> ops(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) ops[static_cast<std::size_t>(k)].r[i][j] = rot[k][i][j];
                ops[static_cast<std::size_t>(k)].t[i] = tr[k][i];
            }
        return ops;
    }
    return {};
}

double wrap(double x) {
    x -= std::floor(x);
    return x >= 1 - 1e-12 ? 0 : x;
}

}  // namespace

Structure read_cif(const std::string& text, const std::string& name) {
    const std::vector<Block> blocks = parse_blocks(text, name);
    if (blocks.empty()) throw ToolError(name + ":1: no data_ block: is this a CIF file?");
    const Block* b = nullptr;
    for (const Block& x : blocks)
        if (x.items.count("_cell_length_a") || loop_with(x, "_atom_site_fract_x")) {
            b = &x;
            break;
        }
    if (!b) b = &blocks.front();
    auto fail = [&](int line, const std::string& cause) {
        throw ToolError(name + ":" + std::to_string(line) + ": " + cause);
    };

    Structure s;
    s.source = name;
    s.format = "CIF";
    double cell[6];
    const char* tags[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                          "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (int i = 0; i < 6; ++i) {
        const auto it = b->items.find(tags[i]);
        if (it == b->items.end())
            fail(b->line, "data block \"" + b->name + "\" gives no " + tags[i] + ": the file has no cell");
        const std::optional<double> v = cif_number(it->second, name, tags[i]);
        if (!v) fail(it->second.line, std::string(tags[i]) + " is not given (\"?\")");
        cell[i] = *v;
    }
    try {
        s.lattice = cell_matrix(transfer_matrix(Cell{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]}));
    } catch (const ToolError& e) {
        fail(b->items.at("_cell_length_a").line, std::string("the cell: ") + e.what());
    }

    const Loop* sites = loop_with(*b, "_atom_site_fract_x");
    if (!sites) {
        if (loop_with(*b, "_atom_site_cartn_x"))
            fail(b->line,
                 "the sites are given in Cartesian coordinates only; fractional ones (_atom_site_fract_x) are needed");
        fail(b->line, "data block \"" + b->name + "\" has no loop of sites (_atom_site_fract_x, _y, _z)");
    }
    const int cx = column(*sites, "_atom_site_fract_x"), cy = column(*sites, "_atom_site_fract_y"),
              cz = column(*sites, "_atom_site_fract_z");
    if (cy < 0 || cz < 0) fail(sites->line, "the loop of sites lacks _atom_site_fract_y or _atom_site_fract_z");
    const int ctype = column(*sites, "_atom_site_type_symbol"), clabel = column(*sites, "_atom_site_label");
    const int cocc = column(*sites, "_atom_site_occupancy");
    if (ctype < 0 && clabel < 0)
        fail(sites->line, "the loop of sites has neither _atom_site_type_symbol nor _atom_site_label");

    std::vector<Op> ops;
    for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
        if (const Loop* l = loop_with(*b, tag)) {
            const int c = column(*l, tag);
            for (const auto& row : l->rows) ops.push_back(parse_op(row[static_cast<std::size_t>(c)], name));
        } else if (auto it = b->items.find(tag); it != b->items.end()) {
            ops.push_back(parse_op(it->second, name));
        }
        if (!ops.empty()) break;
    }
    if (ops.empty()) {
        for (const char* tag : {"_space_group_name_h-m_alt", "_symmetry_space_group_name_h-m"}) {
            const auto it = b->items.find(tag);
            if (it == b->items.end() || it->second.text == "?") continue;
            ops = ops_of_symbol(it->second.text);
            if (ops.empty())
                fail(it->second.line, "space group \"" + it->second.text +
                                          "\" is not known and the file lists no symmetry operations "
                                          "(_symmetry_equiv_pos_as_xyz)");
            break;
        }
    }
    if (ops.empty()) ops.push_back(parse_op({"x,y,z", b->line, false}, name));

    struct Placed {
        Site site;
        int line;
    };
    std::vector<Placed> placed;
    for (const auto& row : sites->rows) {
        const Value& key = row[static_cast<std::size_t>(ctype >= 0 ? ctype : clabel)];
        std::string element = element_symbol(key.text);
        if (element.empty() && ctype >= 0 && clabel >= 0)
            element = element_symbol(row[static_cast<std::size_t>(clabel)].text);
        if (element.empty()) fail(key.line, "\"" + key.text + "\" does not name an element");
        if (cocc >= 0) {
            const std::optional<double> occ =
                cif_number(row[static_cast<std::size_t>(cocc)], name, "_atom_site_occupancy");
            if (occ && *occ < 0.999)
                fail(key.line, "site \"" + key.text + "\" is occupied only partly (" +
                                   row[static_cast<std::size_t>(cocc)].text + "); a deck holds whole atoms");
        }
        Vec3 f{};
        const int cols[3] = {cx, cy, cz};
        for (int i = 0; i < 3; ++i) {
            const Value& v = row[static_cast<std::size_t>(cols[i])];
            const std::optional<double> x = cif_number(v, name, std::string("_atom_site_fract_") + "xyz"[i]);
            if (!x) fail(v.line, "site \"" + key.text + "\" has no fractional coordinate " + "xyz"[i]);
            f[i] = *x;
        }
        for (const Op& op : ops) {
            Vec3 p{};
            for (int i = 0; i < 3; ++i)
                p[i] = wrap(op.r[i][0] * f[0] + op.r[i][1] * f[1] + op.r[i][2] * f[2] + op.t[i]);
            bool seen = false;
            for (const Placed& q : placed) {
                Vec3 d{};
                for (int i = 0; i < 3; ++i) d[i] = p[i] - q.site.frac[i] - std::round(p[i] - q.site.frac[i]);
                const Vec3 r = cartesian(s.lattice, d);
                if (std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) < 0.01) {
                    if (q.site.element != element)
                        fail(key.line, "an image of site \"" + key.text + "\" (" + element + ") falls on the " +
                                           q.site.element + " site of line " + std::to_string(q.line));
                    seen = true;
                    break;
                }
            }
            if (!seen) placed.push_back({{element, p, key.line}, key.line});
        }
    }
    if (placed.empty()) fail(sites->line, "the loop of sites holds no site");
    for (const Placed& p : placed) s.sites.push_back(p.site);
    return s;
}

}  // namespace kreno::tools
