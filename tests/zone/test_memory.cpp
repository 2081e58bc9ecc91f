// kreno-dos says the memory a run will take before it starts: the peak
// resident size of whole runs against the estimate, and a run refused for
// want of memory before anything is computed or written.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "support/companions.h"

namespace kreno::tools {
namespace {

using namespace testing;

// "about 123 MB of memory" or "1.2 GB" in bytes.
double estimate_of(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("about ([0-9.]+) (kB|MB|GB) of memory"))) return -1;
    const double scale = m[2] == "GB" ? 1e9 : m[2] == "MB" ? 1e6 : 1e3;
    return std::stod(m[1]) * scale;
}

TEST(Memory, PeakStaysWithinTwentyPercentOfTheEstimate) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are no part of the estimate";
#endif
    struct Case {
        const char* name;
        const char* example;
        std::string args;
    };
    // Meshes whose states and tables dominate: tetrahedra with projections
    // and bonds, without projections, and Gaussians on a layer.
    const Case cases[] = {
        {"silicon, tetrahedra", "silicon", "--mesh 36 36 36 --coop 1-2"},
        {"silicon, no projections", "silicon", "--mesh 44 44 44 --no-projections"},
        {"graphene, gauss", "graphene", "--mesh 150 150 1 --bonds 1.5"},
        {"reo3, wide window", "reo3", "--mesh 14 14 14 --window all"},
    };
    for (const Case& c : cases) {
        const fs::path dir = scratch(std::string("memory-") + c.example);
        spit(dir / "kreno.dat", slurp(fs::path(KRENO_EXAMPLES) / c.example / "kreno.dat"));
        ASSERT_EQ(shell("cd " + quoted(dir) + " && /usr/bin/time -f %M -o peak.txt '" KRENO_DOS "' " + c.args +
                        " -o m > out.txt 2> err.txt"),
                  0)
            << c.name << ": " << slurp(dir / "err.txt");
        const double estimate = estimate_of(slurp(dir / "out.txt"));
        const double peak = std::stod(slurp(dir / "peak.txt")) * 1024;  // kilobytes
        ASSERT_GT(estimate, 0) << c.name << ": " << slurp(dir / "out.txt");
        EXPECT_LT(std::abs(peak - estimate), 0.2 * estimate)
            << c.name << ": peak " << peak / 1e6 << " MB, estimate " << estimate / 1e6 << " MB";
    }
}

TEST(Memory, ARunThatDoesNotFitIsRefusedBeforeAnythingIsDone) {
    const fs::path dir = scratch("memory-refused");
    spit(dir / "kreno.dat", slurp(KRENO_EXAMPLES "/silicon/kreno.dat"));
    // Some 40 GB: more than this machine or any CI runner has to give.
    const int status = shell("cd " + quoted(dir) + " && '" KRENO_DOS "' --mesh 320 320 320 --svg -o big > out.txt 2> err.txt");
    EXPECT_EQ(status, 2);
    const std::string err = slurp(dir / "err.txt");
    EXPECT_NE(err.find("needs about"), std::string::npos) << err;
    EXPECT_NE(err.find("GB of memory"), std::string::npos) << err;
    EXPECT_NE(err.find("coarser mesh"), std::string::npos) << err;
    for (const char* f : {"big.dos", "big.json", "big-dos.svg"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
    // The same mesh fits a limit set above its estimate, and not one below.
    EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_DOS "' --mesh 8 8 8 --max-memory 2G -o small > /dev/null 2>&1"), 0);
    EXPECT_EQ(shell("cd " + quoted(dir) + " && '" KRENO_DOS "' --mesh 8 8 8 --max-memory 3M -o tiny > /dev/null 2> e2.txt"), 2);
    EXPECT_FALSE(fs::exists(dir / "tiny.dos"));
    EXPECT_NE(slurp(dir / "e2.txt").find("of --max-memory"), std::string::npos);
}

}  // namespace
}  // namespace kreno::tools
