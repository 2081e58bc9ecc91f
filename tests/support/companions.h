// Shared helpers of the tools tests: scratch folders, files, processes and
// the small decks the tests run on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/files.h"

namespace kreno::tools::testing {

namespace fs = std::filesystem;
using support::shell;
using support::slurp;
using support::spit;

inline fs::path scratch(const std::string& name) { return support::scratch("kreno-tools-test", name); }

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

#ifdef KRENO_EXAMPLES
// The deck of one of examples/.
inline std::string example(const std::string& name) { return slurp(fs::path(KRENO_EXAMPLES) / name / "kreno.dat"); }
#endif

// H2 dimers along x: atoms at x = 0 and 0.25 of a 3 Å cell, 0.75 Å apart
// and 2.25 Å from the next dimer, the home unit and the unit one cell along
// x; two electrons: a two-band model.
inline const char* const DIMER_CHAIN =
    "   0   0   0   0   0DIMER CHAIN\n"
    "   2\n"
    "   1        0.0       0.0       0.0\n"
    "   1       0.25       0.0       0.0\n"
    "   0\n"
    "H      1\n"
    "   1   0         1.3     -1.0\n"
    "   0\n"
    "   0\n"
    "  2.0    0\n"
    "      1.75       1.0    0\n"
    "   0   0   0\n"
    "       3.0      10.0      10.0\n"
    "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n"
    "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n"
    "  99.0\n"
    "       2.0\n"
    "   0\n";

// Why the python3 checkers of this folder cannot run here (no python3, or
// no module they import), else empty. A test that needs them skips with it,
// so that a missing checker shows as a skip, not as a pass or a failure of
// the program.
inline std::string python_missing() {
    if (shell("/usr/bin/python3 -c 'import sys, struct, zlib, xml.etree.ElementTree' > /dev/null 2>&1") == 0) return {};
    if (shell("test -x /usr/bin/python3") != 0) return "/usr/bin/python3 is not installed: the SVG checks did not run";
    return "/usr/bin/python3 lacks xml.etree, struct or zlib: the SVG checks did not run";
}
#define KRENO_SKIP_WITHOUT_PYTHON()                                                                      \
    do {                                                                                                 \
        if (const std::string why_ = ::kreno::tools::testing::python_missing(); !why_.empty()) GTEST_SKIP() << why_; \
    } while (0)

// Runs a python3 checker from this folder and reads its "key=value" lines.
inline std::map<std::string, std::string> python_check(const std::string& script, const std::string& args,
                                                       int* status = nullptr) {
    const fs::path dir = scratch("python");
    const fs::path out = dir / (script + ".out");
    const int rc = shell("/usr/bin/python3 '" KRENO_TEST_DATA "/support/" + script + "' " + args + " > " + quoted(out) + " 2>&1");
    if (status) *status = rc;
    std::map<std::string, std::string> kv;
    std::istringstream in(slurp(out));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        else kv["output"] += line + "\n";
    }
    return kv;
}

// A job of one atom with one s orbital in a cubic cell of 4 Å: the cell and
// the number of bands are all the tools need from it.
inline std::string cubic_job(const std::string& title, const std::string& cell) {
    return "   0   0   0   0   0" + title +
           "\n"
           "   1\n"
           "   1        0.0       0.0       0.0\n"
           "   0\n"
           "H      1\n"
           "   1   0         1.3     -1.0\n"
           "   0\n"
           "   0\n"
           "  1.0    0\n"
           "      1.75       1.0    0\n"
           "   0   0   0\n" +
           cell +
           "\n"
           "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0\n"
           "   1.0   0.0   0.0   0.0   1.0   0.0   0.0   0.0   1.0   1.0   0.0   0.0\n"
           "  99.0\n";
}

}  // namespace kreno::tools::testing
