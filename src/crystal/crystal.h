// crystal/: cells and what is read from them. The fractional-to-Cartesian
// matrix of a cell and reciprocal vectors (reciprocal.h); the Bravais
// lattice of a cell, found with spglib, and its standard path through the
// zone (bravais.h); labelled paths and their k-point cards (kpath.h);
// POSCAR, extended-XYZ and CIF structure files (structure.h); the cell a
// deck is written for: layers and chains found, the primitive cell, lonely
// atoms (deckcell.h); the table of extended-Hückel parameters (ehparams.h);
// the deck written from a structure (makedeck.h); and decks, energy files and reports as the
// program reads and writes them (deckfile.h). It may use common/ and the
// core's input, model and recordio libraries; never zone/, plot/ or apps/.
#pragma once

#include "crystal/bravais.h"
#include "crystal/deckcell.h"
#include "crystal/deckfile.h"
#include "crystal/ehparams.h"
#include "crystal/kpath.h"
#include "crystal/makedeck.h"
#include "crystal/reciprocal.h"
#include "crystal/structure.h"
