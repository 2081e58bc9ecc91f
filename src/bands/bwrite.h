// Report of one k-point: the band table on LFIN, the energy record on unit 7
// ("en1.dat") and, when 1 <= LMO <= 20, the MO coefficients on LMO.
#pragma once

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

}  // namespace kreno::bands
