// Input report: echo of the job's model on unit LFIN.
#pragma once

#include "model/model.h"

namespace kreno::input {

// Writes the banner, title and units, atoms, groups with shells and
// multi-zeta sets, parameters, switches, transfer matrix and units. Uses NZS
// as its running set number.
void awrite(Model& m);

}  // namespace kreno::input
