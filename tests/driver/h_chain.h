// The smallest deck with a closed form: a hydrogen 1s chain, shared by the
// whole-run tests.
#pragma once

#include <string>

namespace kreno::testing {

// A hydrogen 1s chain, 2 Å apart along a, one electron per cell.
inline const std::string H_CHAIN_HEAD = "   0   0   0   0   0H CHAIN             \n";
inline const std::string H_CHAIN_BODY =
    "   1\n"
    "   1        0.0       0.0       0.0\n"
    "   0\n"
    "H      1\n"
    "   1   0         1.3  -0.99957\n"
    "   0\n"
    "   0\n"
    "  1.0    0\n"
    "      1.75       1.0    0\n"
    "   0   0   0\n"
    "       2.0       0.0       0.0       0.0       0.0       0.0\n"
    "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n"
    "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n"
    "  99.0\n";
inline const std::string H_CHAIN_KPOINTS =
    "       0.0       0.0       0.0\n"
    "      0.25       0.0       0.0\n"
    "       0.5       0.0       0.0\n"
    "       1.0       0.0       0.0\n"
    "       2.0\n";
}  // namespace kreno::testing
