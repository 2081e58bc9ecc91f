#include "driver/driver.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "bands/calc.h"
#include "geometry/calcsh.h"
#include "geometry/swrite.h"
#include "input/deck.h"
#include "input/orbitals.h"
#include "input/report.h"
#include "integrals/overlap.h"
#include "model/clock.h"
#include "model/finite.h"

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
            stop_non_finite(m.io, job_point(m.progress) + ": the transfer matrix of the cell is not finite (" +
                                      NAMES[k - 1] + " = " + shown(m.trans.TRM(k)) + "); check the cell card");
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
                stop_non_finite(m.io, job_point(m.progress) + ": the real-space " + (bad_s ? "overlap S" : "Hamiltonian H") +
                                          "(" + std::to_string(i) + "," + std::to_string(j) + ") of unit " +
                                          std::to_string(u) + " is not finite (" + shown(bad_s ? s : h) + ")");
            }
}

}  // namespace

void read_title(Model& m) {
    static const Format TITLE_CARD("(5I4,5A4)");
    Inout& io = m.inout;
    m.io.read(5, TITLE_CARD,
              {&io.LIN, &io.LOUT, &io.LFIN, &io.LMO, &io.LCOD, &io.TITLE(1), &io.TITLE(2), &io.TITLE(3),
               &io.TITLE(4), &io.TITLE(5)});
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

void run_jobs(Model& m) {
    static const Format END_OF_CALCSH("(/,' END OF CALCSH     C-TIME=',F10.5)");
    static const Format BEGINING("(////,' ***** BEGINING ',47('**'))");
    static const Format END_OF_JOB("(/,' END OF ONE JOB   C-TIME=',F10.5)");
    static const Format CONTINUATION("(I4)");
    while (true) {
        ++m.progress.JOB;
        m.progress.KPT = 0;
        read_title(m);
        check_units(m);
        input::aread(m);
        input::check_job(m);
        check_transfer_matrix(m);
        input::begin(m);
        input::awrite(m);
        geometry::calcsh(m, m.trans.NUNIT);
        check_real_space(m);
        m.io.write(6, END_OF_CALCSH, {cpu_seconds()});
        if (listing(m.inout.LOUT)) geometry::swrite(m);
        m.io.write(6, BEGINING);
        // Gradients switched off print as 0, never as an earlier job's.
        m.on.DEDK = {};
        bands::calc(m);
        m.io.write(6, END_OF_JOB, {cpu_seconds()});
        int KCONT = 0;
        m.io.read(5, CONTINUATION, {&KCONT});
        if (KCONT <= 1000) return;
    }
}

int run(const std::string& folder) {
    auto m = std::make_unique<Model>();
    m->io.set_folder(folder);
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
    integrals::makedn(m->kkik, 3, 6);
    int status = EXIT_DONE;
    try {
        run_jobs(*m);
    } catch (const IoError& e) {
        // What was written so far stays; the report ends with the reason.
        static const Format ERROR_LINES("(/,' ***** ERROR *****')");
        m->io.write(6, ERROR_LINES);
        m->io.write_text(6, std::string(" ") + e.what());
        std::fprintf(stderr, "kreno: %s\n", e.what());
        status = EXIT_BAD_DECK;
    } catch (const StopRun& s) {
        status = s.status;
    }
    if (status == EXIT_DONE && m->progress.NUNREP > 0) status = EXIT_UNREPRESENTED;
    m->io.flush();
    return status;
}

}  // namespace kreno::driver
