// The k-points of a job run side by side on as many processors as there are,
// and the eigensolver has scalar and vector paths: none of these choices may
// change a byte. Every example deck is run in this process on 1, 2 and 3
// processors, with and without the vector paths, against its stored outputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "driver/driver.h"
#include "driver/run_kreno.h"

using namespace kreno::testing;

namespace {

// Runs the deck in dir in this process; the working folder comes back after.
int run_here(const fs::path& dir, const kreno::Machine& machine) {
    const fs::path home = fs::current_path();
    fs::current_path(dir);
    const int status = kreno::driver::run(machine);
    fs::current_path(home);
    return status;
}

}  // namespace

TEST(Golden, SameOnAnyProcessorCountAndInstructionSet) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(KRENO_EXAMPLES)) {
        const fs::path expected = entry.path() / "expected";
        if (!fs::exists(expected / "kreno.out")) continue;
        const std::string name = entry.path().filename().string();
        for (int cpus : {1, 2, 3})
            for (bool vector : {true, false}) {
                SCOPED_TRACE(name + ": " + std::to_string(cpus) + " processors, vector paths " +
                             (vector ? "on" : "off"));
                const fs::path dir =
                    scratch("machine-" + name + "-" + std::to_string(cpus) + (vector ? "v" : "s"));
                fs::copy_file(entry.path() / "kreno.dat", dir / "kreno.dat");
                EXPECT_EQ(run_here(dir, kreno::Machine{cpus, vector}), 0);
                EXPECT_EQ(mask_time(slurp(dir / "kreno.out")), mask_time(slurp(expected / "kreno.out")));
                EXPECT_EQ(slurp(dir / "en1.dat"), slurp(expected / "en1.dat"));
                for (const auto& f : fs::directory_iterator(expected)) {
                    const std::string file = f.path().filename().string();
                    if (file.rfind("fort.", 0) == 0) {
                        EXPECT_EQ(slurp(dir / file), slurp(f.path())) << file;
                    }
                }
            }
        ++checked;
    }
    EXPECT_GE(checked, 3);
}
