// Selected eigenvalues and eigenvectors of a complex Hermitian matrix:
// Householder reduction to a real tridiagonal T (with phase factors),
// bisection and inverse iteration on T, back-transformation.
#pragma once

#include <complex>

#include "bands/kernels.h"
#include "recordio/record.h"

namespace kreno::bands {

using cplx = std::complex<double>;

// A: N1 rows (column-major), order N; only the part below the diagonal and
// the real parts of the diagonal are read; destroyed. NE > 0: the NE largest
// eigenvalues, descending; NE < 0: the |NE| smallest, ascending, in E.
// NV = 0: no vectors; NV > 0: |NV| unit vectors, orthogonalised within groups
// of equal eigenvalues (within EPS, or within 1e-10 of the Gershgorin bound);
// NV < 0: largest component scaled to one. EPS < 0 is replaced by 1e-16.
// WK: N1 x 7 doubles; IWK: N integers; V: N1 rows, |NV| columns.
// Argument errors are reported on unit 6 and nothing is computed.
void deigch(cplx* A, int N, int N1, int NE, int NV, double& EPS, double* WK, int* IWK, double* E, cplx* V,
            recordio::Units& io);

// The same with the kernels' instruction set and thread count chosen by the
// caller (every choice gives the same bits; tests compare them). The plain
// form runs on one thread.
void deigch(cplx* A, int N, int N1, int NE, int NV, double& EPS, double* WK, int* IWK, double* E, cplx* V,
            recordio::Units& io, const kernels::Exec& exec);

}  // namespace kreno::bands
