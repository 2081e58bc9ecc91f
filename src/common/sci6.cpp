#include "common/sci6.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kreno::tools {

namespace {

// 10^k for k = 0 .. 22: every one exact in a double.
constexpr double POW10[23] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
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
    // to 10^(x+1). Values outside [1e-15, 1e21), whose scaling would need
    // powers of ten that are not exact, go the exact way too.
    if (v == 0) {  // the columns of a window's empty stretches
        out.append(std::signbit(v) ? "-0.000000e+00" : "0.000000e+00");
        return;
    }
    const double a = std::abs(v);
    if (!(a >= 1e-15 && a < 1e21)) return append_slow(out, v);
    // The binary exponent e of a = f 2^e, f in [1, 2), from the bits, and
    // floor(e log10 2) as (e 78913) >> 18 (exact for |e| below 1650).
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>(bits >> 52) - 1023;
    int x = (e2 * 78913) >> 18;
    double m = scaled(a, 6 - x);
    while (m < 1e6) m = scaled(a, 6 - --x);
    while (m >= 1e7) m = scaled(a, 6 - ++x);
    const auto whole = static_cast<std::uint32_t>(m);  // m is positive: the floor
    const double frac = m - whole;                     // exact: m is below 2^24
    if (std::abs(frac - 0.5) < 1e-8) return append_slow(out, v);
    std::uint32_t digits = whole + (frac > 0.5 ? 1u : 0u);
    if (digits == 10000000u) {  // rounded up to 10^(x+1)
        digits = 1000000u;
        ++x;
    }
    // "d.dddddde+xx": the first digit, then three pairs from a table.
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char buf[16];
    char* p = buf;
    if (v < 0) *p++ = '-';
    const std::uint32_t lead = digits / 1000000u, rest = digits % 1000000u;
    *p++ = static_cast<char>('0' + lead);
    *p++ = '.';
    const std::uint32_t pair[3] = {rest / 10000u, rest / 100u % 100u, rest % 100u};
    for (std::uint32_t q : pair) {
        *p++ = PAIRS[2 * q];
        *p++ = PAIRS[2 * q + 1];
    }
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    const int ax = x < 0 ? -x : x;
    *p++ = PAIRS[2 * ax];
    *p++ = PAIRS[2 * ax + 1];
    out.append(buf, p);
}

}  // namespace kreno::tools
