// The k-points of a job run side by side on as many processors as there are,
// and the eigensolver has scalar and vector paths: none of these choices may
// change a byte. Every example deck is run in this process on 1, 2 and 3
// processors, with and without the vector paths, against its stored outputs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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

// Peak resident memory of this process in kB (VmHWM), or -1.
long peak_kb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long kb = -1;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

// Records sized by the job: the silicon deck (8 orbitals, 22 units, 80
// points) takes a few megabytes beyond what the process held before, not
// the tens that records sized for the largest job took. Measured in a
// child process whose peak is reset just before the run.
TEST(Memory, SmallDeckTakesLittleBeyondTheProgram) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory and quarantine make the peak meaningless";
    const fs::path dir = scratch("memory-silicon");
    fs::copy_file(fs::path(KRENO_EXAMPLES) / "silicon-12bohr" / "kreno.dat", dir / "kreno.dat",
                  fs::copy_options::overwrite_existing);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipefd[0]);
        long grown = -1;
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak becomes the present size
        const long before = peak_kb();
        if (before > 0 && run_here(dir, kreno::Machine{}) == 0) grown = peak_kb() - before;
        if (write(pipefd[1], &grown, sizeof grown) != sizeof grown) _exit(3);
        _exit(0);
    }
    close(pipefd[1]);
    long grown = -1;
    const ssize_t got = read(pipefd[0], &grown, sizeof grown);
    close(pipefd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof grown));
    ASSERT_GE(grown, 0) << "the run failed or /proc/self/status has no VmHWM";
    EXPECT_LT(grown, 5 * 1024) << grown << " kB";
}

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
