// Listing of the real-space matrices.
#pragma once

#include "model/model.h"

namespace kreno::geometry {

// Lists SMAT of units 1..NUNIT on unit LOUT, one block per column j (the
// overlaps of every home function with function j of the unit), labelled by
// atom, n, l, m of function j; HMAT follows in the same layout when
// LOUT ≤ 10.
void swrite(Model& m);

}  // namespace kreno::geometry
