// plot/: pictures as SVG text. SVG primitives (svg.h); the axis arithmetic
// every picture shares, tick steps and values and the energy scale
// (axis.h); band diagrams along a deck's k-points and their plain-text
// columns (bandplot.h); densities of states and COOP curves, alone or as a
// panel beside the bands (dosplot.h); fat bands from kreno-dos --path (fatplot.h). It may use common/, crystal/ (deck
// jobs, path distances) and zone/ (the tables it draws); never apps/. A
// picture file never includes another: what two share lives in axis.h, and
// a picture drawn beside another is handed in by the caller.
#pragma once

#include "plot/axis.h"
#include "plot/bandplot.h"
#include "plot/dosplot.h"
#include "plot/fatplot.h"
#include "plot/svg.h"
