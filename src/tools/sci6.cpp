#include "tools/sci6.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kreno::tools {

namespace {

// 10^k for k = 0 .. 22: every one exact in a double.
constexpr double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// a 10^p with one rounding (p within +-22): within 2^-30 of the exact
// value when that is below 2^24.
double scaled(double a, int p) { return p >= 0 ? a * POW10[p] : a / POW10[-p]; }

void append_slow(std::string& out, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    out.append(buf, r.ptr);
}

}  // namespace

void append_sci6(std::string& out, double v) {
    // The seven significant digits are the integer nearest M = |v| 10^(6-x)
    // for the decimal exponent x that puts M in [1e6, 1e7). The scaled
    // value m is within 1e-9 of M, so its nearest integer is M's unless M
    // is that close to a half (a rounding tie: the exact way decides). An x
    // off by one at the ends of the range gives the same digits: M just
    // below 1e6 rounds to 1e6 on either side, as M just below 1e7 rounds up
    // to 10^(x+1). Exponents beyond 10^+-22 (inexact powers) go the exact
    // way too.
    if (v == 0) {  // the columns of a window's empty stretches
        out.append(std::signbit(v) ? "-0.000000e+00" : "0.000000e+00");
        return;
    }
    const double a = std::abs(v);
    if (!(a >= 1e-15 && a < 1e21)) return append_slow(out, v);
    int e2 = 0;
    (void)std::frexp(a, &e2);
    int x = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398120));  // log10 2
    double m = scaled(a, 6 - x);
    while (m < 1e6) m = scaled(a, 6 - --x);
    while (m >= 1e7) m = scaled(a, 6 - ++x);
    const double whole = std::floor(m);
    const double frac = m - whole;  // exact: m is below 2^24
    if (std::abs(frac - 0.5) < 1e-8) return append_slow(out, v);
    auto digits = static_cast<std::uint32_t>(whole) + (frac > 0.5 ? 1u : 0u);
    if (digits == 10000000u) {  // rounded up to 10^(x+1)
        digits = 1000000u;
        ++x;
    }
    char buf[16];
    char* p = buf;
    if (v < 0) *p++ = '-';
    char d[7];
    for (int i = 6; i >= 0; --i) {
        d[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    *p++ = d[0];
    *p++ = '.';
    for (int i = 1; i < 7; ++i) *p++ = d[i];
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    const int ax = x < 0 ? -x : x;
    *p++ = static_cast<char>('0' + ax / 10);
    *p++ = static_cast<char>('0' + ax % 10);
    out.append(buf, p);
}

}  // namespace kreno::tools
