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

inline std::string xml(const std::string& s) {
    std::string out;
    for (char c : s) {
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
