// Small text helpers shared by the tools' readers and option parsers.
#pragma once

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kreno::tools {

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
    if (s.starts_with('+')) s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(v);
    return true;
}

}  // namespace kreno::tools
