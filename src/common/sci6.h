// Table numbers in "%.6e": the bytes std::to_chars(scientific, 6) gives,
// by a short exact path for the values a table holds. A zone table of a
// wide window runs to millions of numbers, and their formatting is most of
// what writing it costs.
#pragma once

#include <string>

namespace kreno::tools {

// Appends v as std::to_chars(v, std::chars_format::scientific, 6) writes it.
void append_sci6(std::string& out, double v);

}  // namespace kreno::tools
