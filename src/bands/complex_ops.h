// Double-complex arithmetic with a fixed order of operations. std::complex's
// operators may recover NaNs through a library call and do not promise the
// textbook formulas; these helpers spell the formulas out so that every result
// bit is determined by the operands alone.
#pragma once

#include <cmath>
#include <complex>

namespace kreno::bands::cx {

using cplx = std::complex<double>;

// (a+ib)(c+id) = (ac - bd) + i(ad + bc).
inline cplx mul(cplx x, cplx y) {
    const double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return {a * c - b * d, a * d + b * c};
}

// conj(x) * y, the textbook product with -Im x in place of Im x.
inline cplx mulc(cplx x, cplx y) {
    const double a = x.real(), b = -x.imag(), c = y.real(), d = y.imag();
    return {a * c - b * d, a * d + b * c};
}

// Real times complex: both parts scaled.
inline cplx scale(double s, cplx z) { return {s * z.real(), s * z.imag()}; }

// Complex divided by real: both parts divided.
inline cplx divr(cplx z, double s) { return {z.real() / s, z.imag() / s}; }

inline cplx add(cplx x, cplx y) { return {x.real() + y.real(), x.imag() + y.imag()}; }
inline cplx sub(cplx x, cplx y) { return {x.real() - y.real(), x.imag() - y.imag()}; }

// Modulus without overflow of the squares.
inline double modulus(cplx z) { return std::hypot(z.real(), z.imag()); }

// 1/z by Smith's method: divide by the larger part first so that no
// intermediate overflows or underflows needlessly.
inline cplx recip(cplx z) {
    const double x = z.real(), y = z.imag();
    if (std::fabs(y) <= std::fabs(x)) {
        const double r = y / x;
        const double den = x + y * r;
        return {1.0 / den, -r / den};
    }
    const double r = x / y;
    const double den = y + x * r;
    return {r / den, -1.0 / den};
}

}  // namespace kreno::bands::cx
