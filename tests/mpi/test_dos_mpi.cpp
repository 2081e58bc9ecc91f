// kreno-dos under mpirun: the same files as one process, whatever the number
// of processes, and a failure on any of them ends the run with one message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/companions.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using kreno::support::shell;
using kreno::support::slurp;
using kreno::support::spit;

fs::path scratch(const std::string& name) { return kreno::support::scratch("kreno-mpi-test", name); }

using kreno::tools::testing::example;

// Runs `kreno-dos args` in dir, by P processes (P = 0: launched directly),
// stopped after two minutes should the processes wait for each other.
int run_in(const fs::path& dir, int P, const std::string& args, std::string* err = nullptr) {
    const std::string launch = P == 0 ? std::string()
                                      : std::string(KRENO_MPIEXEC) + " -q --oversubscribe --allow-run-as-root -np " +
                                            std::to_string(P) + " ";
    const int rc = shell("cd '" + dir.string() + "' && timeout 120 " + launch + "sh -c 'exec \"" KRENO_DOS "\" " + args +
                         "' > out.txt 2> err.txt");
    if (err) *err = slurp(dir / "err.txt");
    return rc;
}

// The ReO3 cube on a 4x4x4 mesh: 3D simplices (or Gaussians), projections of
// three kinds of shell, overlap populations and both plots.
TEST(Mpi, FilesAreTheOneProcessFilesForTwoAndThreeProcesses) {
    const std::vector<std::string> files = {"reo3.dos", "reo3.coop", "reo3.json", "reo3-dos.svg", "reo3-coop.svg"};
    for (const std::string& method : std::vector<std::string>{"", "--method gauss --width 0.1 "}) {
        const std::string args = "--mesh 4 4 4 " + method + "--bonds 2.0 --svg -o reo3";
        const fs::path one = scratch("np1");
        spit(one / "kreno.dat", example("reo3"));
        ASSERT_EQ(run_in(one, 0, args), 0) << slurp(one / "err.txt");
        for (const int P : {2, 3}) {
            const fs::path dir = scratch("np" + std::to_string(P));
            spit(dir / "kreno.dat", example("reo3"));
            std::string err;
            ASSERT_EQ(run_in(dir, P, args, &err), 0) << err;
            EXPECT_EQ(err, slurp(one / "err.txt"));
            EXPECT_EQ(slurp(dir / "out.txt"), slurp(one / "out.txt"));
            for (const std::string& f : files) {
                ASSERT_TRUE(fs::exists(one / f)) << f;
                EXPECT_EQ(slurp(dir / f), slurp(one / f)) << f << " with " << P << " processes " << method;
            }
        }
    }
}

// Whether all processes or only some stop, the run ends with the status one
// process would give and with one message: the one-process message where
// one process meets the same.
TEST(Mpi, AFailureOnAnyProcessEndsTheRunWithOneMessage) {
    // Atoms 0.5 Å apart along a chain: the overlap is not positive definite
    // near the zone boundary, points that the later processes hold.
    const std::string short_chain =
        kreno::tools::testing::cubic_job("1S CHAIN", "       0.5      10.0      10.0") + "       2.0\n   0\n";
    struct Case {
        std::string name, args;
        int status;
        bool same_as_one;  // the one-process run meets the same
    };
    const std::vector<Case> cases = {
        {"no-deck", "--deck none.dat --mesh 4 4 4", 2, true},
        {"bad-option", "--mesh 4 4 4 --frobnicate", 2, true},
        {"overlap", "--deck chain.dat --mesh 8 1 1", 3, true},
        // Only the processes after the first miss their deck: the first has
        // its points computed when it learns of it.
        {"deck-on-first-only", "--deck deck$OMPI_COMM_WORLD_RANK.dat --mesh 4 4 4", 2, false},
    };
    for (const Case& c : cases) {
        std::string one_err;
        for (const int P : {0, 2, 3}) {
            const fs::path dir = scratch(c.name + std::to_string(P));
            spit(dir / "kreno.dat", example("reo3"));
            spit(dir / "deck0.dat", example("reo3"));
            spit(dir / "chain.dat", short_chain);
            std::string err;
            const int rc = run_in(dir, P, c.args, &err);
            if (P == 0) one_err = err;
            if (P == 0 && !c.same_as_one) continue;
            EXPECT_EQ(rc, c.status) << c.name << " " << P << ": " << err;
            std::size_t messages = 0;
            for (std::size_t p = 0; (p = err.find("kreno-dos:", p)) != std::string::npos; ++p) ++messages;
            EXPECT_EQ(messages, 1u) << c.name << " " << P << ": " << err;
            if (c.same_as_one && P > 0) {
                EXPECT_EQ(err, one_err) << c.name << " " << P;
            }
            if (!c.same_as_one) {
                EXPECT_NE(err.find("deck1.dat"), std::string::npos) << err;
            }
            EXPECT_FALSE(fs::exists(dir / "dos.dos")) << c.name;
        }
    }
}

}  // namespace
