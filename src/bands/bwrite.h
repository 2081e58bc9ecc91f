// Report of one k-point: the band table on LFIN, the energy record on unit 7
// ("en1.dat") and, when 1 <= LMO <= 20, the MO coefficients on LMO.
#pragma once

#include "model/model.h"

namespace kreno::bands {

void bwrite(Model& m);

}  // namespace kreno::bands
