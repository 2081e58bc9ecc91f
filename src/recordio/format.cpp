// Template parsing and field conversion.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "recordio/record.h"

namespace kreno::recordio {
namespace {

using Kind = Node::Kind;

struct Parser {
    std::string_view s;
    std::size_t pos = 0;

    [[noreturn]] void fail(const std::string& why) const {
        throw std::invalid_argument("bad template " + std::string(s) + ": " + why + " at offset " +
                                    std::to_string(pos));
    }
    void skip_blanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    }
    bool digit() const { return pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; }
    int number() {
        int v = 0;
        while (true) {
            skip_blanks();
            if (!digit()) break;
            v = v * 10 + (s[pos++] - '0');
            if (v > 100000) fail("number too large");
        }
        return v;
    }

    // Parses items up to the matching ')' (which it consumes).
    std::vector<Node> list() {
        std::vector<Node> out;
        while (true) {
            skip_blanks();
            if (pos >= s.size()) fail("missing ')'");
            char c = s[pos];
            if (c == ')') { ++pos; return out; }
            if (c == ',') { ++pos; continue; }
            out.push_back(item());
        }
    }

    Node item() {
        Node n;
        bool counted = digit();
        int count = counted ? number() : 1;
        skip_blanks();
        if (pos >= s.size()) fail("descriptor expected");
        char c = s[pos];
        char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (u == 'H') {  // nH: the next n characters, blanks and commas included
            if (!counted || count == 0) fail("H without a count");
            ++pos;
            if (pos + static_cast<std::size_t>(count) > s.size()) fail("H text runs past the end");
            n.kind = Kind::Text;
            n.text = std::string(s.substr(pos, static_cast<std::size_t>(count)));
            pos += static_cast<std::size_t>(count);
            return n;
        }
        if (u == 'X') {  // nX: the count is the width
            ++pos;
            n.kind = Kind::X;
            n.width = counted ? count : 1;
            return n;
        }
        n.repeat = count;
        if (c == '\'' || c == '"') {
            ++pos;
            n.kind = Kind::Text;
            while (true) {
                if (pos >= s.size()) fail("unterminated text");
                if (s[pos] == c) {
                    if (pos + 1 < s.size() && s[pos + 1] == c) {
                        n.text += c;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                n.text += s[pos++];
            }
            return n;
        }
        if (c == '/') {
            ++pos;
            n.kind = Kind::Slash;
            return n;
        }
        if (c == '(') {
            ++pos;
            n.kind = Kind::Group;
            n.items = list();
            return n;
        }
        ++pos;
        if (u == 'I' || u == 'F' || u == 'A') {
            n.kind = u == 'I' ? Kind::I : u == 'F' ? Kind::F : Kind::A;
            skip_blanks();
            if (digit()) {
                n.width = number();
            } else if (u == 'A') {
                n.width = 0;  // the length of the item
            } else {
                fail("field width expected");
            }
            if (u == 'F') {
                skip_blanks();
                if (pos >= s.size() || s[pos] != '.') fail("F needs w.d");
                ++pos;
                skip_blanks();
                if (!digit()) fail("F needs w.d");
                n.decimals = number();
            }
            if (n.width == 0 && u != 'A') fail("zero field width");
            return n;
        }
        fail(std::string("unknown descriptor '") + c + "'");
    }
};

// Expanded templates stay small: the longest the program uses has 150 steps.
constexpr std::size_t MAX_OPS = 100000;

void flatten(const std::vector<Node>& nodes, std::vector<Op>& ops, bool& has_data) {
    for (const Node& n : nodes) {
        for (int r = 0; r < n.repeat; ++r) {
            if (ops.size() > MAX_OPS) throw std::invalid_argument("template expands to too many steps");
            if (n.kind == Kind::Group) {
                flatten(n.items, ops, has_data);
                continue;
            }
            if (n.kind == Kind::Text && !ops.empty() && ops.back().kind == Kind::Text) {
                ops.back().text += n.text;  // adjacent texts write as one
                continue;
            }
            ops.push_back(Op{n.kind, n.width, n.decimals, n.text});
            if (n.kind == Kind::I || n.kind == Kind::F || n.kind == Kind::A) has_data = true;
        }
    }
}

[[noreturn]] void not_a_number() { throw std::invalid_argument("is not a number"); }

}  // namespace

Format::Format(std::string_view text) : text_(text) {
    Parser p{text};
    p.skip_blanks();
    if (p.pos >= text.size() || text[p.pos] != '(') p.fail("'(' expected");
    ++p.pos;
    items_ = p.list();
    p.skip_blanks();
    if (p.pos != text.size()) p.fail("text after the closing ')'");
    flatten(items_, ops_, has_data_);
}

namespace {

// Text right-justified in a field of `width`, or asterisks when it does
// not fit.
void append_right(std::string& out, const char* s, int n, int width) {
    if (n > width) {
        out.append(static_cast<std::size_t>(width), '*');
        return;
    }
    out.append(static_cast<std::size_t>(width - n), ' ');
    out.append(s, static_cast<std::size_t>(n));
}

// "%#.*f" of v by one multiplication: |v| 10^d, rounded to the nearest
// integer, is the exact value's rounding unless it lies within 2^-10 of a
// tie; below 2^40 the product is off by 2^-14 at most, so elsewhere the
// integer is the correctly rounded one. Returns the length written to buf,
// or -1 (a near tie, a large value, many decimals) for the exact path.
int fixed_digits(double v, int decimals, char* buf) {
    static constexpr double POW10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
    if (decimals < 0 || decimals > 11) return -1;
    const double y = std::fabs(v) * POW10[decimals];
    if (!(y < 0x1p40)) return -1;
    const double r = std::nearbyint(y);
    if (!(std::fabs(std::fabs(y - r) - 0.5) > 0x1p-10)) return -1;
    auto q = static_cast<std::uint64_t>(r);
    char digits[24];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q != 0 || nd <= decimals);  // at least one digit before the point
    int n = 0;
    if (std::signbit(v)) buf[n++] = '-';
    for (int i = nd - 1; i >= decimals; --i) buf[n++] = digits[i];
    buf[n++] = '.';
    for (int i = decimals - 1; i >= 0; --i) buf[n++] = digits[i];
    return n;
}

}  // namespace

void append_int(std::string& out, std::int32_t v, int width) {
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;  // 11 characters at most
    append_right(out, buf, static_cast<int>(end - buf), width);
}

// Fw.d: the exact binary value correctly rounded to d decimals. A negative
// value keeps its sign even when every digit is zero; the leading zero goes
// only when that alone makes the field fit.
void append_real(std::string& out, double v, int width, int decimals) {
    if (std::isnan(v)) return append_right(out, "NaN", 3, width);
    if (std::isinf(v)) {
        if (width >= 8 + (v < 0))
            return v < 0 ? append_right(out, "-Infinity", 9, width) : append_right(out, "Infinity", 8, width);
        return v < 0 ? append_right(out, "-Inf", 4, width) : append_right(out, "Inf", 3, width);
    }
    char buf[400];
    int n = fixed_digits(v, decimals, buf);
    if (n < 0) {
        // std::to_chars gives printf's "%.*f" digits (the exact value,
        // correctly rounded) without its multi-precision slow path; "%#"
        // only adds the point that d = 0 leaves out.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, decimals);
        if (ec != std::errc()) return out.append(static_cast<std::size_t>(width), '*'), void();
        n = static_cast<int>(end - buf);
        if (decimals == 0) buf[n++] = '.';
    }
    if (n > width + 1) return append_right(out, buf, n, width);  // asterisks
    if (n > width) {
        const int zero = buf[0] == '-' ? 1 : 0;
        if (n > zero + 1 && buf[zero] == '0' && buf[zero + 1] == '.') {
            std::memmove(buf + zero, buf + zero + 1, static_cast<std::size_t>(n - zero - 1));
            --n;
        }
    }
    append_right(out, buf, n, width);
}

std::string render_int(std::int32_t v, int width) {
    std::string s;
    append_int(s, v, width);
    return s;
}

std::string render_real(double v, int width, int decimals) {
    std::string s;
    append_real(s, v, width, decimals);
    return s;
}

std::int32_t read_int(std::string_view field) {
    std::string t;
    for (char c : field)
        if (c != ' ') t += c;
    if (t.empty()) return 0;
    std::size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) not_a_number();
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') not_a_number();
        v = v * 10 + (t[i] - '0');
        if (v > 2147483648LL) throw std::invalid_argument("is out of range");
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) throw std::invalid_argument("is out of range");
    return static_cast<std::int32_t>(v);
}

// Fw.d input: blanks ignored; a point or exponent (E, D, Q or a bare sign,
// as in 1.3-2) is used as written; without a point the digits carry d
// decimals. The value is the correctly rounded float of the decimal text.
float read_real(std::string_view field, int decimals) {
    std::string t;
    for (char c : field)
        if (c != ' ') t += c;
    if (t.empty()) return 0.0f;
    std::size_t i = 0;
    std::string mant;
    if (t[i] == '+' || t[i] == '-') mant += t[i++];
    bool point = false;
    int digits = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            mant += c;
            ++digits;
        } else if (c == '.' && !point) {
            mant += c;
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) not_a_number();
    long long exp = 0;
    bool has_exp = false;
    if (i < t.size()) {
        char c = t[i];
        char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (u == 'E' || u == 'D' || u == 'Q') ++i;
        else if (c != '+' && c != '-') not_a_number();
        bool eneg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
        if (i == t.size()) not_a_number();
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') not_a_number();
            if (exp < 100000) exp = exp * 10 + (t[i] - '0');
        }
        if (eneg) exp = -exp;
        has_exp = true;
    }
    (void)has_exp;
    if (!point) exp -= decimals;
    std::string text = mant + "e" + std::to_string(exp);
    errno = 0;
    float v = std::strtof(text.c_str(), nullptr);
    if (std::isinf(v)) throw std::invalid_argument("is out of range");
    return v;
}

}  // namespace kreno::recordio
