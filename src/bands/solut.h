// The generalised Hermitian eigenproblem H(k) C = S(k) C E of one k-point,
// reduced to a standard one by canonical orthogonalisation X = U L^(-1/2).
#pragma once

#include "bands/kernels.h"
#include "model/model.h"

namespace kreno::bands {

// Reads on.SK and on.HK (order N); leaves the N band energies ascending in
// on.EIGVL and the S-normalised coefficient vectors in the columns of on.CMO.
// on.SK is unchanged; on.HK and on.rf are work space; on.SMIN is the
// smallest eigenvalue of S(k). An overlap that is not positive definite is
// reported on unit 6 and ends the run (StopRun{3}, overlap set).
void solut(On& on, int N, recordio::Units& io);

// The same with the kernels' instruction set and thread count chosen by the
// caller; every choice gives the same bits. The plain form uses the best
// instruction set and two threads where there are two cores.
void solut(On& on, int N, recordio::Units& io, const kernels::Exec& exec);

// With vectors false only the band energies: the standard problem's
// eigenvalues come from the same bisection, so they are the same bits, but
// neither its eigenvectors nor the back-transformation are computed, and
// on.CMO holds no coefficients.
void solut(On& on, int N, recordio::Units& io, const kernels::Exec& exec, bool vectors);

}  // namespace kreno::bands
