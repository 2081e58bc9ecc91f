// The command lines of kreno-kpath and kreno-plot, callable in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kreno::tools {

// Exit statuses of the tools.
inline constexpr int TOOL_OK = 0;
inline constexpr int TOOL_CANNOT_WRITE = 1;  // an output file could not be written
inline constexpr int TOOL_BAD_INPUT = 2;     // bad options, unreadable or mismatched input

// args excludes the program name. Results go to `out` (or the files named by
// -o), messages to `err`.
int kpath_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int plot_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int deck_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const KPATH_HELP;
extern const char* const PLOT_HELP;
extern const char* const DOS_HELP;
extern const char* const DECK_HELP;

}  // namespace kreno::tools
