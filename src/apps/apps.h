// apps/: the companion programs, callable in-process: kreno-deck (a deck from a
// structure file), kreno-kpath (k-point cards along a path), kreno-dos
// (zone averages) and kreno-plot (pictures). One file per program holds its
// command line, the sequence of library calls it makes, and its main; the
// programs use the folders plot, zone, crystal and common and the core's
// libraries, and nothing uses them but the tests and the Python module.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"  // the exit statuses

namespace kreno::tools {

struct Sharing;
struct DosOptions;
struct DeckRequest;

// args excludes the program name. Results go to `out` (or the files named by
// -o), messages to `err`; the return value is the exit status.
int kpath_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int plot_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int deck_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// kreno-dos with its work shared as `share` says (zone/share.h).
int dos_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Sharing& share);

// The options of kreno-dos and those of kreno-deck about the deck (no
// structure file, no output), checked as the command lines check them
// (ToolError with the programs' messages), for a caller that runs the
// stages itself: the Python module.
DosOptions dos_options(const std::vector<std::string>& args);
DeckRequest deck_request(const std::vector<std::string>& args);

extern const char* const KPATH_HELP;
extern const char* const PLOT_HELP;
extern const char* const DOS_HELP;
extern const char* const DECK_HELP;

}  // namespace kreno::tools
