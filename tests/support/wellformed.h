// Well-formedness of XML as a conforming parser judges it: UTF-8 text of
// XML characters, one root element, tags nested and closed, attributes
// quoted and each once per tag, '<' and '&' only where markup allows them.
// The pictures are SVG written by hand-made code; this is the check a
// browser's parser makes before it draws anything.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kreno::support {

namespace xml_detail {

// The code point at text[i], advancing i; -1 for bytes that are not UTF-8.
inline long next_code_point(std::string_view t, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    const unsigned char c = b(i);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= t.size() + (extra == 0 ? 1 : 0)) return ++i, -1;
    long cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((b(i + static_cast<std::size_t>(k)) & 0xC0) != 0x80) return ++i, -1;
        cp = (cp << 6) | (b(i + static_cast<std::size_t>(k)) & 0x3F);
    }
    static const long least[] = {0, 0x80, 0x800, 0x10000};
    i += static_cast<std::size_t>(extra) + 1;
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

inline bool xml_char(long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

inline bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
inline bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Reader {
    std::string_view t;
    std::size_t i = 0;
    std::string fault;

    bool fail(const std::string& why) {
        if (fault.empty()) fault = why + " at byte " + std::to_string(i);
        return false;
    }
    bool at(std::string_view s) const { return t.substr(i, s.size()) == s; }
    void skip_space() {
        while (i < t.size() && space(t[i])) ++i;
    }
    bool name(std::string& out) {
        if (i >= t.size() || !name_start(t[i])) return fail("a name expected");
        const std::size_t s = i;
        while (i < t.size() && name_char(t[i])) ++i;
        out = std::string(t.substr(s, i - s));
        return true;
    }
    // "&amp;", "&#60;", "&#x3C;" and the other predefined entities.
    bool reference() {
        const std::size_t end = t.find(';', i);
        if (end == std::string_view::npos || end - i > 12) return fail("'&' that starts no reference");
        const std::string_view r = t.substr(i + 1, end - i - 1);
        static const std::set<std::string_view> named = {"amp", "lt", "gt", "quot", "apos"};
        bool ok = named.count(r) > 0;
        if (!ok && r.size() > 1 && r[0] == '#') {
            const bool hex = r[1] == 'x';
            long v = 0;
            ok = r.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; ok && k < r.size(); ++k) {
                const char c = r[k];
                const int d = c >= '0' && c <= '9' ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                             : -1;
                ok = d >= 0 && v < 0x110000;
                v = v * (hex ? 16 : 10) + d;
            }
            ok = ok && xml_char(v);
        }
        if (!ok) return fail("unknown reference &" + std::string(r) + ";");
        i = end + 1;
        return true;
    }
    bool until(std::string_view end, const char* what) {
        const std::size_t e = t.find(end, i);
        if (e == std::string_view::npos) return fail(std::string("unclosed ") + what);
        i = e + end.size();
        return true;
    }
    bool comment() {  // after "<!--"
        const std::size_t e = t.find("--", i);
        if (e == std::string_view::npos || t.substr(e, 3) != "-->") return fail("'--' inside a comment");
        i = e + 3;
        return true;
    }
    // Comments, processing instructions and white space between elements.
    bool misc() {
        for (;;) {
            skip_space();
            if (at("<!--")) {
                i += 4;
                if (!comment()) return false;
            } else if (at("<?")) {
                if (at("<?xml") && i > 0) return fail("an XML declaration not at the start");
                i += 2;
                if (!until("?>", "processing instruction")) return false;
            } else {
                return true;
            }
        }
    }
    bool attribute_value() {
        if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return fail("an unquoted attribute value");
        const char q = t[i++];
        while (i < t.size() && t[i] != q) {
            if (t[i] == '<') return fail("'<' in an attribute value");
            if (t[i] == '&') {
                if (!reference()) return false;
            } else {
                ++i;
            }
        }
        if (i >= t.size()) return fail("an unclosed attribute value");
        ++i;
        return true;
    }
    // From '<' of a start tag to the end of its element.
    bool element() {
        std::vector<std::string> open;
        do {
            if (at("</")) {
                i += 2;
                std::string n;
                if (!name(n)) return false;
                skip_space();
                if (i >= t.size() || t[i] != '>') return fail("an end tag not closed by '>'");
                ++i;
                if (open.empty() || open.back() != n) return fail("end tag </" + n + "> does not match");
                open.pop_back();
            } else if (at("<!--")) {
                i += 4;
                if (!comment()) return false;
            } else if (at("<![CDATA[")) {
                if (!until("]]>", "CDATA section")) return false;
            } else if (at("<?")) {
                if (!until("?>", "processing instruction")) return false;
            } else if (at("<")) {
                ++i;
                std::string n;
                if (!name(n)) return false;
                std::set<std::string> seen;
                for (;;) {
                    const std::size_t before = i;
                    skip_space();
                    if (at("/>")) {
                        i += 2;
                        break;
                    }
                    if (at(">")) {
                        ++i;
                        open.push_back(n);
                        break;
                    }
                    if (i == before) return fail("attributes not separated by space");
                    std::string a;
                    if (!name(a)) return false;
                    if (!seen.insert(a).second) return fail("attribute " + a + " twice");
                    skip_space();
                    if (i >= t.size() || t[i] != '=') return fail("attribute " + a + " without '='");
                    ++i;
                    skip_space();
                    if (!attribute_value()) return false;
                }
            } else if (t[i] == '&') {
                if (!reference()) return false;
            } else if (at("]]>")) {
                return fail("']]>' in text");
            } else {
                ++i;
            }
            if (!open.empty() && i >= t.size()) return fail("element <" + open.back() + "> not closed");
        } while (!open.empty());
        return true;
    }
};

}  // namespace xml_detail

// Empty when `text` is well-formed XML, else what a parser would stop at.
inline std::string xml_fault(std::string_view text) {
    using namespace xml_detail;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!xml_char(next_code_point(text, i))) return "a byte sequence that is no XML character at byte " + std::to_string(at);
    }
    Reader r;
    r.t = text;
    if (r.at("\xEF\xBB\xBF")) r.i = 3;
    if (!r.misc()) return r.fault;
    if (r.at("<!DOCTYPE")) return "a document type declaration (the pictures have none)";
    if (!r.at("<") || r.at("</")) return "no root element";
    if (!r.element() || !r.misc()) return r.fault;
    if (r.i != text.size()) return "content after the root element at byte " + std::to_string(r.i);
    return {};
}

}  // namespace kreno::support
