// Deck reader: one job's cards from atoms to units into the model.
#pragma once

#include "model/model.h"
#include "recordio/record.h"

namespace kreno::input {

// A deck the model cannot hold or the integrals cannot handle. The message
// starts with "file:line" of the offending card and names the limit.
struct DeckError : recordio::IoError {
    using IoError::IoError;
};

// Reads the atom list, the group blocks with their shells and multi-zeta
// sets, the occupations, parameters, switches, cell and units from unit LIN,
// and derives NATOM, NAT, NGROUP, NZS, TRM and NUNIT. Throws DeckError for a
// deck beyond the model's limits and IoError for an unreadable or short deck.
void aread(Model& m);

// Refuses (DeckError) a job that aread took but that cannot be computed: no
// atom, an atom whose group has no shell (a shell count of 0 counted or a
// negative one), or no unit card, so that no home unit exists.
void check_nonempty(Model& m);

}  // namespace kreno::input
