// SVG primitives shared by the pictures: numbers as attribute values and
// tick labels, and text escaped for XML.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kreno::tools::svg {

inline std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);  // no "-0"
    return s;
}

// Tick labels use a real minus sign, as typeset text does.
inline std::string tick_text(double v, int decimals) {
    std::string s = fixed(v, decimals);
    if (!s.empty() && s[0] == '-') s.replace(0, 1, "\u2212");
    return s;
}

// The length of the UTF-8 sequence of an XML character at s[i], 0 when the
// bytes there are not one (a title or label typed in another encoding).
inline std::size_t xml_char_bytes(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    unsigned long cp = n == 1 ? c : c & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// Text for XML: markup characters escaped, control characters dropped, and
// bytes that are no UTF-8 character shown as U+FFFD, as a reader of the
// file in UTF-8 would show them.
inline std::string xml(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        const std::size_t n = xml_char_bytes(s, i);
        if (n == 0) {
            out += "\uFFFD";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;  // no control characters in XML
        }
    }
    return out;
}

inline std::string px(double v) { return fixed(v, 2); }

}  // namespace kreno::tools::svg
