// Report of one k-point: the band table on LFIN, the energy record on unit 7
// ("en1.dat") and, when 1 <= LMO <= 20, the MO coefficients on LMO.
#pragma once

#include "model/model.h"

namespace kreno::bands {

void bwrite(Model& m);
// The same for the k-point results held in on (a point computed in its own
// record); the k-point itself is the one in m.inout.
void bwrite(Model& m, const On& on);

}  // namespace kreno::bands
