// Small text helpers shared by the tools' readers and option parsers.
#pragma once

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kreno::tools {

// `s` without the characters of `blanks` at either end.
inline std::string trim(std::string_view s, std::string_view blanks = " \t") {
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

// The pieces of `s` between the separators, empty ones included.
inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t k = s.find(sep, start);
        out.push_back(s.substr(start, k == std::string::npos ? std::string::npos : k - start));
        if (k == std::string::npos) return out;
        start = k + 1;
    }
}

// `s` in capitals (ASCII).
inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "1 orbital", "4 orbitals": a count and its noun, the plural with an s.
inline std::string count_of(long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The whitespace-separated words of a line.
inline std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The whole of `s` as a number (an optional leading '+', nothing left over;
// a real must be finite). Leaves v unspecified and returns false otherwise.
template <class T>
bool to_number(std::string_view s, T& v) {
    // One sign: "+-0.9" is no number (from_chars would read the rest).
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(v);
    return true;
}

}  // namespace kreno::tools
