// The fast "%.6e" of the zone tables against std::to_chars, byte for byte:
// random doubles of every size, decimal rounding ties and their binary
// neighbours, and the ends of each decade.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/sci6.h"

namespace {

std::string reference(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    return std::string(buf, r.ptr);
}

std::string fast(double v) {
    std::string s = "x";
    kreno::tools::append_sci6(s, v);
    return s.substr(1);
}

// Counts the values that differ; prints the first few.
int mismatches(double v, int& shown) {
    const std::string a = fast(v), b = reference(v);
    if (a == b) return 0;
    if (shown++ < 5) ADD_FAILURE() << "value " << reference(v) << " (" << std::hexfloat << v << "): " << a;
    return 1;
}

TEST(Sci6, SameBytesAsToChars) {
    std::mt19937_64 rng(20261216);
    int shown = 0, bad = 0;
    // Random bit patterns: every exponent, both signs.
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) bad += mismatches(v, shown);
    }
    // Table-like magnitudes, 1e-18 .. 1e24, and seven-digit decimals with
    // a 5 in the eighth place (ties in decimal, near-ties in binary) with
    // their neighbours.
    std::uniform_real_distribution<double> lg(-18, 24);
    std::uniform_int_distribution<std::int64_t> seven(1000000, 9999999);
    for (int i = 0; i < 300000; ++i) {
        const double v = std::pow(10.0, lg(rng));
        bad += mismatches(v, shown) + mismatches(-v, shown);
        const int x = static_cast<int>(lg(rng));
        const double t = (static_cast<double>(seven(rng)) + 0.5) * std::pow(10.0, x - 6);
        for (double w : {t, std::nextafter(t, 0.0), std::nextafter(t, 1e300)}) bad += mismatches(w, shown);
    }
    // Decade ends: 10^x, 9.9999995 10^x and 9.9999994999 10^x, with their
    // neighbours.
    for (int x = -20; x <= 25; ++x)
        for (const char* c : {"1", "9.9999995", "9.9999994999", "9.999999", "1.0000005", "5.0000005"}) {
            double w = std::stod(std::string(c) + "e" + std::to_string(x));
            for (int s = 0; s < 3; ++s) w = std::nextafter(w, 0.0);
            for (int k = 0; k < 7; ++k, w = std::nextafter(w, 1e300)) bad += mismatches(w, shown);
        }
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.5, 1e-15, 1e21, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
                     std::numeric_limits<double>::max()})
        bad += mismatches(v, shown);
    EXPECT_EQ(bad, 0);
}

}  // namespace
