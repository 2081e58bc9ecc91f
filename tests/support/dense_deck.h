// A deck whose converged lattice sum needs more memory than a job may use:
// 22 atoms of diffuse s, p and d shells (198 orbitals) on a 3 Å grid with the
// sum converged to 1e-10, some 4000 units (2.4 GB of real-space matrices).
#pragma once

#include <cstdio>
#include <string>

namespace kreno::testing {

inline std::string dense_deck(const char* terminator = "  99.0   2.01.E-10") {
    std::string deck = "   0   0   0   0   0DENSE\n  22\n";
    char line[64];
    for (int a = 0; a < 22; ++a) {
        std::snprintf(line, sizeof line, "   1%11.5f%10.5f%10.5f\n", (a / 9) / 3.0, (a / 3 % 3) / 3.0, (a % 3) / 3.0);
        deck += line;
    }
    return deck + "   0\nX      3\n   3   0         0.6  -0.5\n   3   1         0.6  -0.4\n"
                  "   3   2         0.6  -0.3\n   0\n   0\n 22.0    0\n      1.75       1.0    0\n   1   0   0\n"
                  "       3.0\n   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n" +
           std::string(terminator) + "\n       0.0       0.0       0.0\n       2.0\n   0\n";
}

}  // namespace kreno::testing
