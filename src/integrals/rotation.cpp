#include "integrals/rotation.h"

#include <cmath>

namespace kreno::integrals {

// Entries of the rotated function tables, simplified with X² + Y² + Z² = 1 and
// evaluated as written (the vector is not renormalised).

float di(int ICR, int IBD, float CX, float CY, float CZ) {
    const float X2 = CX * CX;
    const float Y2 = CY * CY;
    const float Q = X2 + Y2;
    if (Q < 1e-5f) {
        if (ICR != IBD) return 0.0f;
        return std::signbit(CZ) ? -1.0f : 1.0f;
    }
    const float X = CX, Y = CY, Z = CZ;
    switch (ICR) {
        case 1:
            switch (IBD) {
                case 1: return Z;
                case 2: return -X;
                default: return -Y;
            }
        case 2:
            switch (IBD) {
                case 1: return X;
                case 2: return (Z * X2 + Y2) / Q;
                default: return X * Y * (Z - 1.0f) / Q;
            }
        default:
            switch (IBD) {
                case 1: return Y;
                case 2: return X * Y * (Z - 1.0f) / Q;
                default: return (Z * Y2 + X2) / Q;
            }
    }
}

float dii(int ICR, int IBD, float CX, float CY, float CZ) {
    // Single-precision −√3, √3 and √3/2.
    constexpr float an = -1.7320508f;
    constexpr float a = 1.7320508f;
    constexpr float b = 0.8660254f;
    const float X2 = CX * CX;
    const float Y2 = CY * CY;
    const float Q = X2 + Y2;
    if (Q < 1e-5f) return ICR == IBD ? 1.0f : 0.0f;
    const float X = CX, Y = CY, Z = CZ;
    const float D = X2 - Y2;
    const float Z2 = Z * Z;
    const float W = Z2 - X2 - Y2;
    const float Q2 = Q * Q;
    switch (ICR) {
        case 1:
            switch (IBD) {
                case 1: return (3.0f * Z2 - 1.0f) / 2.0f;
                case 2: return an * X * Z;
                case 3: return an * Y * Z;
                case 4: return a * X * Y;
                default: return b * D;
            }
        case 2:
            switch (IBD) {
                case 1: return a * X * Z;
                case 2: return (Z * Y2 + W * X2) / Q;
                case 3: return (W - Z) * X * Y / Q;
                case 4: return (D * Y - 2.0f * Z * X2 * Y) / Q;
                default: return (-2.0f * X * Y2 - D * X * Z) / Q;
            }
        case 3:
            switch (IBD) {
                case 1: return a * Y * Z;
                case 2: return (W - Z) * X * Y / Q;
                case 3: return (Z * X2 + W * Y2) / Q;
                case 4: return (-2.0f * Z * X * Y2 - X * D) / Q;
                default: return (2.0f * X2 * Y - D * Y * Z) / Q;
            }
        case 4:
            switch (IBD) {
                case 1: return a * X * Y;
                case 2: return (2.0f * Z * X2 * Y - Y * D) / Q;
                case 3: return (X * D + 2.0f * X * Y2 * Z) / Q;
                case 4: return (Z * (D * D) + (1.0f + Z2) * 2.0f * X2 * Y2) / Q2;
                default: return ((Z2 + 1.0f) - 2.0f * Z) * X * Y * D / Q2;
            }
        default:
            switch (IBD) {
                case 1: return b * D;
                case 2: return (2.0f * X * Y2 + X * Z * D) / Q;
                case 3: return (Y * Z * D - 2.0f * X2 * Y) / Q;
                case 4: return ((Z2 + 1.0f) - 2.0f * Z) * X * Y * D / Q2;
                default: return (8.0f * Z * X2 * Y2 + (1.0f + Z2) * (D * D)) / (Q2 + Q2);
            }
    }
}

}  // namespace kreno::integrals
