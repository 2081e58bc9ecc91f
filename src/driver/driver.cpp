#include "driver/driver.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "bands/calc.h"
#include "driver/checks.h"
#include "geometry/calcsh.h"
#include "geometry/lattice.h"
#include "geometry/radii.h"
#include "geometry/swrite.h"
#include "input/deck.h"
#include "input/orbitals.h"
#include "input/report.h"
#include "integrals/overlap.h"
#include "model/clock.h"
#include "model/finite.h"
#include "model/progress.h"

namespace kreno::driver {

using recordio::Format;
using recordio::IoError;

namespace {

bool listing(int unit) { return unit >= 1 && unit <= 20; }

// A cell whose angles make no cell gives non-finite entries.
void check_transfer_matrix(Model& m) {
    static const char* NAMES[] = {"T11", "T12", "T13", "T22", "T23", "T33"};
    for (int k = 1; k <= 6; ++k)
        if (!std::isfinite(m.trans.TRM(k)))
            stop_non_finite(m, std::string("the transfer matrix of the cell is not finite (") + NAMES[k - 1] + " = " +
                                   shown(m.trans.TRM(k)) + "); check the cell card");
}

// Overlaps and Hamiltonian elements of every unit, i and j up to NORB.
void check_real_space(Model& m) {
    const int N = m.symorb.NORB;
    for (int u = 1; u <= m.trans.NUNIT; ++u)
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                const float s = m.snf.SMAT(i, j, u), h = m.snf.HMAT(i, j, u);
                if (std::isfinite(s) && std::isfinite(h)) continue;
                const bool bad_s = !std::isfinite(s);
                stop_non_finite(m, std::string("the real-space ") + (bad_s ? "overlap S" : "Hamiltonian H") + "(" +
                                       std::to_string(i) + "," + std::to_string(j) + ") of unit " +
                                       std::to_string(u) + " is not finite (" + shown(bad_s ? s : h) + ")");
            }
}

constexpr const char* TITLE_FIELDS[] = {"LIN (unit of the deck cards)", "LOUT (S and H listing)",
                                        "LFIN (unit of the report)", "LMO (MO coefficients)",
                                        "LCOD (coordinate listing)", "TITLE", "TITLE", "TITLE", "TITLE", "TITLE"};
constexpr const char* CONTINUATION_FIELDS[] = {"KCONT (above 1000: another job follows)"};

// The continuation card is read as "(I4)"; text after column 4 is most
// likely a card of the job that the job did not take.
void check_continuation(Model& m) {
    const std::string card = m.io.last_record(5);
    if (card.size() <= 4 || card.find_first_not_of(' ', 4) == std::string::npos) return;
    std::string why = "only columns 1-4 are read";
    if (m.notes.kpoint == MXKPT)
        why = "a job takes at most " + std::to_string(MXKPT) + " k-points; this card was read as the continuation card";
    else if (m.notes.kpoint == 0 && m.trans.NUNIT == MXUNIT)
        why = "the job computed no k-point: after the 8th unit card only a card reading 10 or more in columns "
              "1-6 ends the unit list, so the card after it was taken as the k-point end card and the first "
              "k-point card as the continuation card";
    m.notes.warnings.assign(1, m.io.where(5) + ": the continuation card holds more than its number (\"" + card +
                                   "\"): " + why);
}

// Warnings go to the report, where they follow what they concern, and to
// standard error.
void write_warnings(Model& m) {
    for (const std::string& w : m.notes.warnings) {
        m.io.write_text(6, " ***** WARNING ***** " + w);
        std::fprintf(stderr, "kreno: warning: job %d: %s\n", m.notes.job, w.c_str());
    }
    m.notes.warnings.clear();
}

}  // namespace

void read_title(Model& m) {
    static const Format TITLE_CARD("(5I4,5A4)");
    Inout& io = m.inout;
    m.io.read(5, TITLE_CARD,
              {&io.LIN, &io.LOUT, &io.LFIN, &io.LMO, &io.LCOD, &io.TITLE(1), &io.TITLE(2), &io.TITLE(3),
               &io.TITLE(4), &io.TITLE(5)},
              recordio::Card{"title card", TITLE_FIELDS,
                             m.notes.job > 1 ? "the continuation card before holds a value above 1000, so the "
                                               "title card of another job comes here"
                                             : "the title card holds the unit numbers LIN LOUT LFIN LMO LCOD in "
                                               "columns 1-20 (blank for the defaults) and the title in 21-40"});
    if (io.LIN <= 0 || io.LIN > 99) io.LIN = 5;
    if (io.LFIN <= 0 || io.LFIN > 99) io.LFIN = 6;
}

void check_units(const Model& m) {
    const Inout& io = m.inout;
    const std::string at = m.io.where(5) + ": title card: ";
    if (io.LIN != 5 && m.io.is_output(io.LIN))
        throw IoError(at + "LIN=" + std::to_string(io.LIN) + " would read the deck from unit " +
                      std::to_string(io.LIN) + " (" + m.io.name(io.LIN) + "), which this run writes");
    std::vector<std::pair<const char*, int>> writes = {{"LFIN", io.LFIN}};
    if (io.LMO > 0 && io.LMO != io.LFIN) writes.push_back({"LMO", io.LMO});
    if (listing(io.LOUT)) writes.push_back({"LOUT", io.LOUT});
    if (listing(io.LCOD)) writes.push_back({"LCOD", io.LCOD});
    for (auto [name, unit] : writes) {
        if (unit == 5 || unit == io.LIN || m.io.is_input(unit))
            throw IoError(at + name + "=" + std::to_string(unit) + " would write to unit " + std::to_string(unit) +
                          " (" + m.io.name(unit) + "), which holds a deck; refusing to overwrite input");
        // The energy file holds nothing but energy records.
        if (unit == 7)
            throw IoError(at + name + "=7 would write into unit 7 (" + m.io.name(7) +
                          "), the energy file; choose another unit");
    }
}

// Adds the translations the cut-off reaches when the deck asks for it;
// otherwise says on standard error (not in the report) what the units leave
// out.
void complete_lattice(Model& m, int job) {
    const std::vector<geometry::Reach> missing = geometry::complete_lattice(m);
    if (m.trans.LSUM != 0 || missing.empty()) return;
    m.io.flush();
    std::fprintf(stderr, "%s\n", geometry::missing_notice(missing, job).c_str());
}

int run_job(Model& m) {
    static const Format END_OF_CALCSH("(/,' END OF CALCSH     C-TIME=',F10.5)");
    static const Format BEGINING("(////,' ***** BEGINING ',47('**'))");
    static const Format END_OF_JOB("(/,' END OF ONE JOB   C-TIME=',F10.5)");
    static const Format CONTINUATION("(I4)");
    ++m.notes.job;
    m.notes.kpoint = 0;
    m.notes.near_singular = false;
    read_title(m);
    check_units(m);
    input::aread(m);
    input::check_nonempty(m);
    check_transfer_matrix(m);
    input::begin(m);
    check_job(m);
    complete_lattice(m, m.notes.job);
    input::awrite(m);
    write_warnings(m);
    geometry::calcsh(m, m.trans.NUNIT);
    check_real_space(m);
    m.io.write(6, END_OF_CALCSH, {cpu_seconds()});
    if (listing(m.inout.LOUT)) geometry::swrite(m);
    m.io.write(6, BEGINING);
    // Gradients switched off print as 0, never as an earlier job's.
    m.on.DEDK = {};
    bands::calc(m);
    progress_end(m.notes);
    m.io.write(6, END_OF_JOB, {cpu_seconds()});
    int KCONT = 0;
    const std::string hundred = m.notes.kpoint == MXKPT ? "; a job takes at most " + std::to_string(MXKPT) +
                                                              " k-points, and this card follows the last of them"
                                                        : "";
    m.io.read(5, CONTINUATION, {&KCONT},
              recordio::Card{"continuation card", CONTINUATION_FIELDS,
                             "the run ends with a continuation card: add a card with 0 to end the run (a "
                             "value above 1000 starts another job)" +
                                 hundred});
    check_continuation(m);
    write_warnings(m);
    return KCONT;
}

void run_jobs(Model& m) {
    while (run_job(m) > 1000) {
    }
}

void start_run(Model& m) { integrals::makedn(m.kkik, TABLE_L, MAX_N); }

std::string stop_message(Model& m, StopRun& s) {
    // A sum cut at 12 bohr while the overlaps there are still large is
    // the likelier cause than those the eigensolver can name.
    if (s.overlap)
        if (auto hint = geometry::truncation_hint(m)) s.reason = *hint;
    if (s.reason.empty()) return "";
    if (m.notes.kpoint == 0) return "job " + std::to_string(m.notes.job) + ": " + s.reason;
    const Inout& io = m.inout;
    char where[160];
    std::snprintf(where, sizeof where, "job %d, k-point %d (%g, %g, %g): ", m.notes.job, m.notes.kpoint,
                  static_cast<double>(io.XK), static_cast<double>(io.YK), static_cast<double>(io.ZK));
    return where + s.reason;
}



int run(const std::string& folder, const Machine& machine) {
    auto m = std::make_unique<Model>();
    m->io.set_folder(folder);
    m->machine = machine;
    try {
        m->io.connect_input(5, "kreno.dat");
    } catch (const IoError& e) {
        std::fprintf(stderr, "kreno: %s: no deck to run in this folder\n", e.what());
        return EXIT_BAD_DECK;
    }
    try {
        m->io.connect_output(6, "kreno.out");
        m->io.connect_output(7, "en1.dat");
    } catch (const IoError& e) {
        std::fprintf(stderr, "kreno: %s\n", e.what());
        return EXIT_BAD_DECK;
    }
    start_run(*m);
    int status = EXIT_DONE;
    try {
        run_jobs(*m);
    } catch (const IoError& e) {
        // What was written so far stays; the report ends with the reason.
        static const Format ERROR_LINES("(/,' ***** ERROR *****')");
        progress_end(m->notes);
        m->io.write(6, ERROR_LINES);
        const std::string what = e.what();
        for (std::size_t start = 0, end; start <= what.size(); start = end + 1) {
            end = what.find('\n', start);
            if (end == std::string::npos) end = what.size();
            m->io.write_text(6, " " + what.substr(start, end - start));
        }
        std::fprintf(stderr, "kreno: %s\n", what.c_str());
        status = EXIT_BAD_DECK;
    } catch (StopRun& s) {
        progress_end(m->notes);
        const std::string said = stop_message(*m, s);
        if (!said.empty()) std::fprintf(stderr, "kreno: %s (kreno.out has the report)\n", said.c_str());
        status = s.status;
    }
    if (status == EXIT_DONE && m->notes.unrepresented > 0) status = EXIT_UNREPRESENTED;
    m->io.flush();
    return status;
}

const char* const USAGE =
    "Usage: kreno [--help | --version]\n"
    "\n"
    "Computes the band structure of a periodic solid by the extended-Hueckel\n"
    "tight-binding method. Run it without arguments in a folder that holds the\n"
    "deck; it reads no environment.\n"
    "\n"
    "Reads   kreno.dat   the deck: one or more jobs of fixed-column cards\n"
    "Writes  kreno.out   the report (replaced)\n"
    "        en1.dat     band energies in eV, one record group per k-point (replaced)\n"
    "        fort.N      listings switched on by unit numbers on a job's title card\n"
    "\n"
    "Exit status: 0 every job ran; 2 the deck could not be used (file, line and\n"
    "cause on standard error and at the end of kreno.out); 3 a computation could\n"
    "not go on (the overlap matrix at a k-point is not positive definite, or a\n"
    "number that must be finite is not); 4 the results were written, but some\n"
    "fields of en1.dat could not be represented (asterisks; a warning says which).\n"
    "\n"
    "The deck format, card by card: docs/deck-format.md in the KRENO sources.\n";

int command(const std::vector<std::string>& args) {
    if (args.empty()) return run();
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << USAGE;
        return EXIT_DONE;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "kreno " << KRENO_VERSION << "\n";
        return EXIT_DONE;
    }
    std::cerr << "kreno: unexpected argument \"" << args[0] << "\": kreno takes no arguments\n\n" << USAGE;
    return EXIT_BAD_DECK;
}

}  // namespace kreno::driver
