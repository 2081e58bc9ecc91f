// Checks of a job's deck once it is read, before anything is computed:
// refusals for a deck that would give a singular overlap matrix, warnings for
// a deck that runs but is probably not what its author meant.
#pragma once

#include "model/model.h"

namespace kreno::driver {

// Atoms closer than this (angstrom) sit at one place: S is singular.
inline constexpr double COINCIDENT = 1.0e-3;
// Atoms closer than this (angstrom) are warned about.
inline constexpr double TOO_CLOSE = 0.5;

// Run after the orbital list is built. Throws input::DeckError for two atoms
// at one place (in the home unit, or an atom of one unit on an atom of
// another); adds to m.notes.warnings for atoms closer than TOO_CLOSE, more
// electrons than 2 NORB, a repeated unit card, and a first unit that is not
// the identity with zero translation.
void check_job(Model& m);

}  // namespace kreno::driver
