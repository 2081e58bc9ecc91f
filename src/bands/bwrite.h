// Report of one k-point: the band table on LFIN, the energy record on unit 7
// ("en1.dat") and, when 1 <= LMO <= 20, the MO coefficients on LMO.
#pragma once

#include <string>
#include <vector>

#include "model/model.h"

namespace kreno::bands {

inline constexpr float RY_TO_EV = 13.6058f;  // electronvolts per rydberg

// A band energy in electronvolts as the report prints it: the product formed
// in double precision, rounded to single.
inline float electronvolts(double rydberg) { return static_cast<float>(static_cast<double>(RY_TO_EV) * rydberg); }

// The coefficients are listed (1 <= LMO <= 20).
inline bool lists_coefficients(const Model& m) { return m.inout.LMO >= 1 && m.inout.LMO <= 20; }

void bwrite(Model& m);
// The same for the k-point results held in on (a point computed in its own
// record); the k-point itself is the one in m.inout.
void bwrite(Model& m, const On& on);

// The report of one point rendered, so that the thread that solved the
// point can format it: the band table for LFIN, the energy record for
// unit 7 (stars: a field came out as asterisks) and the coefficient
// listing for LMO. Reads nothing of m that the k-point loop changes.
struct BandReport {
    std::vector<std::string> table, energies, listing;
    bool stars = false;
};
BandReport band_report(const Model& m, const On& on, float XK, float YK, float ZK);
// Writes a rendered report as bwrite writes it, warnings included.
void write_band_report(Model& m, const BandReport& r);

}  // namespace kreno::bands
