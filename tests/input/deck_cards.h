// Card builders and a model wired to in-memory units, for the input tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/model.h"

namespace kreno::input::fixture {

// Right-justifies a field in w columns.
inline std::string col(const std::string& s, int w) {
    return s.size() >= static_cast<std::size_t>(w) ? s : std::string(w - s.size(), ' ') + s;
}
inline std::string col(int v, int w) { return col(std::to_string(v), w); }

inline std::string atom_card(int nsp, const std::string& x = "0.", const std::string& y = "0.",
                             const std::string& z = "0.") {
    return col(nsp, 4) + " " + col(x, 10) + col(y, 10) + col(z, 10) + "\n";
}
// Header with a count; "" leaves the count blank.
inline std::string header_card(const std::string& name, const std::string& naob) {
    return (name + "    ").substr(0, 4) + col(naob, 4) + "\n";
}
inline std::string shell_card(int n, int l, const std::string& z, const std::string& h = "-1.0") {
    return col(n, 4) + col(l, 4) + "  " + col(z, 10) + col(h, 10) + "\n";
}
inline std::string zeta_card(int nzd, const std::vector<std::string>& pairs) {
    std::string s = col(nzd, 4) + " ";
    for (const auto& p : pairs) s += col(p, 10);
    return s + "\n";
}
inline const std::string kEnd = "   0\n";  // terminator of atoms and shells

// Occupations by electron count, K = 1.75, blank switches, cubic 5 A cell,
// no units.
inline const std::string kTail = "   0\n  2.0\n      1.75\n\n       5.0\n   99.\n";

// A model reading `deck` on unit 5 and capturing unit 6 (report and warnings).
inline std::unique_ptr<Model> model_with(const std::string& deck) {
    auto m = std::make_unique<Model>();
    m->inout.LIN = 5;
    m->inout.LFIN = 6;
    m->io.attach_text(5, deck);
    m->io.capture(6);
    return m;
}

}  // namespace kreno::input::fixture
