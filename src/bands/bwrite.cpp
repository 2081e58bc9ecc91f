#include "bands/bwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "model/finite.h"
#include "model/progress.h"

namespace kreno::bands {

namespace {

constexpr float NO_INVERSE = 9.99999f;  // printed for a gradient too small to invert
constexpr float SMALL_GRADIENT = 1e-5f;

bool listing(int unit) { return unit >= 1 && unit <= 20; }

void append(std::vector<std::string>& to, const recordio::Format& fmt, std::span<const recordio::Out> list) {
    for (std::string& r : recordio::render(fmt, list)) to.push_back(std::move(r));
}
void append(std::vector<std::string>& to, const recordio::Format& fmt, std::initializer_list<recordio::Out> list = {}) {
    append(to, fmt, std::span<const recordio::Out>(list.begin(), list.size()));
}

// An energy or k component too wide for F10.5 comes out as asterisks, which
// no reader of en1.dat can take back: the record is still written, and a
// warning naming it goes to the report and to standard error at once (a
// later failure of the job must not lose it).
void warn_stars(Model& m) {
    ++m.notes.unrepresented;
    const std::string what = job_point(m.notes) + ": some fields of its record in en1.dat could not be "
                             "represented in F10.5 and are written as asterisks";
    m.io.write_text(6, " ***** WARNING ***** " + what);
    progress_end(m.notes);
    std::fprintf(stderr, "kreno: warning: %s\n", what.c_str());
}

}  // namespace

void bwrite(Model& m) { bwrite(m, m.on); }

void bwrite(Model& m, const On& on) {
    write_band_report(m, band_report(m, on, m.inout.XK, m.inout.YK, m.inout.ZK));
}

BandReport band_report(const Model& m, const On& on, float XK, float YK, float ZK) {
    static const recordio::Format TABLE_HEADER(
        "(//,'    N ',7X,'(RY)',11X,                                  '(EV)',5X,'ELECTRON',3X,'DE/DKX',4X,"
        "'DE/DKY',4X,'DE/DKZ',5X,      'DX(E)',5X,'DY(E)',5X,'DZ(E)')");
    static const recordio::Format BAND_LINE("(I5,2F15.5,7F10.5)");
    static const recordio::Format ENERGY_RECORD("(150F10.5)");
    static const recordio::Format MO_HEADER("(//,' COEFFICIENTS OF MO')");
    static const recordio::Format MO_ENERGY("(//,3X,' E (',I3,' ) = ',F10.5)");
    static const recordio::Format MO_COEFFICIENTS("(12F10.5)");

    const int N = m.symorb.NORB;
    BandReport r;
    r.table.reserve(static_cast<std::size_t>(N) + 3);
    append(r.table, TABLE_HEADER);
    std::vector<recordio::Out> energies{XK, YK, ZK};
    energies.reserve(static_cast<std::size_t>(N) + 3);
    for (int b = 1; b <= N; ++b) {
        const float EV = electronvolts(on.EIGVL(b));
        float inverse[3];
        for (int K = 1; K <= 3; ++K) {
            const float g = on.DEDK(b, K);
            inverse[K - 1] = std::fabs(g) < SMALL_GRADIENT ? NO_INVERSE : 1.0f / g;
        }
        append(r.table, BAND_LINE,
               {b, on.EIGVL(b), EV, m.par.OCC(b), on.DEDK(b, 1), on.DEDK(b, 2), on.DEDK(b, 3), inverse[0], inverse[1],
                inverse[2]});
        energies.emplace_back(EV);
    }
    append(r.energies, ENERGY_RECORD, energies);
    for (const std::string& e : r.energies) r.stars = r.stars || e.find('*') != std::string::npos;

    if (!listing(m.inout.LMO)) return r;
    append(r.listing, MO_HEADER);
    // Only the bands of this k-point exist: the range stops at NORB.
    const int last = std::min(m.par.MOE, N);
    std::vector<recordio::Out> coefficients;
    coefficients.reserve(2 * static_cast<std::size_t>(N));
    for (int b = std::max(m.par.MOB, 1); b <= last; ++b) {
        append(r.listing, MO_ENERGY, {b, on.EIGVL(b)});
        coefficients.clear();
        for (int i = 1; i <= N; ++i) {
            coefficients.emplace_back(on.CMO(i, b).real());
            coefficients.emplace_back(on.CMO(i, b).imag());
        }
        append(r.listing, MO_COEFFICIENTS, coefficients);
    }
    return r;
}

void write_band_report(Model& m, const BandReport& r) {
    m.io.write_records(m.inout.LFIN, r.table);
    m.io.write_records(7, r.energies);
    if (r.stars) warn_stars(m);
    if (listing(m.inout.LMO)) m.io.write_records(m.inout.LMO, r.listing);
}

}  // namespace kreno::bands
