// common/: what every companion folder may use. Text helpers (text.h), the
// words of a command line (args.h), errors and exit statuses (error.h),
// files read whole and outputs written whole or streamed row by row
// (files.h), workers over a shared counter and sums in fixed chunks
// (workers.h), and table numbers in "%.6e" (sci6.h). It uses the standard
// library alone: nothing of the core, nor of crystal/, zone/, plot/ or
// apps/.
#pragma once

#include "common/args.h"
#include "common/error.h"
#include "common/files.h"
#include "common/sci6.h"
#include "common/text.h"
#include "common/workers.h"
