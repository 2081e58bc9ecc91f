// The job driver: connects the deck, report and energy files, then runs the
// jobs of the deck one after another.
#pragma once

#include <string>
#include <vector>

#include "model/model.h"

namespace kreno::driver {

// Exit statuses of a run.
inline constexpr int EXIT_DONE = 0;       // every job ran
inline constexpr int EXIT_BAD_DECK = 2;   // missing or unreadable deck, a deck beyond a limit, unsafe units
inline constexpr int EXIT_FAILED = 3;     // a computation could not go on (overlap not positive definite, a non-finite value)
inline constexpr int EXIT_UNREPRESENTED = 4;  // results written, but some energy fields could not be represented

// Runs every job of the deck already connected on unit 5 (report on 6,
// energies on 7). Returns normally after a continuation card of 1000 or
// less; throws recordio::IoError or StopRun otherwise.
void run_jobs(Model& m);

// Runs the next job of the deck on unit 5, title card to continuation card,
// and returns the continuation card's number (above 1000: another job
// follows). Throws as run_jobs does.
int run_job(Model& m);

// What a run needs before its first job: the overlap integrals' table.
void start_run(Model& m);

// What a stop says on standard error, without the program's name and the
// pointer to the report: "job J[, k-point P (kx, ky, kz)]: reason", the
// reason replaced by the truncated lattice sum when that is the likelier
// cause of an overlap that is not positive definite; empty when the stop
// has nothing to say.
std::string stop_message(Model& m, StopRun& s);

// Reads the title card of a job and applies the unit defaults.
void read_title(Model& m);

// Refuses unit choices that would overwrite input: writing the unit a deck is
// read from, or reading the deck from a unit the run writes.
void check_units(const Model& m);

// The whole program in a folder ("" for the current one): "kreno.dat" in,
// "kreno.out" and "en1.dat" out, the listings of other units in "fort.N".
// Returns the exit status. Runs in separate folders do not share state.
// machine says how the band loop may use the processors (the default: all
// the process may run on, vector paths).
int run(const std::string& folder, const Machine& machine = {});
inline int run(const Machine& machine = {}) { return run("", machine); }

// The command line (without the program name): none runs the deck; --help
// and --version print to standard output and touch no file; anything else
// is refused with the usage and exit status 2, touching no file.
int command(const std::vector<std::string>& args);
extern const char* const USAGE;

}  // namespace kreno::driver
