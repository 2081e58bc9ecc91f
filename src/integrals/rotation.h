// Expansion coefficients of crystal-frame real p and d functions in the
// bond-frame functions of the same l. The bond frame is the shortest rotation
// of the crystal z axis onto the bond direction n = (CX, CY, CZ); along ±z
// (CX² + CY² < 1e-5) it is the crystal frame itself, inverted for negative CZ.
//
// Index of the real functions (crystal and bond frame alike):
//   p: 1 z, 2 x, 3 y
//   d: 1 (3z² − r²)/2, 2 √3·xz, 3 √3·yz, 4 √3·xy, 5 (√3/2)(x² − y²)
#pragma once

namespace kreno::integrals {

// Coefficient of crystal p function ICR in bond-frame p function IBD (1..3).
float di(int ICR, int IBD, float CX, float CY, float CZ);
// Coefficient of crystal d function ICR in bond-frame d function IBD (1..5).
float dii(int ICR, int IBD, float CX, float CY, float CZ);

}  // namespace kreno::integrals
