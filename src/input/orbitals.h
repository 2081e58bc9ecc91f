// Basis-function list of the home unit, MO print range and occupations.
#pragma once

#include "model/model.h"

namespace kreno::input {

// Expands every atom's group shells into basis functions (atoms in input
// order, shells in card order, m ascending), completes MOB/MOE and, when the
// second occupation is zero, fills the occupations from the electron count
// in OCC(1).
void begin(Model& m);

}  // namespace kreno::input
