// Command-line options of the tools: the words after the program name,
// taken one by one, with values checked as numbers where asked.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"

namespace kreno::tools {

struct Args {
    const std::vector<std::string>& v;
    std::size_t i = 0;
    bool more() const { return i < v.size(); }
    const std::string& next() { return v[i++]; }
    std::string value(const std::string& opt) {
        if (i >= v.size()) throw ToolError(opt + " needs a value");
        return v[i++];
    }
    double number(const std::string& opt) {
        const std::string s = value(opt);
        double x = 0;
        if (!to_number(s, x)) throw ToolError(opt + ": \"" + s + "\" is not a number");
        return x;
    }
    int count(const std::string& opt) {
        const std::string s = value(opt);
        int x = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        if (s.empty() || ec != std::errc() || p != s.data() + s.size() || x < 1)
            throw ToolError(opt + ": \"" + s + "\" is not a positive whole number");
        return x;
    }
};

}  // namespace kreno::tools
